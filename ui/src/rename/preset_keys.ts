// SPDX-License-Identifier: GPL-3.0-or-later
// The presets' digit keys: "1" to "9" apply that slot, unless a modifier other than Shift is held,
// the key goes to a text field, or any dialog of the page is open (the theme dialog included).

import { useEffect, useRef } from 'preact/hooks';
import { anyDialogOpen } from '../modal';

export const PRESET_SLOTS = ['1', '2', '3', '4', '5', '6', '7', '8', '9'] as const;

// What the rule reads of an element.
export interface ElementLike {
  tagName: string;
  type?: string;
  isContentEditable?: boolean;
}

const NON_TEXT_INPUTS = new Set(['button', 'submit', 'reset', 'checkbox', 'radio', 'range', 'color', 'file', 'image']);

export function isTextField(el: ElementLike | null | undefined): boolean {
  if (!el || typeof el.tagName !== 'string') return false;
  const tag = el.tagName.toUpperCase();
  if (tag === 'TEXTAREA') return true;
  if (tag === 'INPUT') return !NON_TEXT_INPUTS.has((el.type ?? 'text').toLowerCase());
  return el.isContentEditable === true;
}

export interface DigitKeyPress {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  target: ElementLike | null; // where the key press is aimed
  focused: ElementLike | null; // the document's focused element
  dialogOpen: boolean;
}

// The slot a key press applies, or null.
export function presetSlotForKey(press: DigitKeyPress): string | null {
  if (!(PRESET_SLOTS as readonly string[]).includes(press.key)) return null;
  if (press.metaKey || press.ctrlKey || press.altKey) return null;
  if (isTextField(press.target) || isTextField(press.focused)) return null;
  if (press.dialogOpen) return null;
  return press.key;
}

// Listens to the window's key presses while the calling panel is shown. The key press is not
// consumed: the digit still reaches whatever else listens.
export function usePresetKeys(apply: (slot: string) => void): void {
  const latest = useRef(apply);
  latest.current = apply;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const slot = presetSlotForKey({
        key: event.key,
        metaKey: event.metaKey,
        ctrlKey: event.ctrlKey,
        altKey: event.altKey,
        target: event.target instanceof Element ? (event.target as HTMLElement) : null,
        focused: document.activeElement as HTMLElement | null,
        dialogOpen: anyDialogOpen(document),
      });
      if (slot !== null) latest.current(slot);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
