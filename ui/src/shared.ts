// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers and command types that more than one panel uses. Panel-specific logic stays in the
// panel's own modules; what lives here is what two panels would otherwise each write.

import { useEffect, useMemo } from 'preact/hooks';
import { invoke } from './bridge';
import type { EpisodeGuess, FileEntry, MediaProbe, MovieGuess, ProbeOutcome, ReleaseInfo, RenderSeries } from './contract';

// ---- Types of the back end's answers that several panels read ----

// ---- Commands several panels call ----

export const pickFiles = () => invoke('pick_files');
// The files the user picked; null when the dialog was cancelled or failed, which changes nothing.
export async function pickSomeFiles(): Promise<FileEntry[] | null> {
  try {
    const picked = await pickFiles();
    return Array.isArray(picked) && picked.length > 0 ? picked : null;
  } catch {
    return null;
  }
}
export const pickFolder = () => invoke('pick_folder');
export const expandDroppedPaths = (paths: string[]) => invoke('expand_dropped_paths', { paths });
export const probeMediaFiles = (paths: string[]) => invoke('probe_media_files', { paths });
export const guessEpisode = (filename: string) => invoke('guess_episode', { filename });
export const guessMovie = (filename: string) => invoke('guess_movie', { filename });
export const guessReleaseInfo = (filename: string) => invoke('guess_release_info', { filename });
// One render of `run` in the panel's `series`: a newer run makes the back end skip what it still
// has to do of the older ones.
export const renderExpression = (expression: string, bindings: Record<string, string>, series: RenderSeries, run: number) =>
  invoke('render_expression', { expression, bindings, series, run });
// The saved file's path, or null when the user cancelled the save dialog.
export const exportTextList = (defaultName: string, content: string) =>
  invoke('export_text_list', { defaultName, content });

// ---- The local scan: what the names and the container headers say ----

export interface FileGuesses {
  episode: EpisodeGuess | null;
  movie: MovieGuess | null; // asked only when the name gave no episode
  release: ReleaseInfo | null;
}

export interface LocalScan {
  guesses: FileGuesses[]; // one per file, in the order of the files
  probes: Map<string, MediaProbe>; // by path; a file missing here has no probe
}

// A file to scan: its path and the name the guessing commands read.
export interface ScanTarget {
  path: string;
  filename: string;
}

// One probe call for all files and the guesses of every file, all at once. A failed call counts
// as nothing found: one file's failure never stops the others.
export async function scanLocally(targets: readonly ScanTarget[]): Promise<LocalScan> {
  const probing = probeMediaFiles(targets.map((t) => t.path)).catch(() => [] as ProbeOutcome[]);
  const guessing = targets.map(async ({ filename }): Promise<FileGuesses> => {
    const release = guessReleaseInfo(filename).catch(() => null);
    const episode = await guessEpisode(filename).catch(() => null);
    const movie = episode ? null : await guessMovie(filename).catch(() => null);
    return { episode, movie, release: await release };
  });
  const [outcomes, guesses] = await Promise.all([probing, Promise.all(guessing)]);
  const probes = new Map<string, MediaProbe>();
  if (Array.isArray(outcomes)) {
    for (const outcome of outcomes) {
      if (outcome && typeof outcome.path === 'string' && outcome.probe) probes.set(outcome.path, outcome.probe);
    }
  }
  return { guesses, probes };
}

// The loaded files scanned under the names the page shows.
export const scanFilesLocally = (files: readonly FileEntry[]): Promise<LocalScan> =>
  scanLocally(files.map((file) => ({ path: file.path, filename: fileDisplayName(file) })));

// ---- Texts and numbers ----

// 5 gives "05", 14 stays "14", 123 stays "123".
export function padTwo(n: number): string {
  const text = String(n);
  return text.length >= 2 ? text : text.padStart(2, '0');
}

// The file name the page shows and sends to the guessing commands.
export function fileDisplayName(entry: Pick<FileEntry, 'name' | 'ext'>): string {
  return entry.ext ? `${entry.name}.${entry.ext}` : entry.name;
}

// The singular noun for exactly 1, the plural otherwise ("1 file", "0 files", "2 files").
export function plural(count: number, singular: string, pluralForm = `${singular}s`): string {
  return count === 1 ? singular : pluralForm;
}

// A count with its noun: counted(3, 'file') is "3 files".
export function counted(count: number, singular: string, pluralForm?: string): string {
  return `${count} ${plural(count, singular, pluralForm)}`;
}

export const REMOTE_TEXT_LIMIT = 300;

// A text that came from a remote service, cut for the status line: its first 300 characters
// followed by "…" when longer. Characters, not UTF-16 units, so no pair is split.
export function cutRemoteText(text: string, limit = REMOTE_TEXT_LIMIT): string {
  const chars = Array.from(text);
  return chars.length <= limit ? text : `${chars.slice(0, limit).join('')}…`;
}

// The toolbar's count: "No files loaded", "1 file loaded", "3 files loaded".
export function loadedCountText(count: number): string {
  return count === 0 ? 'No files loaded' : `${counted(count, 'file')} loaded`;
}

// ---- Clipboard ----

export const COPY_FAILED = "Couldn't copy to the clipboard.";

// Writes the text to the system clipboard; true when the write succeeded.
export async function copyToClipboard(text: string): Promise<boolean> {
  try {
    if (typeof navigator === 'undefined' || !navigator.clipboard?.writeText) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

// ---- Answers for an earlier load ----

// One counter per panel, and the one way every panel drops late answers: a step takes the
// current generation when it starts and applies its answer only while that generation is still
// the current one. A load that replaces what earlier answers were for takes a new generation;
// once the panel has gone away no generation is current.
export class Generation {
  private value = 0;
  private ended = false;
  next(): number {
    this.value += 1;
    return this.value;
  }
  get current(): number {
    return this.value;
  }
  isCurrent(generation: number): boolean {
    return !this.ended && generation === this.value;
  }
  // Whether the panel is still shown, whatever load its answers were for.
  get live(): boolean {
    return !this.ended;
  }
  end(): void {
    this.ended = true;
  }
}

// The panel's counter, ended when the panel goes away.
export function useGeneration(): Generation {
  const generation = useMemo(() => new Generation(), []);
  useEffect(() => () => generation.end(), []);
  return generation;
}
