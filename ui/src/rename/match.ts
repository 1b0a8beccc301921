// SPDX-License-Identifier: GPL-3.0-or-later
// Match: what a scan's answers (guesses, release tags, probe) make of an item's bindings, the
// counts and the message. The scan's answers are applied by id to the list as it stands when the
// scan ends, so items loaded, moved or removed meanwhile keep those changes.

import { padTwo, plural } from '../shared';
import { updateById, withBindings, type RenameItem } from './items';
import type { Bindings, EpisodeGuess, MediaProbe, MovieGuess, ReleaseInfo } from '../contract';

export type Guess = { kind: 'tv'; guess: EpisodeGuess } | { kind: 'movie'; guess: MovieGuess } | null;

export interface ScanAnswer {
  guess: Guess;
  release: ReleaseInfo | null;
  probe: MediaProbe | null;
}

const filled = (text: string | null | undefined): text is string => typeof text === 'string' && text !== '';

export function releaseBindings(info: ReleaseInfo | null): Bindings {
  const out: Bindings = {};
  if (!info) return out;
  if (filled(info.resolution)) out.vf = out.resolution = info.resolution;
  if (filled(info.source)) out.source = info.source;
  if (filled(info.videoCodec)) out.vc = out['video codec'] = info.videoCodec;
  if (filled(info.audioCodec)) out.ac = out['audio codec'] = info.audioCodec;
  if (filled(info.group)) out.group = out['release group'] = info.group;
  return out;
}

// Two decimals, half rounding up, in shortest form: 23.976 gives "23.98", 25.0 gives "25".
export function fpsText(rate: number): string {
  return String(Math.round(rate * 100 + 1e-9) / 100);
}

// A tag in the file name wins over the probed resolution and codecs.
export function probeBindings(probe: MediaProbe | null, info: ReleaseInfo | null): Bindings {
  const out: Bindings = {};
  if (!probe) return out;
  out['file size'] = probe.fileSize;
  if (probe.width) out.width = String(probe.width);
  if (probe.height) out.height = String(probe.height);
  if (probe.frameRate) out.fps = fpsText(probe.frameRate);
  if (filled(probe.duration)) out.duration = probe.duration;
  if (filled(probe.resolution) && !filled(info?.resolution)) out.vf = out.resolution = probe.resolution;
  if (filled(probe.videoCodec) && !filled(info?.videoCodec)) out.vc = out['video codec'] = probe.videoCodec;
  if (filled(probe.audioCodec) && !filled(info?.audioCodec)) out.ac = out['audio codec'] = probe.audioCodec;
  return out;
}

// The item after its scan answers; overlaying keeps every binding that is not set again.
export function mergeScan(item: RenameItem, answer: ScanAnswer): RenameItem {
  const probe = probeBindings(answer.probe, answer.release);
  const release = releaseBindings(answer.release);
  const nameOr = (text: string) => text || item.bindings?.name || item.originalName;
  const { guess } = answer;
  if (!guess) {
    if (Object.keys(probe).length === 0 && Object.keys(release).length === 0) return item;
    return withBindings(item, { ...probe, ...release });
  }
  if (guess.kind === 'tv') {
    const { season, episode } = guess.guess;
    const n = nameOr(guess.guess.seriesName);
    const tv: Bindings = {
      n,
      s00e00: `S${padTwo(season)}E${padTwo(episode)}`,
      season: String(season),
      episode: String(episode),
      'show name': n,
      'season number': String(season),
      'episode number': padTwo(episode),
    };
    return withBindings(item, { ...tv, ...probe, ...release }, 'tv');
  }
  const t = nameOr(guess.guess.title);
  const year = guess.guess.year;
  const movie: Bindings = year === null || year === undefined ? { n: t, 'movie name': t } : { n: t, y: String(year), 'movie name': t, year: String(year) };
  return withBindings(item, { ...movie, ...probe, ...release }, 'movie');
}

export function applyScan(items: RenameItem[], answers: ReadonlyMap<string, ScanAnswer>): RenameItem[] {
  return updateById(items, answers, mergeScan);
}

export interface ScanCounts {
  real: number;
  tv: number;
  movies: number;
  tagged: number;
  probed: number;
}

export function scanCounts(answers: readonly ScanAnswer[], probes: readonly (MediaProbe | null)[]): ScanCounts {
  return {
    real: answers.length,
    tv: answers.filter((a) => a.guess?.kind === 'tv').length,
    movies: answers.filter((a) => a.guess?.kind === 'movie').length,
    tagged: answers.filter((a) => a.release !== null).length,
    probed: probes.filter((p) => p !== null && p.container !== null && p.container !== undefined).length,
  };
}

export const NO_FILES_TO_MATCH = 'Load some files first, then Match will scan their names for season/episode or movie info.';

export function matchMessage(c: ScanCounts): string {
  const recognised = c.tv + c.movies;
  if (recognised === 0) return 'No season/episode or movie title recognized in the loaded filenames.';
  return (
    `Matched ${recognised} of ${c.real} ${plural(c.real, 'file')} (${c.tv} TV, ${c.movies} ${plural(c.movies, 'movie')}` +
    (c.tagged > 0 ? `, ${c.tagged} with release tags` : '') +
    (c.probed > 0 ? `, ${c.probed} probed from file` : '') +
    '; local only, no network calls).'
  );
}
