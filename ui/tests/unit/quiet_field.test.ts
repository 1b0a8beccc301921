// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { KEY_REST_MS, QuietField, type QuietClock } from '../../src/quiet_field';

// A clock whose timers run when a step advances it.
function fakeClock() {
  let now = 0;
  let timers: { at: number; run: () => void }[] = [];
  const clock: QuietClock = {
    wait: (ms, run) => {
      const timer = { at: now + ms, run };
      timers.push(timer);
      return () => void (timers = timers.filter((t) => t !== timer));
    },
    now: () => now,
  };
  const advance = (ms: number) => {
    const until = now + ms;
    for (;;) {
      const due = timers.filter((t) => t.at <= until).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      timers = timers.filter((t) => t !== due);
      now = due.at;
      due.run();
    }
    now = until;
  };
  return { clock, advance, pending: () => timers.length };
}

type Step =
  | ['type', string]
  | ['wait', number]
  | ['blur']
  | ['replace', string]
  | ['panel', string, string | null] // the panel's value, and what the field must then show
  | ['dispose']
  | ['expect', [string, number][]]; // what has reached the panel so far

describe('quiet field', () => {
  // Each case: its steps, and what reached the panel as [text, time of the edit].
  const cases: [string, Step[], [string, number][]][] = [
    [
      'keys reach the panel once they rest, as the last one left the text',
      [['type', 'a'], ['wait', 10], ['type', 'ab'], ['wait', 10], ['type', 'abc'], ['wait', KEY_REST_MS - 1], ['expect', []], ['wait', 1]],
      [['abc', 20]],
    ],
    ['the rest is counted from the last key', [['type', 'a'], ['wait', 100], ['type', 'ab'], ['wait', KEY_REST_MS]], [['ab', 100]]],
    ['each rest delivers the text as it stands then', [['type', 'a'], ['wait', KEY_REST_MS], ['type', 'ab'], ['wait', KEY_REST_MS]], [['a', 0], ['ab', KEY_REST_MS]]],
    ['losing the focus delivers at once', [['wait', 5], ['type', 'a'], ['wait', 20], ['blur'], ['wait', KEY_REST_MS]], [['a', 5]]],
    ['a blur with nothing typed delivers nothing', [['blur']], []],
    ['typing back to the text the panel has delivers nothing', [['type', 'xy'], ['type', 'x'], ['wait', KEY_REST_MS]], []],
    ['the echo of a delivered text leaves the field alone', [['type', 'a'], ['wait', KEY_REST_MS], ['type', 'ab'], ['panel', 'a', null], ['wait', KEY_REST_MS]], [['a', 0], ['ab', KEY_REST_MS]]],
    ['a change by the panel is shown and wins over a waiting edit', [['type', 'xa'], ['panel', 'stored', 'stored'], ['wait', KEY_REST_MS], ['blur']], []],
    ['after a change by the panel, its echo changes nothing and typing goes on', [['panel', 'p', 'p'], ['panel', 'p', null], ['type', 'pq'], ['blur']], [['pq', 0]]],
    ['a replaced text is delivered at once and drops the waiting edit', [['type', 'xa'], ['wait', 7], ['replace', 'x{n}'], ['wait', KEY_REST_MS]], [['x{n}', 7]]],
    ['a replacement equal to the delivered text delivers nothing', [['replace', 'x']], []],
    ['a field that went away delivers nothing more', [['type', 'xa'], ['dispose'], ['wait', KEY_REST_MS]], []],
  ];
  it.each(cases)('%s', (_, steps, delivered) => {
    const { clock, advance, pending } = fakeClock();
    const got: [string, number][] = [];
    const field = new QuietField('x', (text, at) => got.push([text, at]), clock);
    for (const step of steps) {
      switch (step[0]) {
        case 'type':
          field.typed(step[1]);
          break;
        case 'wait':
          advance(step[1]);
          break;
        case 'blur':
          field.flush();
          break;
        case 'replace':
          field.replace(step[1]);
          break;
        case 'panel':
          expect(field.fromPanel(step[1])).toBe(step[2]);
          break;
        case 'dispose':
          field.dispose();
          break;
        case 'expect':
          expect(got).toEqual(step[1]);
          break;
      }
    }
    expect(got).toEqual(delivered);
    // A timer left behind would deliver later, behind the panel's back.
    advance(10 * KEY_REST_MS);
    expect(got).toEqual(delivered);
    expect(pending()).toBe(0);
  });
});
