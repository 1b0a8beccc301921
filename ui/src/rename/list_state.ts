// SPDX-License-Identifier: GPL-3.0-or-later
// The Rename panel's list: its items and selection, kept where the panel's steps read them when
// their answers arrive, and what the list card's own buttons do.

import { useRef, useState } from 'preact/hooks';
import { align, exclude, FIRST_SELECTED, SAMPLE_ITEMS, type ListState, type RenameItem } from './items';
import { CLEAR_AFTER, type StatusLine } from './status';

const ALIGN_NOTICE = 'Select a file first, then Align Up/Down moves it within the list.';
const EXCLUDE_NOTICE = 'Select a file first, then Exclude Selected removes it from the list.';

// State whose latest value the panel's async steps read when their answers arrive.
export function useLatest<T>(initial: T | (() => T)) {
  const [value, setValue] = useState<T>(initial);
  const ref = useRef<T>(value);
  const set = (update: T | ((previous: T) => T)) => {
    const next = typeof update === 'function' ? (update as (previous: T) => T)(ref.current) : update;
    if (Object.is(next, ref.current)) return;
    ref.current = next;
    setValue(next);
  };
  return [value, set, ref] as const;
}

export interface RenameList {
  items: readonly RenameItem[];
  selected: string | null;
  // The list as it stands now, also between renders.
  current: () => ListState;
  setList: (update: ListState | ((state: ListState) => ListState)) => void;
  // Applied to the list as it stands when called (answers arrive in any order).
  updateItems: (update: (items: RenameItem[]) => RenameItem[]) => void;
  select: (id: string | null) => void;
  alignSelected: (direction: 'up' | 'down') => () => void;
  excludeSelected: () => void;
  clear: () => void;
}

export function useRenameList(status: StatusLine): RenameList {
  const [list, setList, listRef] = useLatest<ListState>(() => ({ items: SAMPLE_ITEMS.slice(), selected: FIRST_SELECTED }));

  const updateItems = (update: (items: RenameItem[]) => RenameItem[]) =>
    setList((s) => {
      const next = update(s.items);
      return next === s.items ? s : { ...s, items: next };
    });
  const alignSelected = (direction: 'up' | 'down') => () => {
    const s = listRef.current;
    if (s.selected === null) {
      status.show('align', ALIGN_NOTICE, CLEAR_AFTER.notice);
      return;
    }
    updateItems((current) => align(current, s.selected, direction));
  };
  const excludeSelected = () => {
    if (listRef.current.selected === null) {
      status.show('exclude', EXCLUDE_NOTICE, CLEAR_AFTER.notice);
      return;
    }
    setList((s) => exclude(s));
  };

  return {
    items: list.items,
    selected: list.selected,
    current: () => listRef.current,
    setList,
    updateItems,
    select: (id) => setList((s) => (s.selected === id ? s : { ...s, selected: id })),
    alignSelected,
    excludeSelected,
    clear: () => setList({ items: [], selected: null }),
  };
}
