// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { KeysGate } from '../../src/keys_gate';
import { QuietField, type QuietClock } from '../../src/quiet_field';
import { itemFromEntry, withBindings } from '../../src/rename/items';
import { PreviewRunner, SLICE, type PreviewOutcome } from '../../src/rename/preview';

// A clock whose timers never fire by themselves: the steps hand the text over.
const stillClock: QuietClock = { wait: () => () => undefined, now: () => 0 };

describe('work that waits for the keys', () => {
  // A preview run over a list of two slices and one more file (SLICE * 2 + 1 calls) or of one
  // file, while a quiet field over the same scheme is typed into. Each step, then what has been
  // sent (per run) and shown so far.
  type Step =
    | ['run', 'long' | 'short'] // a run for the list at the field's scheme
    | ['type', string] // a key in the field, leaving this text
    | ['type in the other field'] // a key in a second quiet field of the page
    | ['hand over'] // the field's keys rest (its text reaches the panel, a change asks for a run)
    | ['hand over the other field']
    | ['later'] // the page's next turn: what the hand-overs let go runs
    | ['yield'] // the window's turn between two slices of a run
    | ['answer'] // every call sent so far answers (its file's name), or fails on "{"
    | ['expect', Record<number, number>, string[]]; // calls sent per run; each outcome shown, by scheme or error

  const cases: [string, Step[]][] = [
    [
      'keys typed during a run: nothing more is sent and the outcome waits; a hand-over with nothing new lets the run go on',
      [
        ['run', 'long'],
        ['type', 'sx'],
        ['type', 's'],
        ['yield'],
        ['answer'],
        ['expect', { 1: SLICE }, []],
        ['hand over'],
        ['expect', { 1: SLICE }, []],
        ['later'],
        ['yield'],
        ['answer'],
        ['expect', { 1: SLICE * 2 + 1 }, ['s']],
      ],
    ],
    [
      'a new text handed over makes the waiting run stale: the rest of it is never sent, its outcome never shown',
      [
        ['run', 'long'],
        ['type', 'st'],
        ['yield'],
        ['answer'],
        ['hand over'],
        ['later'],
        ['yield'],
        ['answer'],
        ['expect', { 1: SLICE, 3: SLICE * 2 + 1 }, ['st']],
      ],
    ],
    [
      'an outcome that came back while keys were typed is shown once they have been handed over',
      [
        ['run', 'short'],
        ['type', 'sx'],
        ['type', 's'],
        ['answer'],
        ['expect', { 1: 1 }, []],
        ['hand over'],
        ['later'],
        ['expect', { 1: 1 }, ['s']],
      ],
    ],
    [
      'a failure waits for the keys as well',
      [
        ['type', '{'],
        ['hand over'],
        ['later'],
        ['type', '{x'],
        ['answer'],
        ['type', '{'],
        ['expect', { 2: 1 }, []],
        ['hand over'],
        ['later'],
        ['expect', { 2: 1 }, ['error {']],
      ],
    ],
    [
      'a run asked for while keys are typed sends nothing until they rest',
      [
        ['type', 'sx'],
        ['run', 'short'],
        ['answer'],
        ['expect', { 1: 0 }, []],
        ['type', 's'],
        ['hand over'],
        ['later'],
        ['answer'],
        ['expect', { 1: 1 }, ['s']],
      ],
    ],
    [
      'the work waits for every field that holds keys',
      [
        ['run', 'short'],
        ['type', 'sx'],
        ['type', 's'],
        ['type in the other field'],
        ['answer'],
        ['hand over'],
        ['later'],
        ['expect', { 1: 1 }, []],
        ['hand over the other field'],
        ['later'],
        ['expect', { 1: 1 }, ['s']],
      ],
    ],
    [
      'keys typed again before the page turned keep the work waiting',
      [
        ['run', 'short'],
        ['type', 'sx'],
        ['type', 's'],
        ['answer'],
        ['hand over'],
        ['type', 'sy'],
        ['later'],
        ['expect', { 1: 1 }, []],
        ['type', 's'],
        ['hand over'],
        ['later'],
        ['expect', { 1: 1 }, ['s']],
      ],
    ],
  ];

  it.each(cases)('%s', async (_, steps) => {
    const afterward: (() => void)[] = [];
    const gate = new KeysGate((then) => afterward.push(then));
    const calls: { expression: string; run: number; name: string; ok: (t: string) => void; fail: (e: string) => void }[] = [];
    let answered = 0;
    const render = (expression: string, bindings: Record<string, string>, run: number) =>
      new Promise<string>((ok, fail) => calls.push({ expression, run, name: bindings.name, ok, fail }));
    const yields: (() => void)[] = [];
    const shown: string[] = [];
    const schemes: string[] = [];
    const outcome = (o: PreviewOutcome) => shown.push('error' in o ? `error ${o.error}` : schemes[schemes.length - 1]);
    const runner = new PreviewRunner(
      render,
      outcome,
      (then) => yields.push(then),
      // The pause after a change passes at the page's next turn.
      (_ms, then) => {
        let cancelled = false;
        afterward.push(() => cancelled || then());
        return () => void (cancelled = true);
      },
      () => 0,
      (then) => gate.whenFree(then),
    );
    const files = (n: number) =>
      Array.from({ length: n }, (_, i) => withBindings(itemFromEntry({ path: `/f${i}`, name: `f${i}`, ext: '' }), {}, null));
    let list = files(1);
    let scheme = 's';
    const runFor = (text: string, after: boolean) => {
      scheme = text;
      schemes.push(text);
      if (after) runner.startAfterPause(list, text, 'm');
      else runner.start(list, text, 'm');
    };
    // The panel: a handed-over text replaces the scheme and asks for a run after the pause.
    const field = new QuietField('s', (text) => runFor(text, true), stillClock, gate);
    const other = new QuietField('', () => undefined, stillClock, gate);
    const settle = () => new Promise((r) => setTimeout(r, 0));

    for (const step of steps) {
      switch (step[0]) {
        case 'run':
          list = files(step[1] === 'long' ? SLICE * 2 + 1 : 1);
          runFor(scheme, false);
          break;
        case 'type':
          field.typed(step[1]);
          break;
        case 'type in the other field':
          other.typed('x');
          break;
        case 'hand over':
          field.flush();
          break;
        case 'hand over the other field':
          other.flush();
          break;
        case 'later':
          afterward.splice(0).forEach((then) => then());
          break;
        case 'yield':
          while (yields.length > 0) yields.shift()!();
          break;
        case 'answer':
          for (; answered < calls.length; answered += 1) {
            const c = calls[answered];
            if (c.expression.startsWith('{')) c.fail(c.expression);
            else c.ok(c.name);
          }
          await settle();
          break;
        case 'expect': {
          const sent: Record<number, number> = {};
          for (const [run] of Object.entries(step[1])) sent[Number(run)] = 0;
          for (const c of calls) sent[c.run] = (sent[c.run] ?? 0) + 1;
          expect({ sent, shown }).toEqual({ sent: step[1], shown: step[2] });
          break;
        }
      }
    }
  });
});
