// SPDX-License-Identifier: GPL-3.0-or-later
// Fetch Data: which items can be looked up, which credentials the chosen sources need, and what the
// answers make of the list (applied by id to the list as it stands when they arrive).

import { cutRemoteText, plural } from '../shared';
import { updateById, withBindings, type RenameItem } from './items';
import type {
  Bindings,
  FetchOutcome,
  FetchQuery,
  FetchResult,
  MovieFetchOutcome,
  MovieFetchQuery,
  MovieFetchResult,
  MovieSource,
  TvSource,
} from '../contract';

export interface Sources {
  tv: TvSource;
  movie: MovieSource;
}

// Whether each credential is stored; null while its read has not answered.
export interface CredentialsStored {
  tmdb: boolean | null;
  omdb: boolean | null;
}

export interface FetchPlan {
  tv: FetchQuery[];
  movies: MovieFetchQuery[];
}

const filled = (text: string | undefined): text is string => typeof text === 'string' && text !== '';

// A binding as the 32-bit integer the fetch commands take, or null when it is not one.
function int32(text: string): number | null {
  if (!/^\s*[-+]?\d+\s*$/.test(text)) return null;
  const n = Number(text);
  return n >= -2147483648 && n <= 2147483647 ? n : null;
}

export function planFetch(items: readonly RenameItem[]): FetchPlan {
  const plan: FetchPlan = { tv: [], movies: [] };
  for (const item of items) {
    const b = item.bindings;
    if (item.isSample || !b || !filled(b.n)) continue;
    if (item.mediaKind === 'tv' && filled(b.season) && filled(b.episode)) {
      const season = int32(b.season);
      const episode = int32(b.episode);
      if (season !== null && episode !== null) plan.tv.push({ id: item.id, seriesQuery: b.n, season, episode });
    } else if (item.mediaKind === 'movie') {
      const year = filled(b.y) ? int32(b.y) : null;
      plan.movies.push({ id: item.id, titleQuery: b.n, year });
    }
  }
  return plan;
}

export const NOTHING_TO_FETCH = 'Run Match first — Fetch Data needs a guessed series/episode or movie title to look up.';

// The "Add … in Settings first" message when a needed credential is known to be missing, else null.
// A credential whose read has not answered yet does not count as missing.
export function missingCredentials(plan: FetchPlan, sources: Sources, stored: CredentialsStored): string | null {
  const needs = (source: 'tmdb' | 'omdb') =>
    (plan.movies.length > 0 && sources.movie === source) || (plan.tv.length > 0 && sources.tv === source);
  const parts: string[] = [];
  if (needs('tmdb') && stored.tmdb === false) parts.push('a free TMDB API token');
  if (needs('omdb') && stored.omdb === false) parts.push('a free OMDb API key');
  return parts.length === 0 ? null : `Add ${parts.join(' and ')} in Settings first, then Fetch Data will work.`;
}

type AnyOutcome = { tv: true; outcome: FetchOutcome } | { tv: false; outcome: MovieFetchOutcome };

// A service's text as a binding value: a "/" in it would make a folder of the new name and a
// control character (C0, DEL, C1) would go into the name itself. Only a "/" the naming scheme
// writes makes folders.
export function fromService(text: string): string {
  // eslint-disable-next-line no-control-regex
  return text.replace(/\//g, '-').replace(/[\u0000-\u001f\u007f-\u009f]/g, '');
}

function mergeFetch(item: RenameItem, result: AnyOutcome): RenameItem {
  const { outcome } = result;
  if (outcome.status !== 'found') return item;
  const overlay: Bindings = {};
  if (result.tv) {
    const o = outcome as Extract<FetchOutcome, { status: 'found' }>;
    const series = fromService(o.seriesName);
    const title = fromService(o.episodeTitle);
    overlay.n = series;
    overlay.t = title;
    if (filled(o.airDate ?? undefined)) overlay.airdate = fromService(o.airDate as string);
    overlay['show name'] = series;
    overlay['episode name'] = title;
  } else {
    const o = outcome as Extract<MovieFetchOutcome, { status: 'found' }>;
    const title = fromService(o.title);
    overlay.n = title;
    const date = fromService(o.releaseDate ?? '');
    if (date !== '') {
      overlay.airdate = date;
      // A year guessed from the file name wins over the release date's.
      if (!filled(item.bindings?.y)) overlay.y = overlay.year = date.slice(0, 4);
    }
    overlay['movie name'] = title;
  }
  return withBindings(item, overlay);
}

export interface FetchCounts {
  total: number;
  found: number;
  notFound: number;
  failed: number;
}

export function applyFetch(
  items: RenameItem[],
  tv: readonly FetchResult[],
  movies: readonly MovieFetchResult[],
): RenameItem[] {
  const byId = new Map<string, AnyOutcome>();
  for (const r of movies) byId.set(r.id, { tv: false, outcome: r.outcome });
  // A TV result wins should both kinds answer for one id.
  for (const r of tv) byId.set(r.id, { tv: true, outcome: r.outcome });
  return updateById(items, byId, mergeFetch);
}

export function fetchCounts(total: number, tv: readonly FetchResult[], movies: readonly MovieFetchResult[]): FetchCounts {
  const outcomes = [...tv.map((r) => r.outcome.status), ...movies.map((r) => r.outcome.status)];
  return {
    total,
    found: outcomes.filter((s) => s === 'found').length,
    notFound: outcomes.filter((s) => s === 'notFound').length,
    failed: outcomes.filter((s) => s === 'failed').length,
  };
}

export function fetchMessage(c: FetchCounts): string {
  return (
    `Fetched real metadata for ${c.found} of ${c.total} ${plural(c.total, 'file')}` +
    (c.notFound > 0 ? `, ${c.notFound} not found` : '') +
    (c.failed > 0 ? `, ${c.failed} failed` : '') +
    '.'
  );
}

// Waits for both fetch commands, so the busy flag covers every command still running; fails with
// the TV command's failure, else the movie command's, once both have answered.
export async function bothAnswered<A, B>(tv: Promise<A>, movies: Promise<B>): Promise<[A, B]> {
  const [a, b] = await Promise.allSettled([tv, movies]);
  if (a.status === 'rejected') throw a.reason;
  if (b.status === 'rejected') throw b.reason;
  return [a.value, b.value];
}

// A failure text may carry a service's reply body: shown cut, as text.
export const fetchFailedMessage = (error: string) => `Fetch failed: ${cutRemoteText(error)}`;
