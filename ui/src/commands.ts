// SPDX-License-Identifier: GPL-3.0-or-later
// Every command of the bridge: its name, the names and types of its arguments, and what it
// answers. `invoke` is typed by this list; the page tests' stand-in bridge refuses a name or an
// argument key that is not here, and a test of the back end compares the list with the
// dispatcher's own table. Both read this file as text, so each command stays on one line of the
// form `name: { args: { key: of<Type>(), ... }, answer: of<Type>() },`.

import type {
  Bindings,
  ChecksumFileRow,
  ChecksumKind,
  ChecksumOutcome,
  ConflictPolicy,
  EpisodeGuess,
  EpisodeListOutcome,
  FetchQuery,
  FetchResult,
  FileEntry,
  HistoryBatch,
  HistoryBatchHead,
  HistoryEntry,
  MovieFetchQuery,
  MovieFetchResult,
  MovieGuess,
  MovieSource,
  NamingHashOutcome,
  PresetMap,
  ProbeOutcome,
  ReleaseInfo,
  RenameAction,
  RenderSeries,
  RenamePlanItem,
  RenameResult,
  RevertResult,
  SubtitleDownloadOutcome,
  SubtitleResult,
  TvSource,
  VerifyOutcome,
} from './contract';

// Stands for a value of type T: the list carries types, and nothing reads its values.
const of = <T>() => undefined as unknown as T;

// A stored credential never comes back: its getter answers a placeholder text when one is
// stored, else null.
type Stored = string | null;

export const COMMANDS = {
  // Naming core.
  render_expression: { args: { expression: of<string>(), bindings: of<Bindings>(), series: of<RenderSeries>(), run: of<number>() }, answer: of<string>() },
  guess_episode: { args: { filename: of<string>() }, answer: of<EpisodeGuess | null>() },
  guess_movie: { args: { filename: of<string>() }, answer: of<MovieGuess | null>() },
  guess_release_info: { args: { filename: of<string>() }, answer: of<ReleaseInfo | null>() },

  // File operations.
  execute_rename: { args: { items: of<RenamePlanItem[]>(), action: of<RenameAction>(), conflict: of<ConflictPolicy>() }, answer: of<RenameResult[]>() },
  expand_dropped_paths: { args: { paths: of<string[]>() }, answer: of<FileEntry[]>() },
  pick_folder: { args: {}, answer: of<FileEntry[]>() },
  pick_files: { args: {}, answer: of<FileEntry[]>() },

  // Presets.
  save_preset: { args: { slot: of<string>(), expression: of<string>() }, answer: of<null>() },
  list_presets: { args: {}, answer: of<PresetMap>() },
  delete_preset: { args: { slot: of<string>() }, answer: of<null>() },

  // Undo history.
  undo_rename_batch: { args: { batchId: of<string>() }, answer: of<RevertResult[]>() },
  list_rename_history: { args: {}, answer: of<HistoryBatch[]>() },
  // Why the last rename batch couldn't be added to the history (null when it could), asked once.
  rename_history_error: { args: {}, answer: of<string | null>() },
  // The same list in pieces: the batches without their entries, then one batch's entries.
  list_rename_history_batches: { args: {}, answer: of<HistoryBatchHead[]>() },
  list_rename_history_entries: { args: { index: of<number>(), batchId: of<string>() }, answer: of<HistoryEntry[]>() },

  // Probe, lists, checksums.
  probe_media_files: { args: { paths: of<string[]>() }, answer: of<ProbeOutcome[]>() },
  // The saved file's path, or null when the user cancelled the save dialog.
  export_text_list: { args: { defaultName: of<string>(), content: of<string>() }, answer: of<string | null>() },
  compute_naming_hashes: { args: { paths: of<string[]>() }, answer: of<NamingHashOutcome[]>() },
  verify_checksum_file: { args: { checksumFilePath: of<string>(), kind: of<ChecksumKind>() }, answer: of<VerifyOutcome>() },
  save_checksum_file: { args: { defaultName: of<string>(), rows: of<ChecksumFileRow[]>(), kind: of<ChecksumKind>() }, answer: of<string | null>() },
  compute_checksums: { args: { paths: of<string[]>(), kind: of<ChecksumKind>() }, answer: of<ChecksumOutcome[]>() },

  // Online metadata and subtitles.
  browse_episodes: { args: { seriesQuery: of<string>(), season: of<number>() }, answer: of<EpisodeListOutcome>() },
  download_subtitle: { args: { fileId: of<number>(), videoPath: of<string>(), language: of<string>() }, answer: of<SubtitleDownloadOutcome>() },
  search_subtitles: { args: { query: of<string>(), season: of<number | null>(), episode: of<number | null>(), year: of<number | null>(), language: of<string>() }, answer: of<SubtitleResult[]>() },

  // Settings.
  save_theme: { args: { theme: of<string>() }, answer: of<null>() },
  get_theme: { args: {}, answer: of<string | null>() },
  save_last_movie_naming_scheme: { args: { expression: of<string>() }, answer: of<null>() },
  get_last_movie_naming_scheme: { args: {}, answer: of<string | null>() },
  save_last_naming_scheme: { args: { expression: of<string>() }, answer: of<null>() },
  get_last_naming_scheme: { args: {}, answer: of<string | null>() },
  save_opensubtitles_login: { args: { username: of<string>(), password: of<string>() }, answer: of<null>() },
  has_opensubtitles_password: { args: {}, answer: of<boolean>() },
  get_opensubtitles_username: { args: {}, answer: of<string | null>() },
  save_opensubtitles_api_key: { args: { key: of<string>() }, answer: of<null>() },
  get_opensubtitles_api_key: { args: {}, answer: of<Stored>() },
  save_movie_metadata_source: { args: { source: of<MovieSource>() }, answer: of<null>() },
  get_movie_metadata_source: { args: {}, answer: of<MovieSource>() },
  save_tv_metadata_source: { args: { source: of<TvSource>() }, answer: of<null>() },
  get_tv_metadata_source: { args: {}, answer: of<TvSource>() },
  save_omdb_api_key: { args: { key: of<string>() }, answer: of<null>() },
  get_omdb_api_key: { args: {}, answer: of<Stored>() },
  save_tmdb_token: { args: { token: of<string>() }, answer: of<null>() },
  get_tmdb_token: { args: {}, answer: of<Stored>() },

  // Metadata batches.
  fetch_movie_metadata: { args: { items: of<MovieFetchQuery[]>() }, answer: of<MovieFetchResult[]>() },
  fetch_metadata: { args: { items: of<FetchQuery[]>() }, answer: of<FetchResult[]>() },
};

export type Commands = typeof COMMANDS;
export type CommandName = keyof Commands;
// A command without arguments takes none: an empty object, never stray keys.
export type CommandArgs<K extends CommandName> = keyof Commands[K]['args'] extends never
  ? Record<string, never>
  : Commands[K]['args'];
export type CommandAnswer<K extends CommandName> = Commands[K]['answer'];
