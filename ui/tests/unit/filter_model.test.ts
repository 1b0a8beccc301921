// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import {
  chipRows,
  fileMatches,
  filterRowSubtitle,
  lowerText,
  matchingFiles,
  scanRecord,
  seasonNumber,
  selectEverything,
  toggled,
  UNKNOWN,
  type FilterScanRecord,
  type FilterState,
} from '../../src/filter/model';
import type { FileGuesses } from '../../src/shared';
import { probe, release } from './fixtures';
import type { FileEntry, MediaProbe } from '../../src/contract';

const entry = (name: string, ext: string): FileEntry => ({ path: `/m/${ext ? `${name}.${ext}` : name}`, name, ext });

const NO_GUESS: FileGuesses = { episode: null, movie: null, release: null };

describe('scanRecord', () => {
  const cases: [string, FileGuesses, MediaProbe | undefined, Partial<FilterScanRecord>][] = [
    [
      'an episode guess makes a TV record',
      { episode: { seriesName: 'Show', season: 2, episode: 5 }, movie: null, release: null },
      undefined,
      { kind: 'tv', seriesName: 'Show', season: 2, episode: 5, resolution: null, videoCodec: null, probed: false },
    ],
    [
      'a movie guess makes a movie record',
      { episode: null, movie: { title: 'Heat', year: 1995 }, release: null },
      undefined,
      { kind: 'movie', movieName: 'Heat', year: 1995 },
    ],
    ['neither is unmatched', NO_GUESS, undefined, { kind: 'unmatched' }],
    [
      'the name\'s tags win over the probe',
      { ...NO_GUESS, release: release({ resolution: '720p', videoCodec: 'H.265' }) },
      probe({ resolution: '1080p', videoCodec: 'H.264', container: 'MP4' }),
      { resolution: '720p', videoCodec: 'H.265', probed: true },
    ],
    [
      'the probe fills what the name lacks',
      { ...NO_GUESS, release: release({ source: 'WEB-DL' }) },
      probe({ resolution: '1080p', videoCodec: 'VP9', container: 'Matroska' }),
      { resolution: '1080p', videoCodec: 'VP9', probed: true },
    ],
    [
      'a probe without a container is not probed',
      NO_GUESS,
      probe({ fileSize: '12 B' }),
      { resolution: null, videoCodec: null, probed: false },
    ],
  ];
  it.each(cases)('%s', (_name, guesses, p, expected) => {
    expect(scanRecord(guesses, p)).toMatchObject(expected);
  });
});

const tv = (season: number, episode: number, seriesName = '', resolution: string | null = null): FilterScanRecord => ({
  ...scanRecord({ episode: { seriesName, season, episode }, movie: null, release: null }, undefined),
  resolution,
});
const movie = (title: string, year: number | null, resolution: string | null = null): FilterScanRecord => ({
  ...scanRecord({ episode: null, movie: { title, year }, release: null }, undefined),
  resolution,
});
const unmatched = (resolution: string | null = null, videoCodec: string | null = null): FilterScanRecord => ({
  ...scanRecord(NO_GUESS, undefined),
  resolution,
  videoCodec,
});

describe('filterRowSubtitle', () => {
  it.each([
    [tv(1, 5, '', '720p'), 'S01E05 · 720p'],
    [tv(12, 123, 'Show'), 'Show · S12E123'],
    [movie('Heat', null), 'Heat'],
    [movie('Heat', 0), 'Heat'],
    [movie('Heat', 1995, '2160p'), 'Heat (1995) · 2160p'],
    [unmatched('1080p'), 'Unmatched · 1080p'],
    [unmatched(), 'Unmatched'],
  ])('%# %s', (record, subtitle) => expect(filterRowSubtitle(record)).toBe(subtitle));
});

describe('chip rows', () => {
  it('extensions sort by code unit, the empty one first', () => {
    const files = [entry('a', 'mkv'), entry('b.MKV', 'mp4'), entry('README', '')];
    expect(chipRows(files, new Map()).extensions).toEqual([
      { value: '', label: '(none)' },
      { value: 'mkv', label: 'MKV' },
      { value: 'mp4', label: 'MP4' },
    ]);
  });

  it('resolutions sort as text with Unknown first; kinds keep their order', () => {
    const records = [tv(1, 1, '', 'SD'), movie('M', null, '720p'), tv(1, 2, '', '1080p'), unmatched(), unmatched('480p'), tv(1, 3, '', '2160p'), unmatched('576p')];
    const files = records.map((_, i) => entry(`f${i}`, 'mkv'));
    const map = new Map(files.map((f, i) => [f.path, records[i]]));
    const rows = chipRows(files, map);
    expect(rows.resolutions.map((c) => c.label)).toEqual(['Unknown', '1080p', '2160p', '480p', '576p', '720p', 'SD']);
    expect(rows.kinds.map((c) => c.label)).toEqual(['TV', 'Movies', 'Unmatched']);
    expect(rows.videoCodecs).toEqual([]);
  });

  it('no resolution or codec anywhere shows neither row, yet everything passes', () => {
    const files = [entry('a', 'mkv'), entry('b', 'mp4')];
    const map = new Map([
      [files[0].path, unmatched()],
      [files[1].path, movie('B', 2001)],
    ]);
    const rows = chipRows(files, map);
    expect([rows.resolutions, rows.videoCodecs]).toEqual([[], []]);
    const all = selectEverything(files, map);
    expect([...all.resolutions]).toEqual([UNKNOWN]);
    expect(matchingFiles(files, map, { ...all, name: '', season: '' })).toEqual(files);
  });

  it('a toggle adds an absent value and removes a present one', () => {
    expect([...toggled(new Set(['a']), 'b')]).toEqual(['a', 'b']);
    expect([...toggled(new Set(['a', 'b']), 'a')]).toEqual(['b']);
  });
});

describe('the filter rules', () => {
  // One file of each kind, with the values each rule looks at.
  const files = {
    tvS1: entry('Show.S01E01.720p', 'mkv'),
    tvS2: entry('Show.S02E03', 'mkv'),
    movie: entry("Movie (Director's Cut)", 'mp4'),
    other: entry('README', ''),
  };
  const records = new Map<string, FilterScanRecord>([
    [files.tvS1.path, { ...tv(1, 1, 'Show', '720p'), videoCodec: 'H.264' }],
    [files.tvS2.path, tv(2, 3, 'Show')],
    [files.movie.path, { ...movie('Movie', null, '1080p'), videoCodec: 'H.265' }],
    [files.other.path, unmatched()],
  ]);
  const all = Object.values(files);
  const everything: FilterState = { ...selectEverything(all, records), name: '', season: '' };
  const without = (key: 'extensions' | 'kinds' | 'resolutions' | 'videoCodecs', value: string) => ({
    [key]: toggled(everything[key], value),
  });

  const cases: [string, Partial<FilterState>, FileEntry[]][] = [
    ['everything selected passes every file', {}, all],
    ['extension', without('extensions', 'mkv'), [files.movie, files.other]],
    ['the empty extension', without('extensions', ''), [files.tvS1, files.tvS2, files.movie]],
    ['kind', without('kinds', 'movie'), [files.tvS1, files.tvS2, files.other]],
    ['resolution', without('resolutions', '720p'), [files.tvS2, files.movie, files.other]],
    ['unknown resolution', without('resolutions', UNKNOWN), [files.tvS1, files.movie]],
    ['video codec', without('videoCodecs', 'H.265'), [files.tvS1, files.tvS2, files.other]],
    ['unknown video codec', without('videoCodecs', UNKNOWN), [files.tvS1, files.movie]],
    ['an empty row fails every file', { extensions: new Set() }, []],
    ['name, trimmed and without case', { name: '  show.s02 ' }, [files.tvS2]],
    ['a blank name filters nothing', { name: ' \t' }, all],
    ['the name is a plain substring', { name: "director's cut" }, [files.movie]],
    ['season', { season: '2' }, [files.tvS2]],
    ['season with a leading zero', { season: ' 02 ' }, [files.tvS2]],
    ['a blank season filters nothing', { season: '  ' }, all],
    ['a season in exponent form', { season: '2e0' }, [files.tvS2]],
    ['a season that is no whole number', { season: '1.5' }, []],
    ['a season no file has', { season: '9' }, []],
    ['the season counts only with TV selected', { season: '2', ...without('kinds', 'tv') }, [files.movie, files.other]],
    ['combined: AND across rows', { name: 'show', ...without('resolutions', UNKNOWN) }, [files.tvS1]],
    ['combined: season and extension', { season: '1', ...without('extensions', 'mkv') }, []],
  ];
  it.each(cases)('%s', (_name, change, expected) => {
    const state = { ...everything, ...change };
    expect(matchingFiles(all, records, state)).toEqual(expected);
    expect(all.filter((f) => fileMatches(f, records.get(f.path), state))).toEqual(expected);
  });

  it('a file without a record never matches', () => {
    expect(fileMatches(files.tvS1, undefined, everything)).toBe(false);
  });

  it('Director\'s CUT with blanks around the name', () => {
    const a = entry('Movie.2010.Directors.Cut', 'mkv');
    const b = entry("movie (director's cut)", 'mkv');
    const map = new Map([
      [a.path, movie('Movie', 2010)],
      [b.path, movie('movie', null)],
    ]);
    const state = { ...selectEverything([a, b], map), name: " Director's CUT ", season: '' };
    expect(matchingFiles([a, b], map, state)).toEqual([b]);
  });
});

describe('Unicode lower-casing of the name filter', () => {
  it.each([
    ['ÉTÉ', 'été'],
    ['STRASSE', 'strasse'],
    ['İstanbul', 'i̇stanbul'],
    // each capital sigma alike, wherever it stands
    ['ΟΔΟΣ', 'οδοσ'],
    ['ΟΔΟΣΑ', 'οδοσα'],
  ])('%s', (text, lowered) => expect(lowerText(text)).toBe(lowered));

  const cases: [string, string, boolean][] = [
    ['Été.Indien.mkv', 'ÉTÉ', true],
    ['ΟΔΟΣΑ.mkv', 'ΟΔΟΣ', true],
    ['ΟΔΟΣ.mkv', 'οδοσ', true],
    ['İstanbul.mkv', 'istanbul', false], // İ lowers to i + combining dot
    ['İstanbul.mkv', 'İST', true],
    ['Straße.mkv', 'STRASSE', false], // no case folding: ß stays ß
  ];
  it.each(cases)('%s contains %s: %s', (name, needle, expected) => {
    const file = entry(name.replace(/\.mkv$/, ''), 'mkv');
    const state: FilterState = {
      extensions: new Set(['mkv']),
      kinds: new Set(['unmatched']),
      resolutions: new Set([UNKNOWN]),
      videoCodecs: new Set([UNKNOWN]),
      name: needle,
      season: '',
    };
    expect(fileMatches(file, unmatched(), state)).toBe(expected);
  });
});

describe('seasonNumber', () => {
  it.each([
    ['2', 2],
    [' 2 ', 2],
    ['02', 2],
    ['2.0', 2],
    ['2.5', null],
    ['abc', null],
    ['', null],
    ['1e1', 10],
    ['2E0', 2],
    ['15e-1', null],
    ['1e400', null],
    ['0x2', null],
  ])('%j', (text, n) => expect(seasonNumber(text)).toBe(n));
});
