// SPDX-License-Identifier: GPL-3.0-or-later
import { afterEach, describe, expect, it } from 'vitest';
import {
  counted,
  cutRemoteText,
  fileDisplayName,
  Generation,
  loadedCountText,
  padTwo,
  plural,
  scanFilesLocally,
  scanLocally,
} from '../../src/shared';

describe('shared page helpers', () => {
  it.each([
    [0, '00'],
    [5, '05'],
    [14, '14'],
    [123, '123'],
    [-1, '-1'],
  ])('padTwo(%i) is %s', (n, text) => expect(padTwo(n)).toBe(text));

  it.each([
    [{ name: 'Show.S01E02', ext: 'mkv' }, 'Show.S01E02.mkv'],
    [{ name: 'README', ext: '' }, 'README'],
  ])('fileDisplayName(%o) is %s', (entry, text) => expect(fileDisplayName(entry)).toBe(text));

  it.each([
    [0, 'files'],
    [1, 'file'],
    [2, 'files'],
  ])('plural of %i', (n, word) => expect(plural(n, 'file')).toBe(word));

  it('counts with an irregular plural', () => expect(counted(2, 'match', 'matches')).toBe('2 matches'));

  it.each([
    ['short', 'short'],
    ['x'.repeat(300), 'x'.repeat(300)],
    ['x'.repeat(301), `${'x'.repeat(300)}…`],
    // a character outside the basic plane counts once and is never split
    ['😀'.repeat(301), `${'😀'.repeat(300)}…`],
  ])('cuts remote text %#', (text, shown) => expect(cutRemoteText(text)).toBe(shown));

  it('only the newest generation is current', () => {
    const g = new Generation();
    const first = g.next();
    expect(g.isCurrent(first)).toBe(true);
    const second = g.next();
    expect(g.isCurrent(first)).toBe(false);
    expect(g.isCurrent(second)).toBe(true);
  });

  it('once ended, no generation is current and the panel is no longer live', () => {
    const g = new Generation();
    const taken = g.current;
    expect(g.live).toBe(true);
    g.end();
    expect(g.isCurrent(taken)).toBe(false);
    expect(g.isCurrent(g.current)).toBe(false);
    expect(g.live).toBe(false);
  });
});

describe('loadedCountText', () => {
  it.each([
    [0, 'No files loaded'],
    [1, '1 file loaded'],
    [3, '3 files loaded'],
  ])('%i', (n, text) => expect(loadedCountText(n)).toBe(text));
});

describe('scanFilesLocally', () => {
  type Call = { cmd: string; args: Record<string, unknown> };
  // A stand-in bridge: answers by command and file name, each after its own delay, so the
  // answers come back in another order than they were sent.
  function installBridge(answer: (call: Call) => { ok: unknown } | { err: string }, delay: (call: Call) => number) {
    const calls: Call[] = [];
    (globalThis as unknown as { window: unknown }).window = {
      webkit: {
        messageHandlers: {
          olvane: {
            postMessage: (text: string) => {
              const call = JSON.parse(text) as Call;
              calls.push(call);
              return new Promise((resolve) => setTimeout(() => resolve(JSON.stringify(answer(call))), delay(call)));
            },
          },
        },
      },
    };
    return calls;
  }
  afterEach(() => {
    delete (globalThis as unknown as { window?: unknown }).window;
  });

  const files = [
    { path: '/m/Show.S01E02.mkv', name: 'Show.S01E02', ext: 'mkv' },
    { path: '/m/Heat.1995.mp4', name: 'Heat.1995', ext: 'mp4' },
    { path: '/m/README', name: 'README', ext: '' },
  ];

  it('matches every answer to its file and asks for a movie only without an episode', async () => {
    const calls = installBridge(
      ({ cmd, args }) => {
        const name = args.filename as string;
        if (cmd === 'probe_media_files')
          return { ok: [{ path: '/m/Heat.1995.mp4', probe: { container: 'MP4' } }, { path: '/m/README', probe: { container: null } }] };
        if (cmd === 'guess_episode') return { ok: name.startsWith('Show') ? { seriesName: 'Show', season: 1, episode: 2 } : null };
        if (cmd === 'guess_movie') return name === 'README' ? { err: 'boom' } : { ok: { title: 'Heat', year: 1995 } };
        return { ok: name === 'Heat.1995.mp4' ? { resolution: '720p' } : null };
      },
      ({ args }) => (args.filename === 'Show.S01E02.mkv' ? 15 : 1),
    );
    const scan = await scanFilesLocally(files);
    expect(scan.guesses).toEqual([
      { episode: { seriesName: 'Show', season: 1, episode: 2 }, movie: null, release: null },
      { episode: null, movie: { title: 'Heat', year: 1995 }, release: { resolution: '720p' } },
      { episode: null, movie: null, release: null },
    ]);
    expect([...scan.probes.keys()]).toEqual(['/m/Heat.1995.mp4', '/m/README']);
    expect(calls.filter((c) => c.cmd === 'probe_media_files')).toEqual([
      { cmd: 'probe_media_files', args: { paths: files.map((f) => f.path) } },
    ]);
    expect(calls.filter((c) => c.cmd === 'guess_movie').map((c) => c.args.filename)).toEqual(['Heat.1995.mp4', 'README']);
  });

  it('guesses from the name it is given, which may differ from the one shown', async () => {
    const calls = installBridge(() => ({ ok: null }), () => 0);
    await scanLocally([{ path: '/m/Heat.1995.MP4', filename: 'Heat.1995.MP4' }]);
    expect(calls.filter((c) => c.cmd !== 'probe_media_files').map((c) => [c.cmd, c.args.filename])).toEqual([
      ['guess_release_info', 'Heat.1995.MP4'],
      ['guess_episode', 'Heat.1995.MP4'],
      ['guess_movie', 'Heat.1995.MP4'],
    ]);
  });

  it('failed commands count as nothing found', async () => {
    installBridge(() => ({ err: 'the command bridge broke' }), () => 0);
    const scan = await scanFilesLocally(files);
    expect(scan.probes.size).toBe(0);
    expect(scan.guesses).toEqual(files.map(() => ({ episode: null, movie: null, release: null })));
  });
});
