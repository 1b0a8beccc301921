// SPDX-License-Identifier: GPL-3.0-or-later
// What the Episodes panel computes from its state: the season that a typed text stands for, the
// lines that Copy list writes, and the messages that name a count or a season.

import { padTwo } from '../shared';
import type { EpisodeRow } from '../contract';

export const ENTER_SERIES_NAME = 'Enter a series name to search for.';
export const FIRST_NOTE = 'Search a series and season to browse its episode list.';
export const NO_EPISODES_NOTE = 'No episodes to show.';

// The season a text in the season input stands for: at least 1; an empty text, one that holds
// no number, and 0 give 1. A fractional or huge number is kept, and the bridge refuses it.
export function seasonFromText(text: string): number {
  const trimmed = text.trim();
  if (trimmed === '') return 1;
  const n = Number(trimmed);
  if (Number.isNaN(n) || n < 1) return 1;
  return n;
}

// The season after a step of -1 or +1: never below 1.
export function steppedSeason(season: number, step: number): number {
  return Math.max(1, season + step);
}

// One line per episode, "Show - 2x05 - Title", joined by line feeds (none after the last).
export function episodeLines(seriesName: string, season: number, rows: readonly EpisodeRow[]): string {
  return rows.map((row) => `${seriesName} - ${season}x${padTwo(row.episodeNumber)} - ${row.title}`).join('\n');
}

// The wording stays "episode names" for one line too.
export function copiedMessage(lines: number): string {
  return `Copied ${lines} episode names to the clipboard.`;
}

export function noEpisodesMessage(seriesName: string, season: number): string {
  return `${seriesName} — no episodes found for season ${season}.`;
}
