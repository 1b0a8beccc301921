// SPDX-License-Identifier: GPL-3.0-or-later
// The live preview: one render per item with bindings, all issued at once. A run replaces the
// previews only when every call answered; the first failure sets the error and leaves the previews.
// A newer run abandons the older one, so only the latest can change anything. While the user
// types (a quiet field holds keys not yet handed over), a run sends nothing more and its outcome
// waits: the field's text, once handed over, asks for a newer run that makes them stale; if it
// brings nothing new, the run goes on and its outcome is shown then.

import type { RenameItem } from './items';
import type { Bindings } from '../contract';
import { typingGate } from '../keys_gate';

// `run` numbers the runs, so the back end can skip what is left of an older one.
export type Render = (expression: string, bindings: Bindings, run: number) => Promise<string>;

export type PreviewOutcome = { previews: Map<string, string> } | { error: string };

export interface PreviewJob {
  id: string;
  expression: string;
  bindings: Bindings;
  ext: string;
}

export function previewJobs(items: readonly RenameItem[], tvScheme: string, movieScheme: string): PreviewJob[] {
  const jobs: PreviewJob[] = [];
  for (const item of items) {
    if (!item.bindings) continue;
    const expression = item.mediaKind === 'movie' ? movieScheme : tvScheme;
    jobs.push({ id: item.id, expression, bindings: item.bindings, ext: item.ext });
  }
  return jobs;
}

export const withExt = (rendered: string, ext: string) => (ext ? `${rendered}.${ext}` : rendered);

// Calls sent before the runner yields to the window. Each call also costs the window shell's
// main thread, which takes the keys too: a smaller slice lets a key through sooner.
export const SLICE = 100;

// A scheme change over a long list (more than one slice), or one that comes within this long of
// the last change, waits until the schemes have rested as long: while the user types, a run per
// key over a long list cost the window more than the keys' own pace allows. A change on its own
// over a short list (a chip, a preset, the first key) runs at once.
export const SCHEME_PAUSE_MS = 150;

const yieldToWindow = (then: () => void) => void setTimeout(then, 0);
const whileTyping = (then: () => void) => typingGate.whenFree(then);
const waitFor = (ms: number, then: () => void) => {
  const timer = setTimeout(then, ms);
  return () => clearTimeout(timer);
};

export class PreviewRunner {
  private latest = 0;
  private cancelPending: (() => void) | null = null;
  private lastChange = -Infinity;

  constructor(
    private readonly render: Render,
    private readonly onOutcome: (outcome: PreviewOutcome) => void,
    private readonly yieldThen: (then: () => void) => void = yieldToWindow,
    private readonly wait: (ms: number, then: () => void) => () => void = waitFor,
    private readonly now: () => number = () => performance.now(),
    // Runs what can wait for the keys: now, or once the typed text has been handed over.
    private readonly whenKeysRest: (then: () => void) => void = whileTyping,
  ) {}

  // The schemes changed: the run under way is of an older one. Nothing more of it is sent and
  // what it answers is dropped; the previews shown stay until the run for the change answers.
  supersede(): void {
    this.latest += 1;
  }

  // A run for a change of the schemes: at once when it comes alone over a short list, else once
  // the schemes have rested SCHEME_PAUSE_MS (each change starts the wait again). The run under
  // way is of an older scheme and ends at once; the previews already shown stay until a run
  // answers.
  startAfterPause(items: readonly RenameItem[], tvScheme: string, movieScheme: string): void {
    this.supersede();
    const now = this.now();
    const alone = now - this.lastChange >= SCHEME_PAUSE_MS && this.cancelPending === null && items.length <= SLICE;
    this.lastChange = now;
    if (alone) {
      this.start(items, tvScheme, movieScheme);
      return;
    }
    this.cancelPending?.();
    this.cancelPending = this.wait(SCHEME_PAUSE_MS, () => {
      this.cancelPending = null;
      this.start(items, tvScheme, movieScheme);
    });
  }

  start(items: readonly RenameItem[], tvScheme: string, movieScheme: string): void {
    this.cancelPending?.();
    this.cancelPending = null;
    const run = ++this.latest;
    const jobs = previewJobs(items, tvScheme, movieScheme);
    const previews = new Map<string, string>();
    let waiting = jobs.length;
    let failed = false;
    // The outcome is shown once the keys rest, if no newer run came meanwhile.
    const settle = (outcome: PreviewOutcome) =>
      this.whenKeysRest(() => {
        if (run === this.latest) this.onOutcome(outcome);
      });
    if (waiting === 0) {
      settle({ previews });
      return;
    }
    const errorText = (reason: unknown) => (typeof reason === 'string' ? reason : String((reason as Error)?.message ?? reason));
    const send = (job: PreviewJob) =>
      this.render(job.expression, job.bindings, run).then(
        (text) => {
          if (run !== this.latest || failed) return;
          previews.set(job.id, withExt(text, job.ext));
          waiting -= 1;
          if (waiting === 0) settle({ previews });
        },
        (reason) => {
          if (run !== this.latest || failed) return;
          failed = true;
          settle({ error: errorText(reason) });
        },
      );
    // Every call goes out without waiting for any answer; a long list is sent in slices with a
    // yield between them, so the window can paint and take input meanwhile; no slice goes out
    // while keys are typed.
    let next = 0;
    const slice = () =>
      this.whenKeysRest(() => {
        if (run !== this.latest) return;
        const end = Math.min(jobs.length, next + SLICE);
        for (; next < end; next += 1) send(jobs[next]);
        if (next < jobs.length) this.yieldThen(slice);
      });
    slice();
  }

  // The panel went away: answers still on their way change nothing.
  stop(): void {
    this.cancelPending?.();
    this.cancelPending = null;
    this.latest += 1;
  }
}
