// SPDX-License-Identifier: GPL-3.0-or-later
// The Rename panel's status line: one message at a time, cleared by timers that belong to the
// action that showed the message. Each action keeps at most one pending clear; a clear that fires
// removes whatever shows at that moment, also a later message of another action.

export interface Clock {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const realClock: Clock = {
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof globalThis.setTimeout>),
};

// Clear times in milliseconds, by what showed the message.
export const CLEAR_AFTER = {
  notice: 3200, // Align or Exclude with nothing selected
  noFiles: 3200, // Match, Hash Files or Rename with no real files
  matchNothingToFetch: 4000,
  fetchNotice: 4000, // nothing to fetch, a missing credential
  fetchResult: 5000,
  hashResult: 5000,
  nothingToRename: 4000,
  renameResult: 5000,
  undoResult: 5000,
  presetApplied: 2500,
  settingsSaved: 3000,
  sourceSaveFailed: 4000,
  reloadedSeen: 5000, // the page loaded again after its process ended, once the user is back
} as const;

export class StatusLine {
  private text: string | null = null;
  private readonly pending = new Map<string, unknown>();
  private disposed = false;

  constructor(
    private readonly onChange: (text: string | null) => void,
    private readonly clock: Clock = realClock,
  ) {}

  get message(): string | null {
    return this.text;
  }

  // Shows `text` for `action`. With `clearAfter` (ms) the action's own pending clear is replaced by
  // a new one; without it the message stays until replaced or some pending clear fires.
  show(action: string, text: string, clearAfter?: number): void {
    if (this.disposed) return;
    this.set(text);
    if (clearAfter !== undefined) this.clearLater(action, clearAfter);
  }

  // Starts (or restarts) the action's pending clear without showing anything new.
  clearLater(action: string, ms: number): void {
    if (this.disposed) return;
    const previous = this.pending.get(action);
    if (previous !== undefined) this.clock.clearTimeout(previous);
    const handle = this.clock.setTimeout(() => {
      if (this.pending.get(action) !== handle) return;
      this.pending.delete(action);
      this.set(null);
    }, ms);
    this.pending.set(action, handle);
  }

  // The panel went away: no pending clear may fire into it.
  dispose(): void {
    this.disposed = true;
    for (const handle of this.pending.values()) this.clock.clearTimeout(handle);
    this.pending.clear();
  }

  private set(text: string | null): void {
    if (this.text === text) return;
    this.text = text;
    this.onChange(text);
  }
}
