// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { StatusLine, type Clock } from '../../src/rename/status';

// A clock that runs timers when the test advances it.
function fakeClock() {
  let now = 0;
  let next = 1;
  const timers = new Map<number, { at: number; run: () => void }>();
  const clock: Clock = {
    setTimeout: (run, ms) => {
      const id = next++;
      timers.set(id, { at: now + ms, run });
      return id;
    },
    clearTimeout: (id) => void timers.delete(id as number),
  };
  const advance = (ms: number) => {
    const until = now + ms;
    for (;;) {
      const due = [...timers.entries()].filter(([, t]) => t.at <= until).sort((x, y) => x[1].at - y[1].at)[0];
      if (!due) break;
      timers.delete(due[0]);
      now = due[1].at;
      due[1].run();
    }
    now = until;
  };
  return { clock, advance, pending: () => timers.size };
}

type Step = ['show', string, string, number?] | ['wait', number] | ['expect', string | null] | ['later', string, number];

describe('rename status line', () => {
  const cases: [string, Step[]][] = [
    ['a message clears after its time', [['show', 'align', 'A', 3200], ['wait', 3199], ['expect', 'A'], ['wait', 1], ['expect', null]]],
    [
      'a repeated message restarts its own clear',
      [['show', 'align', 'A', 3200], ['wait', 2000], ['show', 'align', 'A', 3200], ['wait', 3199], ['expect', 'A'], ['wait', 1], ['expect', null]],
    ],
    [
      'a pending clear removes whatever shows',
      [['show', 'align', 'A', 3200], ['wait', 1000], ['show', 'load', 'B'], ['wait', 2200], ['expect', null]],
    ],
    [
      "another action's later message is removed by the earlier clear, its own clear still runs",
      [['show', 'hash', 'H', 5000], ['wait', 1000], ['show', 'align', 'A', 3200], ['wait', 3200], ['expect', null], ['show', 'load', 'L'], ['wait', 800], ['expect', null]],
    ],
    ['a message without a timer stays', [['show', 'load', 'B'], ['wait', 60000], ['expect', 'B']]],
    [
      'a clear started later (match after its fetch found nothing)',
      [['show', 'match', 'M'], ['wait', 500], ['later', 'match', 4000], ['wait', 3999], ['expect', 'M'], ['wait', 1], ['expect', null]],
    ],
  ];
  it.each(cases)('%s', (_, steps) => {
    const { clock, advance } = fakeClock();
    const shown: (string | null)[] = [];
    const status = new StatusLine((t) => shown.push(t), clock);
    for (const step of steps) {
      if (step[0] === 'show') status.show(step[1], step[2], step[3]);
      else if (step[0] === 'later') status.clearLater(step[1], step[2]);
      else if (step[0] === 'wait') advance(step[1]);
      else expect(status.message).toBe(step[1]);
    }
  });

  it('nothing fires after the panel is gone', () => {
    const { clock, advance, pending } = fakeClock();
    const shown: (string | null)[] = [];
    const status = new StatusLine((t) => shown.push(t), clock);
    status.show('fetch', 'F', 5000);
    status.dispose();
    expect(pending()).toBe(0);
    advance(10000);
    status.show('fetch', 'G', 5000);
    expect(shown).toEqual(['F']);
  });
});
