// SPDX-License-Identifier: GPL-3.0-or-later
// A text input driven by QuietField: the input is left to itself while the user types (no value
// prop, so no render of the panel puts an older text back), the panel's own changes are written
// into it, and the text reaches the panel once the keys rest, the input loses the focus or
// anything is clicked.
//
//   const quiet = useQuietField(scheme, setScheme);
//   <input ref={quiet.ref} onInput={quiet.onInput} onBlur={quiet.onBlur} />

import { useEffect, useLayoutEffect, useMemo, useRef } from 'preact/hooks';
import { QuietField } from './quiet_field';

// The fields on the page. Any click hands their waiting text over first (in the capture phase,
// before the click's own handlers read the panel), whether a person or a script clicks.
const live = new Set<QuietField>();
export const flushQuietFields = () => live.forEach((field) => field.flush());
let listening = false;

export function useQuietField(value: string, onValue: (text: string, editedAt: number) => void) {
  const ref = useRef<HTMLInputElement>(null);
  const latest = useRef(onValue);
  latest.current = onValue;
  const field = useMemo(() => new QuietField(value, (text, at) => latest.current(text, at)), []);
  useEffect(() => {
    live.add(field);
    if (!listening) {
      listening = true;
      document.addEventListener('click', flushQuietFields, true);
    }
    return () => {
      live.delete(field);
      field.dispose();
    };
  }, []);
  const mounted = useRef(false);
  useLayoutEffect(() => {
    const el = ref.current;
    const text = mounted.current ? field.fromPanel(value) : value;
    mounted.current = true;
    if (el && text !== null && el.value !== text) el.value = text;
  }, [value]);
  return {
    ref,
    onInput: (e: { currentTarget: HTMLInputElement }) => {
      field.typed(e.currentTarget.value);
      // Keys reach only a focused field; an edit without the focus (a script's) waits for nothing.
      if (document.activeElement !== e.currentTarget) field.flush();
    },
    onBlur: () => field.flush(),
    // The text the input shows now, waiting edits included.
    text: () => ref.current?.value ?? value,
    // A text put in at once (a chip inserted): shown and delivered now.
    replace: (text: string) => {
      if (ref.current) ref.current.value = text;
      field.replace(text);
    },
  };
}
