// SPDX-License-Identifier: GPL-3.0-or-later
// The Rename panel's list: its item record, the samples shown before any file is loaded, and the
// pure operations on the list (arrival, align, exclude) and on the rows the two cards show.

import type { Bindings, FileEntry } from '../contract';


export type MediaKind = 'tv' | 'movie';

export interface RenameItem {
  id: string; // the file's full path; "sample-1".."sample-4" for the samples
  originalName: string;
  ext: string;
  bindings: Bindings | null;
  isSample: boolean;
  mediaKind: MediaKind | null;
}

const breakingBad: Bindings = {
  n: 'Breaking Bad',
  s00e00: 'S05E14',
  t: 'Ozymandias',
  'show name': 'Breaking Bad',
  'season number': '5',
  'episode number': '14',
  'episode name': 'Ozymandias',
  vf: '720p',
  source: 'HDTV',
  vc: 'x264',
  group: 'KILLERS',
  resolution: '720p',
  'video codec': 'x264',
  'release group': 'KILLERS',
};

export const SAMPLE_ITEMS: readonly RenameItem[] = [
  {
    id: 'sample-1',
    originalName: 'Breaking.Bad.S05E14.720p.HDTV.x264-KILLERS.mkv',
    ext: 'mkv',
    bindings: breakingBad,
    isSample: true,
    mediaKind: 'tv',
  },
  {
    id: 'sample-2',
    originalName: 'Breaking.Bad.S05E15.720p.HDTV.x264-KILLERS.mkv',
    ext: 'mkv',
    bindings: {
      ...breakingBad,
      s00e00: 'S05E15',
      t: 'Granite State',
      'episode name': 'Granite State',
      'episode number': '15',
    },
    isSample: true,
    mediaKind: 'tv',
  },
  {
    id: 'sample-3',
    originalName: 'The.Office.US.S03E01.DVDRip.XviD-SAiNTS.avi',
    ext: 'avi',
    bindings: {
      n: 'The Office (US)',
      s00e00: 'S03E01',
      t: 'Gay Witch Hunt',
      'show name': 'The Office (US)',
      'season number': '3',
      'episode number': '01',
      'episode name': 'Gay Witch Hunt',
      source: 'DVDRip',
      vc: 'XviD',
      group: 'SAiNTS',
      'video codec': 'XviD',
      'release group': 'SAiNTS',
    },
    isSample: true,
    mediaKind: 'tv',
  },
  { id: 'sample-4', originalName: 'random_video_file.mp4', ext: 'mp4', bindings: null, isSample: true, mediaKind: null },
];

export const FIRST_SELECTED = 'sample-1';

// The text after the last "/" (the whole text when it has none). The paths are the back end's
// POSIX paths, where a backslash is an ordinary character of a file name, not a separator.
export function lastPathComponent(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

// (stem, extension) at the last "."; no dot, or a leading dot only, keeps the whole text as stem.
// Folder parts stay in the stem.
export function splitNameExt(name: string): [string, string] {
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return [name, ''];
  return [name.slice(0, dot), name.slice(dot + 1)];
}

// The row shows the file's real name (its last path component) rather than one rebuilt from the
// lower-cased extension, so "Movie.MKV" is not shown as "Movie.mkv"; "ext" stays lower-cased.
export function itemFromEntry(entry: FileEntry): RenameItem {
  const real = lastPathComponent(entry.path);
  return {
    id: entry.path,
    originalName: real || (entry.ext ? `${entry.name}.${entry.ext}` : entry.name),
    ext: entry.ext,
    bindings: { name: entry.name, ext: entry.ext },
    isSample: false,
    mediaKind: null,
  };
}

export interface ListState {
  items: RenameItem[];
  selected: string | null;
}

// Files arrive: the samples leave, entries already listed are not listed twice, and the first
// added item is selected. `added` is 0 when nothing changed.
export function arrive(state: ListState, entries: readonly FileEntry[]): ListState & { added: number } {
  if (entries.length === 0) return { ...state, added: 0 };
  const kept = state.items.filter((item) => !item.isSample);
  const known = new Set(kept.map((item) => item.id));
  const fresh: RenameItem[] = [];
  for (const entry of entries) {
    if (known.has(entry.path)) continue;
    known.add(entry.path);
    fresh.push(itemFromEntry(entry));
  }
  const items = kept.length === state.items.length && fresh.length === 0 ? state.items : [...kept, ...fresh];
  return { items, selected: fresh.length > 0 ? fresh[0].id : state.selected, added: fresh.length };
}

// Swaps the selected item with its neighbour; nothing at the ends or without a listed selection.
export function align(items: RenameItem[], selected: string | null, direction: 'up' | 'down'): RenameItem[] {
  const at = selected === null ? -1 : items.findIndex((item) => item.id === selected);
  if (at < 0) return items;
  const other = direction === 'up' ? at - 1 : at + 1;
  if (other < 0 || other >= items.length) return items;
  const next = items.slice();
  [next[at], next[other]] = [next[other], next[at]];
  return next;
}

// Removes the selected item; the item now at its place is selected, else the new last one.
export function exclude(state: ListState): ListState {
  const at = state.selected === null ? -1 : state.items.findIndex((item) => item.id === state.selected);
  if (at < 0) return state;
  const items = state.items.filter((_, i) => i !== at);
  const selected = items.length === 0 ? null : items[Math.min(at, items.length - 1)].id;
  return { items, selected };
}

export interface RowText {
  text: string;
  badge: string;
}

// What a "New Names" row shows for an item and its preview.
export function newNameRow(item: RenameItem, preview: string | undefined): RowText {
  if (!item.bindings) return { text: 'No data', badge: item.ext };
  if (preview === undefined) return { text: '…', badge: item.ext };
  const [text, badge] = splitNameExt(preview);
  return { text, badge };
}

// Overlays bindings onto an item without dropping any it had.
export function withBindings(item: RenameItem, overlay: Bindings, mediaKind = item.mediaKind): RenameItem {
  return { ...item, bindings: { ...(item.bindings ?? {}), ...overlay }, mediaKind };
}

// Applies `update` by id to the list as it stands; ids no longer listed get nothing.
export function updateById<T>(
  items: RenameItem[],
  byId: ReadonlyMap<string, T>,
  update: (item: RenameItem, value: T) => RenameItem,
): RenameItem[] {
  if (byId.size === 0) return items;
  let changed = false;
  const next = items.map((item) => {
    const value = byId.get(item.id);
    if (value === undefined) return item;
    const updated = update(item, value);
    if (updated !== item) changed = true;
    return updated;
  });
  return changed ? next : items;
}
