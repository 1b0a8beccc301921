// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { itemFromEntry, type RenameItem } from '../../src/rename/items';
import { release, probe } from './fixtures';
import {
  applyScan,
  fpsText,
  matchMessage,
  mergeScan,
  probeBindings,
  releaseBindings,
  type ScanAnswer,
} from '../../src/rename/match';

const file = (path: string, name: string, ext: string) => itemFromEntry({ path, name, ext });
const answer = (a: Partial<ScanAnswer>): ScanAnswer => ({ guess: null, release: null, probe: null, ...a });

describe('rename match merge', () => {
  it.each([
    [23.976, '23.98'],
    [25.0, '25'],
    [29.97, '29.97'],
    [59.94006, '59.94'],
    [0.125, '0.13'],
    [24.005, '24.01'],
  ])('fps %d', (rate, text) => expect(fpsText(rate)).toBe(text));

  it('a file-name tag wins over the probe; width, height, fps, duration and size come only from the probe', () => {
    const info = release({ resolution: '1080p', videoCodec: 'x265', group: 'GRP', source: '' });
    const p = probe({ width: 1920, height: 0, frameRate: 23.976, resolution: '720p', videoCodec: 'H.264', audioCodec: 'AAC', duration: '42:00', fileSize: '1.2 GB' });
    expect({ ...probeBindings(p, info), ...releaseBindings(info) }).toEqual({
      'file size': '1.2 GB',
      width: '1920',
      fps: '23.98',
      duration: '42:00',
      vf: '1080p',
      resolution: '1080p',
      vc: 'x265',
      'video codec': 'x265',
      ac: 'AAC',
      'audio codec': 'AAC',
      group: 'GRP',
      'release group': 'GRP',
    });
    // without release info the probed labels fill in
    expect(probeBindings(probe({ resolution: '720p', videoCodec: 'H.264' }), null)).toEqual({
      'file size': '0 B',
      vf: '720p',
      resolution: '720p',
      vc: 'H.264',
      'video codec': 'H.264',
    });
  });

  const show = file('/t/S01E02.mkv', 'S01E02', 'mkv');
  const cases: [string, RenameItem, ScanAnswer, Partial<RenameItem>][] = [
    [
      'a TV guess without a series name takes the stem',
      show,
      answer({ guess: { kind: 'tv', guess: { seriesName: '', season: 1, episode: 2 } } }),
      {
        mediaKind: 'tv',
        bindings: {
          name: 'S01E02',
          ext: 'mkv',
          n: 'S01E02',
          s00e00: 'S01E02',
          season: '1',
          episode: '2',
          'show name': 'S01E02',
          'season number': '1',
          'episode number': '02',
        },
      },
    ],
    [
      'release tags overlay the guess, earlier bindings stay',
      { ...show, bindings: { name: 'S01E02', ext: 'mkv', t: 'Pilot', vf: 'old' } },
      answer({ guess: { kind: 'tv', guess: { seriesName: 'Show', season: 10, episode: 120 } }, release: release({ resolution: '720p' }) }),
      {
        mediaKind: 'tv',
        bindings: {
          name: 'S01E02',
          ext: 'mkv',
          t: 'Pilot',
          vf: '720p',
          resolution: '720p',
          n: 'Show',
          s00e00: 'S10E120',
          season: '10',
          episode: '120',
          'show name': 'Show',
          'season number': '10',
          'episode number': '120',
        },
      },
    ],
    [
      'a movie with a year',
      file('/m/Heat.1995.mkv', 'Heat.1995', 'mkv'),
      answer({ guess: { kind: 'movie', guess: { title: 'Heat', year: 1995 } } }),
      { mediaKind: 'movie', bindings: { name: 'Heat.1995', ext: 'mkv', n: 'Heat', y: '1995', 'movie name': 'Heat', year: '1995' } },
    ],
    [
      'a movie without year or title',
      file('/m/x.mkv', '', 'mkv'),
      answer({ guess: { kind: 'movie', guess: { title: '', year: null } } }),
      { mediaKind: 'movie', bindings: { name: '', ext: 'mkv', n: 'x.mkv', 'movie name': 'x.mkv' } },
    ],
    [
      'earlier bindings, then the guess, then the probe, then the tags',
      { ...file('/m/Heat.1995.mkv', 'Heat.1995', 'mkv'), bindings: { name: 'Heat.1995', ext: 'mkv', width: '1', vf: 'old', vc: 'old', n: 'old' } },
      answer({
        guess: { kind: 'movie', guess: { title: 'Heat', year: 1995 } },
        probe: probe({ width: 1920, resolution: '1080p', videoCodec: 'H.264', fileSize: '1.0 GB' }),
        release: release({ videoCodec: 'x265' }),
      }),
      {
        mediaKind: 'movie',
        bindings: {
          name: 'Heat.1995',
          ext: 'mkv',
          n: 'Heat',
          y: '1995',
          'movie name': 'Heat',
          year: '1995',
          'file size': '1.0 GB',
          width: '1920',
          vf: '1080p',
          resolution: '1080p',
          vc: 'x265',
          'video codec': 'x265',
        },
      },
    ],
    [
      'no guess but tags: bindings change, the kind stays',
      { ...file('/x/a.720p.mkv', 'a.720p', 'mkv'), mediaKind: 'tv' },
      answer({ release: release({ resolution: '720p' }) }),
      { mediaKind: 'tv', bindings: { name: 'a.720p', ext: 'mkv', vf: '720p', resolution: '720p' } },
    ],
  ];
  it.each(cases)('%s', (_, item, scan, expected) => {
    expect(mergeScan(item, scan)).toEqual({ ...item, ...expected });
  });

  it('nothing at all keeps the very same item', () => {
    expect(mergeScan(show, answer({ release: release({}) }))).toBe(show);
  });

  it('answers apply by id to the list as it stands: moved keep their place, gone get nothing, new stay', () => {
    const a = file('/a.S01E01.mkv', 'a.S01E01', 'mkv');
    const b = file('/b.S01E02.mkv', 'b.S01E02', 'mkv');
    const late = file('/late.mkv', 'late', 'mkv');
    const tv = (n: string) => answer({ guess: { kind: 'tv', guess: { seriesName: n, season: 1, episode: 1 } } });
    const answers = new Map([
      ['/a.S01E01.mkv', tv('A')],
      ['/b.S01E02.mkv', tv('B')],
      ['/gone.mkv', tv('G')],
    ]);
    const result = applyScan([late, b, a], answers);
    expect(result.map((i) => [i.id, i.bindings?.n ?? null])).toEqual([
      ['/late.mkv', null],
      ['/b.S01E02.mkv', 'B'],
      ['/a.S01E01.mkv', 'A'],
    ]);
    expect(result[0]).toBe(late);
  });

  it.each([
    [{ real: 1, tv: 1, movies: 0, tagged: 0, probed: 0 }, 'Matched 1 of 1 file (1 TV, 0 movies; local only, no network calls).'],
    [{ real: 3, tv: 1, movies: 1, tagged: 2, probed: 3 }, 'Matched 2 of 3 files (1 TV, 1 movie, 2 with release tags, 3 probed from file; local only, no network calls).'],
    [{ real: 2, tv: 0, movies: 0, tagged: 2, probed: 1 }, 'No season/episode or movie title recognized in the loaded filenames.'],
  ])('match message %#', (counts, text) => expect(matchMessage(counts)).toBe(text));
});
