// SPDX-License-Identifier: GPL-3.0-or-later
// What a key does inside an open dialog: Escape is the dialog's Cancel or Close button (nothing
// while that button is disabled), and Tab and Shift+Tab go round the dialog's own controls
// instead of reaching the page behind its layer.

export type DialogKeyAction =
  | { kind: 'dismiss' } // as the Cancel or Close button does
  | { kind: 'swallow' } // the key does nothing at all
  | { kind: 'focus'; index: number } // move the focus to that control of the dialog
  | null; // the key goes on as usual

export interface DialogKeyPress {
  key: string;
  shiftKey: boolean;
  busy: boolean; // the dialog's own operation runs; its Cancel or Close button is disabled
  focused: number; // index of the focused control among the dialog's, -1 when it is none of them
  controls: number; // how many controls of the dialog can take the focus now
}

// The key's name. WebKitGTK names Tab pressed with Shift (the toolkit's "left tab") only by its
// key code.
export function keyName(key: string, keyCode: number): string {
  return key === 'Unidentified' && keyCode === 9 ? 'Tab' : key;
}

export function dialogKeyAction(press: DialogKeyPress): DialogKeyAction {
  if (press.key === 'Escape') return press.busy ? { kind: 'swallow' } : { kind: 'dismiss' };
  if (press.key !== 'Tab') return null;
  if (press.controls === 0) return { kind: 'swallow' };
  const step = press.shiftKey ? -1 : 1;
  // From outside the dialog's controls, Tab starts at the first and Shift+Tab at the last.
  const from = press.focused < 0 || press.focused >= press.controls ? (press.shiftKey ? 0 : -1) : press.focused;
  return { kind: 'focus', index: (from + step + press.controls) % press.controls };
}

// The elements of `root` that Tab can reach now, in document order.
const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

export function focusableControls(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.tabIndex >= 0 && el.getClientRects().length > 0);
}
