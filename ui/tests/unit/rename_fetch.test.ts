// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { itemFromEntry, SAMPLE_ITEMS, withBindings, type RenameItem } from '../../src/rename/items';
import {
  applyFetch,
  bothAnswered,
  fetchCounts,
  fetchFailedMessage,
  fetchMessage,
  fromService,
  missingCredentials,
  planFetch,
  type FetchPlan,
  type Sources,
} from '../../src/rename/fetch';
import { applyHashes, hashMessage } from '../../src/rename/hashes';

const real = (path: string, bindings: Record<string, string>, mediaKind: RenameItem['mediaKind']): RenameItem =>
  withBindings(itemFromEntry({ path, name: path, ext: 'mkv' }), bindings, mediaKind);

describe('rename fetch data', () => {
  it('builds queries from matched real items only', () => {
    const items = [
      ...SAMPLE_ITEMS,
      real('/tv', { n: 'Show', season: '1', episode: '2' }, 'tv'),
      real('/tv-no-episode', { n: 'Show', season: '1' }, 'tv'),
      real('/movie', { n: 'Heat', y: '1995' }, 'movie'),
      real('/movie-no-year', { n: 'Heat', y: '' }, 'movie'),
      real('/untyped', { n: 'Show', season: '1', episode: '2' }, null),
      real('/movie-no-name', { n: '' }, 'movie'),
    ];
    expect(planFetch(items)).toEqual({
      tv: [{ id: '/tv', seriesQuery: 'Show', season: 1, episode: 2 }],
      movies: [
        { id: '/movie', titleQuery: 'Heat', year: 1995 },
        { id: '/movie-no-year', titleQuery: 'Heat', year: null },
      ],
    });
  });

  const tv: FetchPlan = { tv: [{ id: 't', seriesQuery: 'S', season: 1, episode: 1 }], movies: [] };
  const movies: FetchPlan = { tv: [], movies: [{ id: 'm', titleQuery: 'M', year: null }] };
  const both: FetchPlan = { tv: tv.tv, movies: movies.movies };
  const TMDB = 'Add a free TMDB API token in Settings first, then Fetch Data will work.';
  const OMDB = 'Add a free OMDb API key in Settings first, then Fetch Data will work.';
  const BOTH = 'Add a free TMDB API token and a free OMDb API key in Settings first, then Fetch Data will work.';
  const none = { tmdb: false, omdb: false };
  const cases: [string, FetchPlan, Sources, { tmdb: boolean | null; omdb: boolean | null }, string | null][] = [
    ['tvmaze needs nothing', tv, { tv: 'tvmaze', movie: 'tmdb' }, none, null],
    ['tmdb for TV', tv, { tv: 'tmdb', movie: 'omdb' }, none, TMDB],
    ['omdb for TV', tv, { tv: 'omdb', movie: 'tmdb' }, none, OMDB],
    ['omdb for movies', movies, { tv: 'tmdb', movie: 'omdb' }, none, OMDB],
    ['both sources, both missing', both, { tv: 'tmdb', movie: 'omdb' }, none, BOTH],
    ['both sources, token stored', both, { tv: 'tmdb', movie: 'omdb' }, { tmdb: true, omdb: false }, OMDB],
    ['a read not answered yet does not count as missing', both, { tv: 'tmdb', movie: 'omdb' }, { tmdb: null, omdb: null }, null],
    ['tvmaze TV beside a tmdb movie', both, { tv: 'tvmaze', movie: 'tmdb' }, none, TMDB],
    ['everything stored', both, { tv: 'omdb', movie: 'tmdb' }, { tmdb: true, omdb: true }, null],
  ];
  it.each(cases)('credentials: %s', (_, plan, sources, stored, message) => {
    expect(missingCredentials(plan, sources, stored)).toBe(message);
  });

  it('applies found results by id; dates and guessed years follow their rules', () => {
    const items = [
      real('/tv', { n: 'show', season: '1', episode: '2', airdate: 'kept', s00e00: 'S01E02' }, 'tv'),
      real('/movie-year', { n: 'heat', y: '1995', year: '1995' }, 'movie'),
      real('/movie', { n: 'alien' }, 'movie'),
      real('/missing', { n: 'x' }, 'movie'),
    ];
    const next = applyFetch(
      items,
      [{ id: '/tv', outcome: { status: 'found', seriesName: 'Show', episodeTitle: 'Two', airDate: null } }],
      [
        { id: '/movie-year', outcome: { status: 'found', title: 'Heat', releaseDate: '1996-01-02' } },
        { id: '/movie', outcome: { status: 'found', title: 'Alien', releaseDate: '1979-05-25' } },
        { id: '/missing', outcome: { status: 'notFound' } },
        { id: '/gone', outcome: { status: 'found', title: 'Gone', releaseDate: null } },
      ],
    );
    expect(next.map((i) => i.bindings)).toEqual([
      { ...items[0].bindings, n: 'Show', t: 'Two', 'show name': 'Show', 'episode name': 'Two' },
      { ...items[1].bindings, n: 'Heat', airdate: '1996-01-02', 'movie name': 'Heat' },
      { ...items[2].bindings, n: 'Alien', airdate: '1979-05-25', y: '1979', year: '1979', 'movie name': 'Alien' },
      items[3].bindings,
    ]);
    expect(next[3]).toBe(items[3]);
  });

  it('service texts lose "/" and control characters on their way into the bindings', () => {
    const cases: [string, string][] = [
      ['Part One / Part Two', 'Part One - Part Two'],
      ['a/b/c', 'a-b-c'],
      ['Line\nfeed\r\ttab', 'Linefeedtab'],
      ['\u001b[31mred\u007f', '[31mred'],
      ['c1\u0085\u009f end', 'c1 end'],
      ['Café — ünchanged', 'Café — ünchanged'],
    ];
    for (const [text, shown] of cases) expect(fromService(text), text).toBe(shown);

    const items = [
      real('/tv', { n: 'show', season: '1', episode: '2', s00e00: 'S01E02' }, 'tv'),
      real('/movie', { n: 'film' }, 'movie'),
    ];
    const next = applyFetch(
      items,
      [{ id: '/tv', outcome: { status: 'found', seriesName: 'AC/DC\n', episodeTitle: 'One / Two', airDate: '2001/02/03' } }],
      [{ id: '/movie', outcome: { status: 'found', title: 'Face/Off\u001b', releaseDate: '1997/06/27' } }],
    );
    expect(next[0].bindings).toEqual({
      ...items[0].bindings,
      n: 'AC-DC',
      t: 'One - Two',
      airdate: '2001-02-03',
      'show name': 'AC-DC',
      'episode name': 'One - Two',
    });
    expect(next[1].bindings).toEqual({
      ...items[1].bindings,
      n: 'Face-Off',
      airdate: '1997-06-27',
      y: '1997',
      year: '1997',
      'movie name': 'Face-Off',
    });
  });

  it('counts and messages', () => {
    const c = fetchCounts(
      3,
      [{ id: 'a', outcome: { status: 'found', seriesName: 'S', episodeTitle: 'T', airDate: null } }],
      [
        { id: 'b', outcome: { status: 'notFound' } },
        { id: 'c', outcome: { status: 'failed', error: 'x' } },
      ],
    );
    expect(fetchMessage(c)).toBe('Fetched real metadata for 1 of 3 files, 1 not found, 1 failed.');
    expect(fetchMessage({ total: 1, found: 1, notFound: 0, failed: 0 })).toBe('Fetched real metadata for 1 of 1 file.');
    expect(fetchFailedMessage('e'.repeat(400))).toBe(`Fetch failed: ${'e'.repeat(300)}…`);
  });

  // Settles only once both commands have answered, so the busy flag outlasts neither of them.
  it.each([
    ['both answer', ['ok', 'A'], ['ok', 'B'], { value: ['A', 'B'] }],
    ['the TV command fails first', ['fail', 'tv down'], ['ok', 'B'], { error: 'tv down' }],
    ['the movie command fails', ['ok', 'A'], ['fail', 'movies down'], { error: 'movies down' }],
    ['both fail: the TV failure is shown', ['fail', 'tv down'], ['fail', 'movies down'], { error: 'tv down' }],
  ] as const)('both fetch answers: %s', async (_, tvAnswer, movieAnswer, expected) => {
    const held = () => {
      let settle!: (answer: readonly [string, string]) => void;
      const promise = new Promise<string>((ok, fail) => (settle = ([how, text]) => (how === 'ok' ? ok(text) : fail(text))));
      return { promise, settle };
    };
    const tvCall = held();
    const movieCall = held();
    let outcome: { value?: unknown; error?: unknown } | null = null;
    bothAnswered(tvCall.promise, movieCall.promise).then(
      (value) => (outcome = { value }),
      (error) => (outcome = { error }),
    );
    tvCall.settle(tvAnswer);
    await new Promise((r) => setTimeout(r, 0));
    expect(outcome).toBeNull();
    movieCall.settle(movieAnswer);
    await new Promise((r) => setTimeout(r, 0));
    expect(outcome).toEqual(expected);
  });

  it('hashes apply by path when complete; the message counts failures', () => {
    const items = [real('/a', {}, null), real('/b', {}, null)];
    const outcomes = [
      { path: '/a', crc32: 'ABCDEF01', md5: 'm', sha1: 's', error: null },
      { path: '/b', crc32: null, md5: null, sha1: null, error: 'Permission denied (os error 13)' },
    ];
    const next = applyHashes(items, outcomes);
    expect(next[0].bindings).toMatchObject({ crc32: 'ABCDEF01', md5: 'm', sha1: 's' });
    expect(next[1]).toBe(items[1]);
    expect(hashMessage(2, outcomes)).toBe('Hashed 1 of 2 files, 1 failed.');
    expect(hashMessage(1, outcomes.slice(0, 1))).toBe('Hashed 1 of 1 file.');
  });
});
