// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { baseBindings, fileBindings, fpsText, scanStatus, type Bindings } from '../../src/list/bindings';
import { LineRenderer, listLines, renderedCount } from '../../src/list/renderer';
import type { FileGuesses } from '../../src/shared';
import { probe as anyProbe, release } from './fixtures';
import type { FileEntry, MediaProbe } from '../../src/contract';

const probe = (fields: Partial<MediaProbe>): MediaProbe => anyProbe({ fileSize: '1.2 MB', ...fields });

const file: FileEntry = { path: '/m/Show.S01E02.720p.mkv', name: 'Show.S01E02.720p', ext: 'mkv' };

const NONE: FileGuesses = { episode: null, movie: null, release: null };

describe('fileBindings', () => {
  const base = { name: 'Show.S01E02.720p', ext: 'mkv' };
  const cases: [string, FileGuesses, MediaProbe | undefined, Bindings][] = [
    ['nothing recognised: the base bindings only', NONE, undefined, base],
    [
      'an episode',
      { ...NONE, episode: { seriesName: 'Show', season: 1, episode: 2 } },
      undefined,
      {
        ...base,
        n: 'Show',
        'show name': 'Show',
        s00e00: 'S01E02',
        season: '1',
        'season number': '1',
        episode: '2',
        'episode number': '02',
      },
    ],
    [
      'an episode without a series name keeps the empty name',
      { ...NONE, episode: { seriesName: '', season: 10, episode: 123 } },
      undefined,
      { ...base, n: '', 'show name': '', s00e00: 'S10E123', season: '10', 'season number': '10', episode: '123', 'episode number': '123' },
    ],
    ['a movie with its year', { ...NONE, movie: { title: 'Heat', year: 1995 } }, undefined, { ...base, n: 'Heat', 'movie name': 'Heat', y: '1995', year: '1995' }],
    ['a movie with year 0 has no year', { ...NONE, movie: { title: 'Heat', year: 0 } }, undefined, { ...base, n: 'Heat', 'movie name': 'Heat' }],
    [
      'an episode guess wins over a movie guess',
      { ...NONE, episode: { seriesName: 'S', season: 1, episode: 1 }, movie: { title: 'M', year: 2000 } },
      undefined,
      { ...base, n: 'S', 'show name': 'S', s00e00: 'S01E01', season: '1', 'season number': '1', episode: '1', 'episode number': '01' },
    ],
    [
      'release tags, each under both names',
      { ...NONE, release: release({ resolution: '720p', source: 'WEB-DL', videoCodec: 'H.264', audioCodec: 'AAC', group: 'GRP' }) },
      undefined,
      {
        ...base,
        vf: '720p',
        resolution: '720p',
        source: 'WEB-DL',
        vc: 'H.264',
        'video codec': 'H.264',
        ac: 'AAC',
        'audio codec': 'AAC',
        group: 'GRP',
        'release group': 'GRP',
      },
    ],
    [
      'the probe fills in, and the name\'s tags win',
      { ...NONE, release: release({ resolution: '720p', audioCodec: '' }) },
      probe({ width: 1920, height: 1080, frameRate: 23.976, duration: '1:02:03', resolution: '1080p', videoCodec: 'H.265', audioCodec: 'FLAC', container: 'Matroska' }),
      {
        ...base,
        vf: '720p',
        resolution: '720p',
        'file size': '1.2 MB',
        width: '1920',
        height: '1080',
        fps: '23.98',
        duration: '1:02:03',
        vc: 'H.265',
        'video codec': 'H.265',
        ac: 'FLAC',
        'audio codec': 'FLAC',
      },
    ],
    [
      'an unreadable file: only its size',
      NONE,
      probe({ fileSize: '0 B', width: 0, height: 0, frameRate: 0, duration: '' }),
      { ...base, 'file size': '0 B' },
    ],
  ];
  it.each(cases)('%s', (_name, guesses, p, expected) => {
    expect(fileBindings(file, guesses, p)).toEqual(expected);
  });

  it('the base bindings are name and ext', () => {
    expect(baseBindings({ path: '/m/README', name: 'README', ext: '' })).toEqual({ name: 'README', ext: '' });
  });

  it.each([
    [23.976, '23.98'],
    [25.0, '25'],
    [29.97, '29.97'],
    [59.94005994, '59.94'],
    [0.125, '0.13'],
  ])('fps of %d is %s', (rate, text) => expect(fpsText(rate)).toBe(text));

  it.each([
    [1, 0, 0, 'Scanned 1 file locally (0 matched; no network calls).'],
    [3, 2, 1, 'Scanned 3 files locally (2 matched, 1 probed from file; no network calls).'],
  ])('status for %i files', (files, matched, probed, text) => expect(scanStatus(files, matched, probed)).toBe(text));
});

// A render function whose answers the test releases in any order.
function heldRender() {
  const pending: { expression: string; bindings: Bindings; run: number; settle: (ok: boolean, text: string) => void }[] = [];
  const render = (expression: string, bindings: Bindings, run: number) =>
    new Promise<string>((resolve, reject) => {
      pending.push({ expression, bindings, run, settle: (ok, text) => (ok ? resolve(text) : reject(text)) });
    });
  return { pending, render };
}

const files: FileEntry[] = ['a', 'b', 'c'].map((n) => ({ path: `/m/${n}.mkv`, name: n, ext: 'mkv' }));
const allBindings = new Map(files.map((f) => [f.path, baseBindings(f)]));
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('LineRenderer', () => {
  it('renders every file with its own bindings, in any answer order', async () => {
    const { pending, render } = heldRender();
    const renderer = new LineRenderer(render);
    const batch = renderer.run(files, allBindings, '{name}.{ext}');
    expect(pending.map((p) => p.bindings.name)).toEqual(['a', 'b', 'c']);
    for (const i of [2, 0, 1]) pending[i].settle(true, `${pending[i].bindings.name}.mkv`);
    expect(await batch).toEqual({ lines: new Map(files.map((f) => [f.path, `${f.name}.mkv`])), error: null });
  });

  it('a file without bindings gets an empty line and no call', async () => {
    const { pending, render } = heldRender();
    const renderer = new LineRenderer(render);
    const batch = renderer.run(files, new Map([[files[1].path, baseBindings(files[1])]]), '{name}');
    expect(pending).toHaveLength(1);
    pending[0].settle(true, 'b');
    expect((await batch)?.lines).toEqual(new Map([[files[0].path, ''], [files[1].path, 'b'], [files[2].path, '']]));
  });

  it('a failure empties its line and keeps the first failure text', async () => {
    const { pending, render } = heldRender();
    const renderer = new LineRenderer(render);
    const batch = renderer.run(files, allBindings, '{year}');
    pending[2].settle(false, 'expression yields empty value: {year} (c)');
    pending[0].settle(true, 'a');
    pending[1].settle(false, 'expression yields empty value: {year} (b)');
    const result = await batch;
    expect(result?.error).toBe('expression yields empty value: {year} (c)');
    expect(listLines(files, result!.lines)).toEqual(['a', '', '']);
  });

  it('only the newest batch is applied, whatever order the answers come in', async () => {
    const { pending, render } = heldRender();
    const renderer = new LineRenderer(render);
    const older = renderer.run(files, allBindings, '{name}');
    const newer = renderer.run(files, allBindings, '{name}!');
    // Each batch is a run of its own, which the back end tells from the older one.
    expect(pending.map((p) => p.run)).toEqual([1, 1, 1, 2, 2, 2]);
    // The newer batch answers first, the older one last.
    for (const p of pending.slice(3)) p.settle(true, `${p.bindings.name}!`);
    await flush();
    for (const p of pending.slice(0, 3)) p.settle(true, p.bindings.name);
    expect(await older).toBeNull();
    expect(listLines(files, (await newer)!.lines)).toEqual(['a!', 'b!', 'c!']);
  });

  it('an older batch that ends first is still dropped', async () => {
    const { pending, render } = heldRender();
    const renderer = new LineRenderer(render);
    const older = renderer.run(files, allBindings, '{name}');
    const newer = renderer.run(files, allBindings, '{ext}');
    for (const p of pending.slice(0, 3)) p.settle(true, 'old');
    expect(await older).toBeNull();
    for (const p of pending.slice(3)) p.settle(true, 'new');
    expect((await newer)?.error).toBeNull();
  });

  it('abandoning drops the running batch', async () => {
    const { pending, render } = heldRender();
    const renderer = new LineRenderer(render);
    const batch = renderer.run(files, allBindings, '{name}');
    renderer.abandon();
    for (const p of pending) p.settle(true, 'x');
    expect(await batch).toBeNull();
  });
});

describe('list lines', () => {
  it('one line per file in file order, empty for a file without one', () => {
    const lines = new Map([
      [files[2].path, 'C'],
      [files[0].path, 'A'],
      ['/m/gone.mkv', 'G'],
    ]);
    expect(listLines(files, lines)).toEqual(['A', '', 'C']);
  });

  it.each([
    [['a', '', 'c'], 2],
    [['  ', '\t', 'x'], 1],
    [[], 0],
  ])('%j counts %i rendered', (lines, count) => expect(renderedCount(lines)).toBe(count));
});
