// SPDX-License-Identifier: GPL-3.0-or-later
// What the rename, history, presets and settings dialogs need from the Rename panel they sit in.

// Shows a message on the panel's status line for one action; without `clearAfterMs` it stays until
// it is replaced. Each action keeps at most one pending clear of its own.
export type ShowStatus = (action: string, text: string, clearAfterMs?: number) => void;

// Whether the dialog is the panel's open one; the panel shows one dialog at a time.
export interface DialogSlot {
  isOpen: boolean;
  setOpen: (open: boolean) => void;
}

// Changes of the list, applied to it as it stands when an answer arrives.
export interface ListAccess<T> {
  updateItems: (update: (items: T[]) => T[]) => void;
  // The selection follows a moved item to its new id.
  moveSelection: (moves: ReadonlyMap<string, string>) => void;
}
