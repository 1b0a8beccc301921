// SPDX-License-Identifier: GPL-3.0-or-later
// Work that can wait while the user types. A text field that holds keys not yet handed to its
// panel holds the gate; work put behind the gate (the rest of a preview run, the previews that
// came back) runs once every field has handed its keys over. Each bridge call and each answer
// costs the page's main thread and the window shell's, which take the keys too; on a busy
// machine a burst of them while keys come leaves keys queued, and a click goes ahead of them.

export class KeysGate {
  private readonly holders = new Set<unknown>();
  private waiting: (() => void)[] = [];

  // `later` puts off what waited until the hand-over's own effects are done: the field hands
  // its text to the panel first, and a newer run asked for by that text makes the waiting work
  // stale before it runs.
  constructor(private readonly later: (then: () => void) => void = (then) => void setTimeout(then, 0)) {}

  get held(): boolean {
    return this.holders.size > 0;
  }

  hold(holder: unknown): void {
    this.holders.add(holder);
  }

  release(holder: unknown): void {
    if (!this.holders.delete(holder) || this.held || this.waiting.length === 0) return;
    this.later(() => {
      if (this.held) return;
      const waiting = this.waiting;
      this.waiting = [];
      for (const then of waiting) then();
    });
  }

  // Runs `then` now when no keys are held, else once they have all been handed over.
  whenFree(then: () => void): void {
    if (this.held) this.waiting.push(then);
    else then();
  }
}

// The page's own: every quiet field holds it, the preview runs wait on it.
export const typingGate = new KeysGate();
