// SPDX-License-Identifier: GPL-3.0-or-later
// The bindings the List panel offers a file: its name, what the name says and what its container
// header says. Every value is a text.

import { counted, padTwo, type FileGuesses } from '../shared';
import type { FileEntry, MediaProbe } from '../contract';

export type Bindings = Record<string, string>;

export const DEFAULT_FORMAT = '{name}';

// What a file has as soon as it is loaded.
export function baseBindings(file: FileEntry): Bindings {
  return { name: file.name, ext: file.ext };
}

// 23.976 gives "23.98", 25.0 gives "25", 29.97 stays "29.97".
export function fpsText(frameRate: number): string {
  return String(Math.round(frameRate * 100) / 100);
}

function setBoth(bindings: Bindings, names: readonly string[], value: string | null | undefined) {
  if (!value) return;
  for (const name of names) bindings[name] = value;
}

// Base bindings, then the guesses, then the release tags, then the probe; a tag in the file name
// wins over the probed value.
export function fileBindings(file: FileEntry, guesses: FileGuesses, probe: MediaProbe | undefined): Bindings {
  const b = baseBindings(file);
  const { episode, movie, release } = guesses;
  if (episode) {
    const series = episode.seriesName ?? '';
    b['n'] = series;
    b['show name'] = series;
    b['s00e00'] = `S${padTwo(episode.season)}E${padTwo(episode.episode)}`;
    b['season'] = String(episode.season);
    b['season number'] = String(episode.season);
    b['episode'] = String(episode.episode);
    b['episode number'] = padTwo(episode.episode);
  } else if (movie) {
    b['n'] = movie.title;
    b['movie name'] = movie.title;
    if (movie.year) {
      b['y'] = String(movie.year);
      b['year'] = String(movie.year);
    }
  }
  setBoth(b, ['vf', 'resolution'], release?.resolution);
  setBoth(b, ['source'], release?.source);
  setBoth(b, ['vc', 'video codec'], release?.videoCodec);
  setBoth(b, ['ac', 'audio codec'], release?.audioCodec);
  setBoth(b, ['group', 'release group'], release?.group);
  if (probe) {
    if (typeof probe.fileSize === 'string') b['file size'] = probe.fileSize;
    if (probe.width) b['width'] = String(probe.width);
    if (probe.height) b['height'] = String(probe.height);
    if (probe.frameRate) b['fps'] = fpsText(probe.frameRate);
    setBoth(b, ['duration'], probe.duration);
    if (!release?.resolution) setBoth(b, ['vf', 'resolution'], probe.resolution);
    if (!release?.videoCodec) setBoth(b, ['vc', 'video codec'], probe.videoCodec);
    if (!release?.audioCodec) setBoth(b, ['ac', 'audio codec'], probe.audioCodec);
  }
  return b;
}

export function scanStatus(fileCount: number, matched: number, probed: number): string {
  return `Scanned ${counted(fileCount, 'file')} locally (${matched} matched${probed > 0 ? `, ${probed} probed from file` : ''}; no network calls).`;
}
