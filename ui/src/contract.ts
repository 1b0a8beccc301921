// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge's contract: the types of the values the back end's commands take and answer, as the
// command list (commands.ts) names them. It imports nothing of the page, so every module may import
// it, the bridge and the command list included.

// ---- Files and what the local guesses and the probe make of them. ----

export interface FileEntry {
  path: string;
  name: string; // the file stem (the whole path when there is none)
  ext: string; // lower-cased, without the dot; "" when there is none
}

export interface EpisodeGuess {
  seriesName: string;
  season: number;
  episode: number;
}

export interface MovieGuess {
  title: string;
  year: number | null;
}

export interface ReleaseInfo {
  resolution: string | null;
  source: string | null;
  videoCodec: string | null;
  audioCodec: string | null;
  group: string | null;
}

export interface MediaProbe {
  width: number | null;
  height: number | null;
  frameRate: number | null;
  videoCodec: string | null;
  audioCodec: string | null;
  container: string | null;
  resolution: string | null;
  duration: string | null;
  fileSize: string;
  [field: string]: unknown;
}

export interface ProbeOutcome {
  path: string;
  probe: MediaProbe;
}

// ---- Naming. ----

export type Bindings = Record<string, string>;

// Renders come in runs, one series of runs per panel: the back end skips the renders of a run
// still waiting once a newer run of the same series has sent its first call. Runs are told apart
// by their number; the newer run is the one whose calls came later.
export type RenderSeries = 'preview' | 'list';

// ---- Renaming and undoing. ----

export type RenameAction = 'move' | 'copy' | 'symlink';

export type ConflictPolicy = 'skip' | 'autoNumber' | 'override';

export interface RenamePlanItem {
  source: string;
  newName: string;
}

export type RenameOutcome =
  | { status: 'renamed'; newPath: string }
  | { status: 'unchanged' }
  | { status: 'skippedConflict'; existingPath: string }
  | { status: 'failed'; error: string };

export interface RenameResult {
  source: string;
  outcome: RenameOutcome;
}

export type RevertOutcome =
  | { status: 'reverted'; restoredPath: string }
  | { status: 'skippedConflict'; existingPath: string }
  | { status: 'failed'; error: string };

export interface RevertResult {
  source: string;
  outcome: RevertOutcome;
}

// ---- The undo history. ----

export interface HistoryEntry {
  source: string;
  newPath: string;
  // What the rename left at newPath, which undo checks before it touches anything; absent in
  // entries recorded before it was kept. The page shows none of it.
  device?: number;
  inode?: number;
  size?: number; // a copy's
  mtimeNs?: number; // a copy's
  linkTarget?: string; // a link's
}

export interface HistoryBatch {
  id: string;
  timestamp: number;
  action: RenameAction;
  entries: HistoryEntry[];
}

// A batch as the log is first listed: its entries only counted.
export interface HistoryBatchHead {
  id: string;
  timestamp: number;
  action: RenameAction;
  entryCount: number;
}

// ---- Presets. ----

export type PresetMap = Record<string, string>;

// ---- Naming hashes. ----

export interface NamingHashOutcome {
  path: string;
  crc32: string | null;
  md5: string | null;
  sha1: string | null;
  error: string | null;
}

// ---- Online metadata. ----

export type TvSource = 'tmdb' | 'tvmaze' | 'omdb';

export type MovieSource = 'tmdb' | 'omdb';

export interface FetchQuery {
  id: string;
  seriesQuery: string;
  season: number;
  episode: number;
}

export interface MovieFetchQuery {
  id: string;
  titleQuery: string;
  year: number | null;
}

export type FetchOutcome =
  | { status: 'found'; seriesName: string; episodeTitle: string; airDate: string | null }
  | { status: 'notFound' }
  | { status: 'failed'; error: string };

export type MovieFetchOutcome =
  | { status: 'found'; title: string; releaseDate: string | null }
  | { status: 'notFound' }
  | { status: 'failed'; error: string };

export interface FetchResult {
  id: string;
  outcome: FetchOutcome;
}

export interface MovieFetchResult {
  id: string;
  outcome: MovieFetchOutcome;
}

// ---- Checksums. ----

export type ChecksumKind = 'crc32' | 'md5' | 'sha1';

export interface ChecksumOutcome {
  path: string;
  name: string;
  checksum: string | null;
  error: string | null;
}

export interface ChecksumFileRow {
  name: string;
  checksum: string;
}

export type VerifyStatus = 'ok' | 'mismatch' | 'missing';

export interface VerifyResult {
  fileName: string;
  expected: string;
  actual: string | null;
  status: VerifyStatus;
}

export interface VerifyOutcome {
  baseDir: string;
  results: VerifyResult[];
}

// ---- Episode lists. ----

export interface EpisodeRow {
  episodeNumber: number;
  title: string;
  airDate: string | null;
}

export type EpisodeListOutcome =
  | { status: 'found'; seriesName: string; episodes: EpisodeRow[] }
  | { status: 'failed'; error: string };

// ---- Subtitles. ----

export interface SubtitleResult {
  fileId: number;
  release: string;
  language: string;
  downloadCount: number;
  hearingImpaired: boolean;
  hd: boolean;
  moviehashMatch: boolean;
  uploader: string | null;
}

export interface SubtitleDownloadOutcome {
  savedPath: string;
  remainingDownloads: number;
  allowedDownloads: number;
}
