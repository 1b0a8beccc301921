// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { itemFromEntry, SAMPLE_ITEMS, withBindings } from '../../src/rename/items';
import { PreviewRunner, previewJobs, SCHEME_PAUSE_MS, SLICE, type PreviewOutcome } from '../../src/rename/preview';
import {
  DEFAULT_TV_SCHEME,
  insertToken,
  stepTvScheme,
  storedScheme,
  TV_STEP_EPISODE,
  TV_STEP_NAME,
  type StepEvent,
} from '../../src/rename/schemes';

describe('rename naming schemes', () => {
  const cases: [string, StepEvent, boolean, string][] = [
    [DEFAULT_TV_SCHEME, 'arrival', false, TV_STEP_NAME],
    [TV_STEP_NAME, 'match', false, TV_STEP_EPISODE],
    [TV_STEP_EPISODE, 'fetch', false, DEFAULT_TV_SCHEME],
    [DEFAULT_TV_SCHEME, 'arrival', true, DEFAULT_TV_SCHEME],
    [DEFAULT_TV_SCHEME, 'match', false, DEFAULT_TV_SCHEME],
    [TV_STEP_NAME, 'arrival', false, TV_STEP_NAME],
    [`${TV_STEP_NAME} `, 'match', false, `${TV_STEP_NAME} `],
  ];
  it.each(cases)('%s on %s (stored %s)', (scheme, event, stored, next) => {
    expect(stepTvScheme(scheme, stored, event)).toBe(next);
  });

  it.each([
    ['{a} ({b})', 3, 3, '{x}', '{a}{x} ({b})', 6],
    ['{a} ({b})', 0, 3, '{x}', '{x} ({b})', 3],
    ['abc', null, null, '{x}', 'abc{x}', 6],
    ['abc', 3, 1, '-', 'a-', 2],
  ])('insert into %s at %s..%s', (text, start, end, token, out, caret) => {
    expect(insertToken(text, start, end, token)).toEqual({ text: out, caret });
  });

  it.each([
    [' {n} ', ' {n} '],
    ['   ', null],
    [null, null],
    [42, null],
  ])('stored scheme %j', (answer, kept) => expect(storedScheme(answer)).toBe(kept));
});

describe('rename preview runs', () => {
  const movie = withBindings(itemFromEntry({ path: '/m/x', name: 'x', ext: '' }), { 'movie name': 'X' }, 'movie');

  it('one job per item with bindings, by kind', () => {
    expect(previewJobs([...SAMPLE_ITEMS, movie], 'TV', 'MOVIE').map((j) => [j.id, j.expression, j.ext])).toEqual([
      ['sample-1', 'TV', 'mkv'],
      ['sample-2', 'TV', 'mkv'],
      ['sample-3', 'TV', 'avi'],
      ['/m/x', 'MOVIE', ''],
    ]);
  });

  // Renders answer when the test resolves them, in any order.
  function controlled() {
    const calls: { expression: string; bindings: Record<string, string>; run: number; ok: (t: string) => void; fail: (e: string) => void }[] = [];
    const render = (expression: string, bindings: Record<string, string>, run: number) =>
      new Promise<string>((ok, fail) => calls.push({ expression, bindings, run, ok, fail }));
    return { calls, render };
  }
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it('replaces the previews only when all answered; an older run changes nothing', async () => {
    const { calls, render } = controlled();
    const outcomes: PreviewOutcome[] = [];
    const runner = new PreviewRunner(render, (o) => outcomes.push(o));
    runner.start([SAMPLE_ITEMS[0], movie], 'old', 'old');
    runner.start([SAMPLE_ITEMS[0], movie], 'new', 'new');
    // Each run is numbered anew, so the back end can skip what is left of the older one.
    expect(calls.map((c) => c.run)).toEqual([1, 1, 2, 2]);
    calls[2].ok('A');
    await flush();
    expect(outcomes).toEqual([]);
    calls[3].ok('B');
    calls[0].ok('stale');
    calls[1].fail('stale error');
    await flush();
    expect(outcomes).toEqual([{ previews: new Map([['sample-1', 'A.mkv'], ['/m/x', 'B']]) }]);
  });

  it('the first failure is the error; later answers of that run change nothing', async () => {
    const { calls, render } = controlled();
    const outcomes: PreviewOutcome[] = [];
    const runner = new PreviewRunner(render, (o) => outcomes.push(o));
    runner.start(SAMPLE_ITEMS, '{', '{');
    calls[1].fail('second');
    calls[0].fail('first');
    calls[2].ok('x');
    await flush();
    expect(outcomes).toEqual([{ error: 'second' }]);
  });

  it('a list without bindings answers empty previews at once; a stopped runner answers nothing', async () => {
    const { calls, render } = controlled();
    const outcomes: PreviewOutcome[] = [];
    const runner = new PreviewRunner(render, (o) => outcomes.push(o));
    runner.start([SAMPLE_ITEMS[3]], 'x', 'y');
    expect(outcomes).toEqual([{ previews: new Map() }]);
    runner.start([SAMPLE_ITEMS[0]], 'x', 'y');
    runner.stop();
    calls[0].ok('late');
    await flush();
    expect(outcomes).toHaveLength(1);
  });

  it('a long list goes out in slices; a newer run stops the rest of the older one', async () => {
    const { calls, render } = controlled();
    const yields: (() => void)[] = [];
    const outcomes: PreviewOutcome[] = [];
    const runner = new PreviewRunner(render, (o) => outcomes.push(o), (then) => yields.push(then));
    const many = Array.from({ length: SLICE * 2 + 1 }, (_, i) =>
      withBindings(itemFromEntry({ path: `/f${i}`, name: `f${i}`, ext: '' }), {}, null),
    );
    runner.start(many, 'x', 'y');
    expect(calls).toHaveLength(SLICE);
    yields.shift()!();
    expect(calls).toHaveLength(SLICE * 2);
    yields.shift()!();
    expect(calls).toHaveLength(SLICE * 2 + 1);
    for (const c of calls) c.ok(c.bindings.name);
    await flush();
    expect(outcomes).toHaveLength(1);
    expect((outcomes[0] as { previews: Map<string, string> }).previews.size).toBe(SLICE * 2 + 1);

    runner.start(many, 'x', 'y');
    runner.start([SAMPLE_ITEMS[0]], 'x', 'y');
    yields.forEach((y) => y());
    expect(calls).toHaveLength(SLICE * 3 + 2);
  });

  it('a scheme change alone over a short list runs at once; quick changes and long lists wait for a pause', () => {
    const { calls, render } = controlled();
    const waits: { ms: number; then: () => void; cancelled: boolean; done?: boolean }[] = [];
    const wait = (ms: number, then: () => void) => {
      const w = { ms, then, cancelled: false };
      waits.push(w);
      return () => void (w.cancelled = true);
    };
    let clock = 1000;
    const long = Array.from({ length: SLICE + 1 }, (_, i) => withBindings(itemFromEntry({ path: `/f${i}`, name: `f${i}`, ext: '' }), {}, null));
    const runner = new PreviewRunner(render, () => undefined, (then) => then(), wait, () => clock);
    const fire = () =>
      waits.filter((w) => !w.cancelled && !w.done).forEach((w) => {
        w.done = true;
        w.then();
      });
    const edit = (scheme: string, after: number) => () => {
      clock += after;
      runner.startAfterPause([SAMPLE_ITEMS[0]], scheme, 'm');
    };
    // [step, action, calls sent so far, which waits were cancelled]
    const steps: [string, () => void, number, boolean[]][] = [
      ['a first change runs at once', edit('a', 0), 1, []],
      ['a key soon after waits', edit('ab', 10), 1, [false]],
      ['the next key restarts the wait', edit('abc', 10), 1, [true, false]],
      ['the pause runs the latest scheme', fire, 2, [true, false]],
      ['a change long after runs at once', edit('abcd', SCHEME_PAUSE_MS), 3, [true, false]],
      ['a key, then a list change at once', edit('abcde', 10), 3, [true, false, false]],
      ['the list change runs now and ends the wait', () => runner.start([SAMPLE_ITEMS[0]], 'abcde', 'm'), 4, [true, false, true]],
      ['a stopped runner waits for nothing', () => { edit('x', 10)(); runner.stop(); fire(); }, 4, [true, false, true, true]],
      ['over a long list even a change alone waits', () => { clock += SCHEME_PAUSE_MS; runner.startAfterPause(long, 'y', 'm'); }, 4, [true, false, true, true, false]],
      ['and runs after the pause', fire, 4 + SLICE + 1, [true, false, true, true, false]],
    ];
    for (const [name, act, sent, cancelled] of steps) {
      act();
      expect({ name, sent: calls.length, cancelled: waits.map((w) => w.cancelled) }).toEqual({ name, sent, cancelled });
    }
    expect(calls.slice(0, 4).map((c) => c.expression)).toEqual(['a', 'abc', 'abcd', 'abcde']);
    expect(waits.every((w) => w.ms === SCHEME_PAUSE_MS)).toBe(true);
  });
});
