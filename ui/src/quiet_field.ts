// SPDX-License-Identifier: GPL-3.0-or-later
// A text field that keeps up with the keys: its text stays in the field while the user types and
// reaches the panel once the keys have rested (or the field loses the focus). A panel update per
// key (its render, the previews' bridge calls) costs the window more than a fast typist's pace
// allows on a busy machine, and keys the page has not taken when a click lands go elsewhere.

import { typingGate, type KeysGate } from './keys_gate';

// How long the keys must rest before the text reaches the panel.
export const KEY_REST_MS = 150;

export interface QuietClock {
  wait: (ms: number, then: () => void) => () => void;
  now: () => number;
}

const realClock: QuietClock = {
  wait: (ms, then) => {
    const timer = setTimeout(then, ms);
    return () => clearTimeout(timer);
  },
  now: () => performance.now(),
};

export class QuietField {
  // The text the panel last gave or was given; the field's own echo of it changes nothing.
  private shown: string;
  private pending: { text: string; at: number } | null = null;
  private cancel: (() => void) | null = null;

  // `deliver` gets the text and the time of the edit that left it so. While an edit waits, the
  // field holds `gate`: the page's work that can wait does, and it goes on once the text is handed
  // over (after the delivery, so a run the new text asks for comes first).
  constructor(
    initial: string,
    private readonly deliver: (text: string, editedAt: number) => void,
    private readonly clock: QuietClock = realClock,
    private readonly gate: KeysGate = typingGate,
  ) {
    this.shown = initial;
  }

  // An edit in the field: the text waits until the keys rest.
  typed(text: string): void {
    this.pending = { text, at: this.clock.now() };
    this.gate.hold(this);
    this.cancel?.();
    this.cancel = this.clock.wait(KEY_REST_MS, () => {
      this.cancel = null;
      this.flush();
    });
  }

  // The waiting text reaches the panel now (the field loses the focus, or a control reads it).
  flush(): void {
    this.cancel?.();
    this.cancel = null;
    const edit = this.pending;
    this.pending = null;
    if (edit !== null && edit.text !== this.shown) {
      this.shown = edit.text;
      this.deliver(edit.text, edit.at);
    }
    this.gate.release(this);
  }

  // A text that replaces the field's at once (a chip inserted): delivered now, waiting edits dropped.
  replace(text: string): void {
    this.cancel?.();
    this.cancel = null;
    this.pending = null;
    if (text !== this.shown) {
      this.shown = text;
      this.deliver(text, this.clock.now());
    }
    this.gate.release(this);
  }

  // The panel's value after its render: the text the field must show when the panel changed it
  // itself (a stored scheme read, a preset, a step, a new video), else null to leave the field.
  // A change from outside wins over an edit still waiting.
  fromPanel(value: string): string | null {
    if (value === this.shown) return null;
    this.cancel?.();
    this.cancel = null;
    this.pending = null;
    this.shown = value;
    this.gate.release(this);
    return value;
  }

  // The field went away: what waits is dropped, as the panel's pending work is.
  dispose(): void {
    this.cancel?.();
    this.cancel = null;
    this.pending = null;
    this.gate.release(this);
  }
}
