// SPDX-License-Identifier: GPL-3.0-or-later
// The Filter panel's records and rules: what the scan learned about each file, the chip rows
// built from them, and the one test of whether a file passes the current filters.

import { counted, fileDisplayName, padTwo, type FileGuesses } from '../shared';
import type { FileEntry, MediaProbe, ReleaseInfo } from '../contract';

export type Kind = 'tv' | 'movie' | 'unmatched';

export interface FilterScanRecord {
  kind: Kind;
  seriesName: string;
  season: number;
  episode: number;
  movieName: string;
  year: number | null;
  release: ReleaseInfo | null;
  resolution: string | null;
  videoCodec: string | null;
  probed: boolean;
}

export interface FilterState {
  extensions: ReadonlySet<string>;
  kinds: ReadonlySet<string>;
  resolutions: ReadonlySet<string>;
  videoCodecs: ReadonlySet<string>;
  name: string; // "Filename contains"
  season: string; // the season field's text
}

// Stands for a missing resolution or video codec in the chip rows and selections.
export const UNKNOWN = '(unknown)';

export const KINDS: readonly { value: Kind; label: string }[] = [
  { value: 'tv', label: 'TV' },
  { value: 'movie', label: 'Movies' },
  { value: 'unmatched', label: 'Unmatched' },
];

export function scanRecord(guesses: FileGuesses, probe: MediaProbe | undefined): FilterScanRecord {
  const { episode, movie, release } = guesses;
  const record: FilterScanRecord = {
    kind: 'unmatched',
    seriesName: '',
    season: 0,
    episode: 0,
    movieName: '',
    year: null,
    release,
    resolution: release?.resolution || probe?.resolution || null,
    videoCodec: release?.videoCodec || probe?.videoCodec || null,
    probed: probe?.container != null,
  };
  if (episode) {
    record.kind = 'tv';
    record.seriesName = episode.seriesName ?? '';
    record.season = episode.season;
    record.episode = episode.episode;
  } else if (movie) {
    record.kind = 'movie';
    record.movieName = movie.title;
    record.year = movie.year ?? null;
  }
  return record;
}

const SEPARATOR = ' · ';

// The second line of a result row.
export function filterRowSubtitle(record: FilterScanRecord): string {
  const suffix = record.resolution ? SEPARATOR + record.resolution : '';
  switch (record.kind) {
    case 'tv': {
      const code = `S${padTwo(record.season)}E${padTwo(record.episode)}`;
      return (record.seriesName ? record.seriesName + SEPARATOR + code : code) + suffix;
    }
    case 'movie':
      return (record.year ? `${record.movieName} (${record.year})` : record.movieName) + suffix;
    default:
      return 'Unmatched' + suffix;
  }
}

// Unicode lower-casing, one character at a time: the same for a text wherever it stands, so a
// word typed alone finds itself inside a longer name (whole-text lower-casing would turn a
// final capital sigma into the final form).
export function lowerText(text: string): string {
  if (!text.includes('\u03a3')) return text.toLowerCase();
  let out = '';
  for (const ch of text) out += ch.toLowerCase();
  return out;
}

// The season field's number, or null for a text that is not a whole number. The number field
// also takes an exponent ("1e1" is 10); hexadecimal and other texts Number() reads are refused.
export function seasonNumber(text: string): number | null {
  const trimmed = text.trim();
  if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(trimmed)) return null;
  const n = Number(trimmed);
  return Number.isInteger(n) ? n : null;
}

// The filter state prepared once for testing many files.
interface PreparedFilter {
  state: FilterState;
  needle: string; // empty: no name filter
  season: number | null | undefined; // undefined: no season filter; null: one that matches nothing
}

function prepare(state: FilterState): PreparedFilter {
  const needle = lowerText(state.name.trim());
  const seasonText = state.season.trim();
  const season = state.kinds.has('tv') && seasonText !== '' ? seasonNumber(seasonText) : undefined;
  return { state, needle, season };
}

function passes(file: FileEntry, record: FilterScanRecord | undefined, f: PreparedFilter, lowerName?: string): boolean {
  if (!record) return false;
  const { state } = f;
  if (!state.extensions.has(file.ext)) return false;
  if (!state.kinds.has(record.kind)) return false;
  if (!state.resolutions.has(record.resolution ?? UNKNOWN)) return false;
  if (!state.videoCodecs.has(record.videoCodec ?? UNKNOWN)) return false;
  if (f.needle && !(lowerName ?? lowerText(fileDisplayName(file))).includes(f.needle)) return false;
  if (f.season !== undefined && (record.kind !== 'tv' || record.season !== f.season)) return false;
  return true;
}

// Whether one file passes every rule: each chip row by any of its selected values, the rows and
// the two text filters together.
export function fileMatches(file: FileEntry, record: FilterScanRecord | undefined, state: FilterState): boolean {
  return passes(file, record, prepare(state));
}

// The matching files, in the order of the files. `lowerNames`, when given, holds each file's
// display name already lower-cased (the same index as `files`).
export function matchingFiles(
  files: readonly FileEntry[],
  records: ReadonlyMap<string, FilterScanRecord>,
  state: FilterState,
  lowerNames?: readonly string[],
): FileEntry[] {
  const prepared = prepare(state);
  return files.filter((file, i) => passes(file, records.get(file.path), prepared, lowerNames?.[i]));
}

export interface Chip {
  value: string;
  label: string;
}

// Distinct values sorted by UTF-16 code units.
function distinct(values: Iterable<string>): string[] {
  return [...new Set(values)].sort();
}

const valueChip = (value: string): Chip => ({ value, label: value === UNKNOWN ? 'Unknown' : value });

export interface ChipRows {
  extensions: Chip[];
  kinds: Chip[];
  resolutions: Chip[]; // empty: the row is not shown
  videoCodecs: Chip[];
}

export function chipRows(files: readonly FileEntry[], records: ReadonlyMap<string, FilterScanRecord>): ChipRows {
  const all = [...records.values()];
  const kinds = new Set(all.map((r) => r.kind));
  return {
    extensions: distinct(files.map((f) => f.ext)).map((ext) => ({ value: ext, label: ext ? ext.toUpperCase() : '(none)' })),
    kinds: KINDS.filter((k) => kinds.has(k.value)),
    resolutions: all.some((r) => r.resolution) ? distinct(all.map((r) => r.resolution ?? UNKNOWN)).map(valueChip) : [],
    videoCodecs: all.some((r) => r.videoCodec) ? distinct(all.map((r) => r.videoCodec ?? UNKNOWN)).map(valueChip) : [],
  };
}

// After a scan every value present is selected, so every file passes.
export function selectEverything(
  files: readonly FileEntry[],
  records: ReadonlyMap<string, FilterScanRecord>,
): Pick<FilterState, 'extensions' | 'kinds' | 'resolutions' | 'videoCodecs'> {
  const all = [...records.values()];
  return {
    extensions: new Set(files.map((f) => f.ext)),
    kinds: new Set(all.map((r) => r.kind)),
    resolutions: new Set(all.map((r) => r.resolution ?? UNKNOWN)),
    videoCodecs: new Set(all.map((r) => r.videoCodec ?? UNKNOWN)),
  };
}

// A set with the value added when absent and removed when present.
export function toggled<T>(set: ReadonlySet<T>, value: T): Set<T> {
  const next = new Set(set);
  if (!next.delete(value)) next.add(value);
  return next;
}

export function scanStatus(fileCount: number, probed: number): string {
  return `Scanned ${counted(fileCount, 'file')} locally (${probed > 0 ? `${probed} probed from file; ` : ''}no network calls).`;
}

export function copiedStatus(count: number): string {
  return `Copied ${counted(count, 'file path')} to the clipboard.`;
}
