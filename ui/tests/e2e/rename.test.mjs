// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, openPage, pending, release, screenshot, sharedBrowser } from './harness.mjs';

const shared = sharedBrowser();

// A stand-in for the naming engine: braced names are looked up, anything else is copied; an
// unbalanced brace or an empty result fails as the real command does.
function respond(cmd, args) {
  if (cmd !== 'render_expression') return undefined;
  const expr = args.expression;
  let out = '';
  for (let i = 0; i < expr.length; ) {
    if (expr[i] === '}') return JSON.stringify({ err: `syntax error in expression \`${expr}\`: unexpected }` });
    if (expr[i] !== '{') {
      out += expr[i++];
      continue;
    }
    const end = expr.indexOf('}', i);
    if (end < 0) return JSON.stringify({ err: `syntax error in expression \`${expr}\`: unclosed {` });
    out += args.bindings[expr.slice(i + 1, end)] ?? '';
    i = end + 1;
  }
  if (out === '') return JSON.stringify({ err: `expression yields empty value: ${expr}` });
  return JSON.stringify({ ok: out });
}

const ok = (value) => JSON.stringify({ ok: value });
const entry = (path) => {
  const base = path.slice(path.lastIndexOf('/') + 1);
  const dot = base.lastIndexOf('.');
  return dot > 0 ? { path, name: base.slice(0, dot), ext: base.slice(dot + 1).toLowerCase() } : { path, name: base, ext: '' };
};
const files = (...paths) => ok(paths.map(entry));

const base = {
  get_last_naming_scheme: ok(null),
  get_last_movie_naming_scheme: ok(null),
  save_last_naming_scheme: ok(null),
  save_last_movie_naming_scheme: ok(null),
  get_tmdb_token: ok(null),
  get_omdb_api_key: ok(null),
  get_tv_metadata_source: ok('tmdb'),
  get_movie_metadata_source: ok('tmdb'),
};

const open = (options = {}) =>
  openPage(shared.browser, shared.served.url, { respond, ...options, answers: { ...base, ...(options.answers ?? {}) } });

const rows = (page, card) =>
  page.$$eval(`[data-card="${card}"] .list-row`, (els) =>
    els.map((r) => {
      const badge = r.querySelector('.list-row-badge');
      let text = r.querySelector('.list-row-text').textContent;
      if (badge) text += ` [${badge.textContent}]`;
      if (r.classList.contains('selected')) text = `> ${text}`;
      if (r.classList.contains('muted')) text += ' (muted)';
      return text;
    }),
  );
const statusText = (page) => page.evaluate(() => document.querySelector('.status-bar')?.textContent ?? null);
const waitStatus = (page, text) =>
  page.waitForFunction((t) => document.querySelector('.status-bar')?.textContent === t, text);
const cmds = async (page, name) => (await calls(page)).filter((c) => c.cmd === name);
const loadFiles = async (page) => {
  await page.click('[data-card="original"] .load-menu .list-icon-button');
  await page.click('.load-menu-popup button:has-text("Select Files…")');
};
// Polls until `read` answers `expected` (answers settle asynchronously), else fails with the last.
async function eventually(read, expected, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    const got = await read();
    try {
      assert.deepEqual(got, expected);
      return;
    } catch (e) {
      if (Date.now() > end) throw e;
    }
    await new Promise((r) => setTimeout(r, 25));
  }
}

describe('rename panel: list', () => {
  test('starts with the samples and their previews', async () => {
    const page = await open();
    await page.waitForFunction(() => !document.querySelector('[data-card="new"]').textContent.includes('…'));
    assert.deepEqual(await rows(page, 'original'), [
      '> Breaking.Bad.S05E14.720p.HDTV.x264-KILLERS.mkv [mkv]',
      'Breaking.Bad.S05E15.720p.HDTV.x264-KILLERS.mkv [mkv]',
      'The.Office.US.S03E01.DVDRip.XviD-SAiNTS.avi [avi]',
      'random_video_file.mp4 [mp4] (muted)',
    ]);
    assert.deepEqual(await rows(page, 'new'), [
      '> Breaking Bad - 5x14 - Ozymandias [mkv]',
      'Breaking Bad - 5x15 - Granite State [mkv]',
      'The Office (US) - 3x01 - Gay Witch Hunt [avi]',
      'No data [mp4] (muted)',
    ]);
    // one render per item with bindings
    assert.equal((await cmds(page, 'render_expression')).length, 3);
    assert.deepEqual(
      await page.$$eval('[data-card="original"] .list-button-row .list-icon-button', (b) => b.map((x) => x.title)),
      ['Align Down', 'Align Up', 'Load Files', 'Exclude Selected', 'Clear', 'History', 'Presets'],
    );
    assert.deepEqual(
      await page.$$eval('[data-card="new"] .list-button-row .list-icon-button', (b) => b.map((x) => x.title)),
      [
        'Align Down',
        'Align Up',
        'Load Files',
        'Fetch Data (Match already runs this automatically - use this to re-fetch)',
        'Hash Files (computes real CRC32/MD5/SHA-1 for {crc32}/{md5}/{sha1} - reads the whole file, can be slow)',
        'Fetch Data Settings',
        'Naming Scheme',
      ],
    );
    await screenshot(page, 'rename-start');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('arrivals: samples leave, duplicates are dropped, the first new item is selected', async () => {
    const page = await open({ hold: ['pick_files', 'pick_folder'] });
    await loadFiles(page);
    await release(page, 'pick_files', files('/m/b.mkv', '/m/A.MKV'));
    await page.waitForFunction(() => document.querySelectorAll('[data-card="original"] .list-row').length === 2);
    // the real name shows, not one rebuilt from the lower-cased extension
    assert.deepEqual(await rows(page, 'original'), ['> b.mkv [mkv]', 'A.MKV [mkv]']);
    // the TV scheme stepped to "{name}"
    await eventually(() => rows(page, 'new'), ['> b [mkv]', 'A [mkv]']);

    await page.click('[data-card="new"] .list-row:nth-child(2)');
    await page.click('[data-card="new"] .load-menu .list-icon-button');
    await page.click('.load-menu-popup button:has-text("Select Folder…")');
    await release(page, 'pick_folder', files('/m/A.MKV', '/m/c', '/m/b.mkv', '/m/d.e.f'));
    await page.waitForFunction(() => document.querySelectorAll('[data-card="original"] .list-row').length === 4);
    assert.deepEqual(await rows(page, 'original'), ['b.mkv [mkv]', 'A.MKV [mkv]', '> c', 'd.e.f [f]']);

    // nothing new: list and selection stay; a cancelled picker changes nothing
    for (const answer of [files('/m/c'), ok([])]) {
      await loadFiles(page);
      await release(page, 'pick_files', answer);
      await page.waitForFunction(() => window.__bridge.pending.length === 0);
      assert.deepEqual(await rows(page, 'original'), ['b.mkv [mkv]', 'A.MKV [mkv]', '> c', 'd.e.f [f]']);
    }
    assert.equal(await statusText(page), null);

    // a failed picker says so and keeps the list
    await loadFiles(page);
    await release(page, 'pick_files', JSON.stringify({ err: 'no display' }));
    await waitStatus(page, "Couldn't open the file picker: no display");
    await page.close();
  });

  test('a drop anywhere loads through expand_dropped_paths', async () => {
    const page = await open({ answers: { expand_dropped_paths: files('/d/x.avi') } });
    await page.waitForTimeout(100); // the drop subscription loads on demand
    await page.evaluate(() => {
      for (const type of ['enter', 'over', 'drop'])
        window.dispatchEvent(new CustomEvent('olvane-drag-drop', { detail: { type, paths: ['/d'], position: { x: 1, y: 1 } } }));
    });
    await page.waitForFunction(() => document.querySelectorAll('[data-card="original"] .list-row').length === 1);
    assert.deepEqual(await cmds(page, 'expand_dropped_paths'), [{ cmd: 'expand_dropped_paths', args: { paths: ['/d'] } }]);
    assert.deepEqual(await rows(page, 'original'), ['> x.avi [avi]']);
    await page.close();
  });

  test('align, exclude and clear', async () => {
    const page = await open({ answers: { pick_files: files('/a.mkv', '/b.mkv', '/c.mkv') } });
    await loadFiles(page);
    await page.waitForFunction(() => document.querySelectorAll('[data-card="original"] .list-row').length === 3);
    const original = () => rows(page, 'original');
    await page.click('[data-card="original"] [title="Align Up"]'); // at the top: nothing
    assert.deepEqual(await original(), ['> a.mkv [mkv]', 'b.mkv [mkv]', 'c.mkv [mkv]']);
    await page.click('[data-card="new"] [title="Align Down"]');
    assert.deepEqual(await original(), ['b.mkv [mkv]', '> a.mkv [mkv]', 'c.mkv [mkv]']);
    await page.click('[data-card="original"] [title="Exclude Selected"]');
    assert.deepEqual(await original(), ['b.mkv [mkv]', '> c.mkv [mkv]']);
    await page.click('[data-card="original"] [title="Exclude Selected"]');
    assert.deepEqual(await original(), ['> b.mkv [mkv]']);
    await page.click('[data-card="original"] [title="Exclude Selected"]');
    assert.deepEqual(await original(), []);
    assert.equal(await page.textContent('[data-card="original"] .list-empty-hint'), 'Drop files or folders here, or click Load');
    assert.equal(await page.textContent('[data-card="new"] .list-empty-hint'), 'Naming-scheme preview appears here');
    await page.click('[data-card="original"] [title="Align Up"]');
    assert.equal(await statusText(page), 'Select a file first, then Align Up/Down moves it within the list.');
    await page.click('[data-card="original"] [title="Exclude Selected"]');
    assert.equal(await statusText(page), 'Select a file first, then Exclude Selected removes it from the list.');
    await page.close();
  });
});

const probe = (extra = {}) => ({
  width: null,
  height: null,
  frameRate: null,
  videoCodec: null,
  audioCodec: null,
  container: null,
  resolution: null,
  duration: null,
  fileSize: '0 B',
  ...extra,
});

describe('rename panel: match and fetch', () => {
  test('match answers in any order; items loaded or removed meanwhile keep those changes', async () => {
    const page = await open({
      answers: {
        pick_files: files('/tv/Show.S01E02.720p.mkv', '/tv/Film.2001.avi', '/tv/other.txt'),
        get_tv_metadata_source: ok('tvmaze'),
        get_tmdb_token: ok('stored'),
        guess_release_info: ok(null),
      },
      hold: ['guess_episode', 'guess_movie', 'probe_media_files', 'fetch_metadata', 'fetch_movie_metadata'],
    });
    await loadFiles(page);
    await page.waitForFunction(() => document.querySelectorAll('[data-card="original"] .list-row').length === 3);
    await page.click('.rename-actions .action-button:has-text("Match")');
    assert.equal(await page.textContent('.rename-actions .action-button'), 'Matching…');
    assert.ok(await page.isDisabled('[title^="Fetch Data (Match"]'));
    assert.ok(await page.isDisabled('[title^="Hash Files"]'));
    await page.waitForFunction(() => window.__bridge.pending.length === 4);

    // meanwhile: the third file is removed, the first moved down, another file loaded
    await page.click('[data-card="original"] .list-row:nth-child(3)');
    await page.click('[data-card="original"] [title="Exclude Selected"]');
    await page.click('[data-card="original"] .list-row:nth-child(1)');
    await page.click('[data-card="original"] [title="Align Down"]');
    await page.evaluate(() => (window.__bridge.answers.pick_files = JSON.stringify({ ok: [{ path: '/tv/late.S02E03.mkv', name: 'late.S02E03', ext: 'mkv' }] })));
    await loadFiles(page);
    await page.waitForFunction(() => document.querySelectorAll('[data-card="original"] .list-row').length === 3);

    await release(page, 'guess_episode', ok(null), { filename: 'other.txt' });
    await release(page, 'guess_episode', ok(null), { filename: 'Film.2001.avi' });
    await release(page, 'guess_episode', ok({ seriesName: 'Show', season: 1, episode: 2 }), { filename: 'Show.S01E02.720p.mkv' });
    await page.waitForFunction(() => window.__bridge.pending.filter((p) => p.cmd === 'guess_movie').length === 2);
    await release(page, 'guess_movie', ok({ title: 'Film', year: 2001 }), { filename: 'Film.2001.avi' });
    await release(page, 'guess_movie', ok(null), { filename: 'other.txt' });
    await release(
      page,
      'probe_media_files',
      ok([
        { path: '/tv/Show.S01E02.720p.mkv', probe: probe({ container: 'Matroska', width: 1280, height: 720, frameRate: 23.976, resolution: '720p', fileSize: '1.0 KB' }) },
        { path: '/tv/Film.2001.avi', probe: probe() },
        { path: '/tv/other.txt', probe: probe() },
      ]),
    );
    await waitStatus(page, 'Matched 2 of 3 files (1 TV, 1 movie, 1 probed from file; local only, no network calls).');
    await page.waitForFunction(() => window.__bridge.pending.length === 2);
    assert.deepEqual(
      (await pending(page)).map((p) => [p.cmd, p.args]),
      [
        ['fetch_metadata', { items: [{ id: '/tv/Show.S01E02.720p.mkv', seriesQuery: 'Show', season: 1, episode: 2 }] }],
        ['fetch_movie_metadata', { items: [{ id: '/tv/Film.2001.avi', titleQuery: 'Film', year: 2001 }] }],
      ],
    );
    await eventually(() => rows(page, 'new'), ['Film (2001) [avi]', 'Show - 1x02 [mkv]', '>  - x [mkv]']);

    await release(page, 'fetch_movie_metadata', ok([{ id: '/tv/Film.2001.avi', outcome: { status: 'found', title: 'The Film', releaseDate: '1999-05-04' } }]));
    await release(page, 'fetch_metadata', ok([{ id: '/tv/Show.S01E02.720p.mkv', outcome: { status: 'found', seriesName: 'The Show', episodeTitle: 'Pilot', airDate: null } }]));
    await waitStatus(page, 'Fetched real metadata for 2 of 2 files.');
    // the TV scheme took its last first-start step; the guessed year stays
    await eventually(() => rows(page, 'new'), ['The Film (2001) [avi]', 'The Show - 1x02 - Pilot [mkv]', '> ' + ' - x -  [mkv]']);
    assert.equal(await page.textContent('.rename-actions .action-button'), 'Match');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('missing credentials: the message names both; the button opens the settings, Match does not', async () => {
    const page = await open({
      answers: {
        pick_files: files('/x/Show.S01E02.mkv', '/x/Film.2001.avi'),
        get_movie_metadata_source: ok('omdb'),
        guess_release_info: ok(null),
        probe_media_files: ok([]),
      },
      respond: (cmd, args) => {
        if (cmd === 'guess_episode') return JSON.stringify({ ok: args.filename.startsWith('Show') ? { seriesName: 'Show', season: 1, episode: 2 } : null });
        if (cmd === 'guess_movie') return JSON.stringify({ ok: { title: 'Film', year: 2001 } });
        if (cmd === 'render_expression') return JSON.stringify({ ok: 'x' });
        return undefined;
      },
    });
    await loadFiles(page);
    await page.waitForFunction(() => document.querySelectorAll('[data-card="original"] .list-row').length === 2);
    await page.click('.rename-actions .action-button:has-text("Match")');
    const missing = 'Add a free TMDB API token and a free OMDb API key in Settings first, then Fetch Data will work.';
    await waitStatus(page, missing);
    assert.equal(await page.getAttribute('.rename-panel', 'data-dialog'), '');
    await page.waitForFunction(() => !document.querySelector('.rename-actions .action-button').disabled);
    await page.click('[title^="Fetch Data (Match"]');
    await waitStatus(page, missing);
    assert.equal(await page.getAttribute('.rename-panel', 'data-dialog'), 'fetchSettings');
    assert.deepEqual(await cmds(page, 'fetch_metadata'), []);
    assert.deepEqual(await cmds(page, 'fetch_movie_metadata'), []);
    await page.close();
  });
});

describe('rename panel: naming scheme editor', () => {
  test('chips insert at the caret of the active scheme; the other scheme stays', async () => {
    const page = await open();
    await page.click('[title="Naming Scheme"]');
    await page.click('.action-segmented-option:has-text("Movies")');
    assert.equal(await page.inputValue('#expression'), '{movie name} ({year})');
    assert.equal(await page.textContent('.format-editor label[for="expression"]'), 'Movie naming scheme');
    await page.evaluate(() => document.querySelector('#expression').setSelectionRange(12, 12));
    await page.click('.format-field-chip:has-text("{year}")');
    assert.equal(await page.inputValue('#expression'), '{movie name}{year} ({year})');
    await page.waitForFunction(() => document.activeElement?.id === 'expression' && document.activeElement.selectionStart === 18);
    // a selection is replaced
    await page.evaluate(() => document.querySelector('#expression').setSelectionRange(0, 12));
    await page.click('.format-field-chip:has-text("{n}")');
    assert.equal(await page.inputValue('#expression'), '{n}{year} ({year})');
    await page.click('.action-segmented-option:has-text("TV Shows")');
    assert.equal(await page.inputValue('#expression'), '{show name} - {season number}x{episode number} - {episode name}');
    await page.close();
  });

  test('a failing scheme shows its error and keeps the previews; fixing it replaces them', async () => {
    const page = await open();
    await page.waitForFunction(() => !document.querySelector('[data-card="new"]').textContent.includes('…'));
    await page.click('[title="Naming Scheme"]');
    await page.fill('#expression', '{show name');
    await page.waitForSelector('.format-error');
    assert.equal(await page.textContent('.format-error'), 'syntax error in expression `{show name`: unclosed {');
    assert.equal((await rows(page, 'new'))[0], '> Breaking Bad - 5x14 - Ozymandias [mkv]');
    await page.fill('#expression', '{show name}/{s00e00}');
    await page.waitForFunction(() => !document.querySelector('.format-error'));
    assert.deepEqual(await rows(page, 'new'), [
      '> Breaking Bad/S05E14 [mkv]',
      'Breaking Bad/S05E15 [mkv]',
      'The Office (US)/S03E01 [avi]',
      'No data [mp4] (muted)',
    ]);
    // stored 600 ms after the last edit
    await page.waitForFunction(() => window.__bridge.calls.some((c) => c.cmd === 'save_last_naming_scheme' && c.args.expression === '{show name}/{s00e00}'));
    await page.close();
  });
});

// Guesses by file name for the flows below: "Show…S01E02…" is an episode, "Film…2001…" a movie,
// anything else nothing; no release tags, no probe.
function guessing(cmd, args) {
  const name = args.filename ?? '';
  if (cmd === 'guess_episode') return JSON.stringify({ ok: name.startsWith('Show') ? { seriesName: 'Show', season: 1, episode: 2 } : null });
  if (cmd === 'guess_movie') return JSON.stringify({ ok: name.startsWith('Film') ? { title: 'Film', year: 2001 } : null });
  if (cmd === 'guess_release_info') return JSON.stringify({ ok: null });
  if (cmd === 'probe_media_files') return JSON.stringify({ ok: [] });
  return respond(cmd, args);
}
// `respond` runs inside the page, where the stand-in engine it calls must be defined too.
const guessingSource = `(cmd, args) => { const respond = ${respond}; return (${guessing})(cmd, args); }`;
const openGuessing = (options = {}) => open({ ...options, respond: { toString: () => guessingSource } });
// Runs `body` with the page's timers moving only when the test moves the clock on. The clock
// belongs to the browser context that the pages of this file share, so it runs on afterwards.
async function withStoppedClock(page, body) {
  await page.clock.install();
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  try {
    await body();
  } finally {
    await page.clock.resume();
  }
}

describe('rename panel: messages and their timers', () => {
  test('with only the samples nothing is sent; each notice goes on its own timer', async () => {
    const page = await openGuessing({ answers: { pick_files: files('/m/notes') } });
    await page.waitForFunction(() => !document.querySelector('[data-card="new"]').textContent.includes('…'));
    await withStoppedClock(page, async () => {
      const cases = [
        ['.rename-actions .action-button:has-text("Match")', 'Load some files first, then Match will scan their names for season/episode or movie info.', 3200],
        ['[title^="Fetch Data (Match"]', 'Run Match first — Fetch Data needs a guessed series/episode or movie title to look up.', 4000],
        ['[title^="Hash Files"]', 'Load some files first, then Hash Files will compute their CRC32/MD5/SHA-1 checksums.', 3200],
      ];
      for (const [button, text, ms] of cases) {
        await page.click(button);
        assert.equal(await statusText(page), text);
        await page.clock.runFor(ms - 10);
        assert.equal(await statusText(page), text, `${text} stays until ${ms} ms`);
        await page.clock.runFor(20);
        assert.equal(await statusText(page), null, `${text} goes after ${ms} ms`);
      }
      const sent = (await calls(page)).map((c) => c.cmd);
      for (const cmd of ['probe_media_files', 'guess_episode', 'guess_movie', 'guess_release_info', 'fetch_metadata', 'fetch_movie_metadata', 'compute_naming_hashes'])
        assert.ok(!sent.includes(cmd), `${cmd} was sent`);

      // Align with nothing selected, twice two seconds apart: the notice stays 3.2 s after the second.
      await page.click('[data-card="original"] [title="Clear"]');
      await page.click('[data-card="original"] [title="Align Up"]');
      await page.clock.runFor(2000);
      await page.click('[data-card="new"] [title="Align Down"]');
      await page.clock.runFor(3100);
      assert.equal(await statusText(page), 'Select a file first, then Align Up/Down moves it within the list.');
      await page.clock.runFor(200);
      assert.equal(await statusText(page), null);

      // A Match with nothing to fetch clears its message 4 s after it ended.
      await loadFiles(page);
      await page.waitForFunction(() => document.querySelectorAll('[data-card="original"] .list-row').length === 1);
      await page.click('.rename-actions .action-button:has-text("Match")');
      await waitStatus(page, 'No season/episode or movie title recognized in the loaded filenames.');
      await page.waitForFunction(() => !document.querySelector('.rename-actions .action-button').disabled);
      await page.clock.runFor(3900);
      assert.equal(await statusText(page), 'No season/episode or movie title recognized in the loaded filenames.');
      await page.clock.runFor(200);
      assert.equal(await statusText(page), null);
    });
    await page.close();
  });
});

describe('rename panel: a page loaded again', () => {
  test('after its process ended the status line says why, until another message, and once only', async () => {
    const notice = "The window's page stopped unexpectedly and was loaded again.";
    const page = await open({ search: '?reloaded' });
    await waitStatus(page, notice);
    await withStoppedClock(page, async () => {
      await page.clock.runFor(60000);
      assert.equal(await statusText(page), notice);
      await page.click('.rename-actions .action-button:has-text("Match")');
      assert.equal(await statusText(page), 'Load some files first, then Match will scan their names for season/episode or movie info.');
    });
    await page.click('.sidebar [data-tab="episodes"]');
    await page.click('.sidebar [data-tab="rename"]');
    await page.waitForSelector('.rename-panel .list-card');
    assert.equal(await statusText(page), null);
    assert.deepEqual(page.errors, []);
    await page.close();

    // Once the user is back (a click anywhere), it clears as a result does.
    const again = await open({ search: '?reloaded' });
    await waitStatus(again, notice);
    await withStoppedClock(again, async () => {
      await again.click('.rename-panel .list-card');
      await again.clock.runFor(4900);
      assert.equal(await statusText(again), notice);
      await again.clock.runFor(200);
      assert.equal(await statusText(again), null);
    });
    await again.close();

    const first = await open();
    await first.waitForSelector('.rename-panel .list-card');
    assert.equal(await statusText(first), null);
    await first.close();
  });
});

describe('rename panel: stored naming schemes', () => {
  test('each scheme is stored 600 ms after its read ended and after the last edit, exactly as it stands', async () => {
    const page = await open({ hold: ['get_last_naming_scheme', 'get_last_movie_naming_scheme'] });
    await withStoppedClock(page, async () => {
      const saves = async (cmd) => (await cmds(page, cmd)).map((c) => c.args.expression);
      await page.click('[title="Naming Scheme"]');
      await page.fill('#expression', '{n}!');
      await page.clock.runFor(2000);
      assert.deepEqual(await saves('save_last_naming_scheme'), [], 'nothing is stored before the read answered');

      // A blank stored scheme keeps the text typed meanwhile; the first store follows 600 ms later.
      await release(page, 'get_last_naming_scheme', ok('   '));
      await page.clock.runFor(500);
      assert.deepEqual(await saves('save_last_naming_scheme'), []);
      await page.clock.runFor(200);
      assert.deepEqual(await saves('save_last_naming_scheme'), ['{n}!']);

      // Edits within 600 ms of each other are stored once, as the last one left the text.
      await page.fill('#expression', '{n}!!');
      await page.clock.runFor(300);
      await page.fill('#expression', '{n}!!!');
      await page.clock.runFor(500);
      assert.deepEqual(await saves('save_last_naming_scheme'), ['{n}!']);
      await page.clock.runFor(200);
      assert.deepEqual(await saves('save_last_naming_scheme'), ['{n}!', '{n}!!!']);

      // The movie scheme has its own read and timer; a stored one comes back untrimmed.
      assert.deepEqual(await saves('save_last_movie_naming_scheme'), []);
      await release(page, 'get_last_movie_naming_scheme', ok('  {movie name}  '));
      await page.clock.runFor(700);
      assert.deepEqual(await saves('save_last_movie_naming_scheme'), ['  {movie name}  ']);
      await page.click('.action-segmented-option:has-text("Movies")');
      assert.equal(await page.inputValue('#expression'), '  {movie name}  ');
    });
    await page.close();
  });

  test('a stored TV scheme never steps, even when it is the default text', async () => {
    const page = await openGuessing({
      answers: {
        get_last_naming_scheme: ok('{show name} - {season number}x{episode number} - {episode name}'),
        pick_files: files('/m/Show.S01E02.mkv'),
        get_tv_metadata_source: ok('tvmaze'),
        fetch_metadata: ok([{ id: '/m/Show.S01E02.mkv', outcome: { status: 'found', seriesName: 'Show', episodeTitle: 'Two', airDate: null } }]),
      },
    });
    await page.waitForFunction(() => !document.querySelector('[data-card="new"]').textContent.includes('…'));
    await loadFiles(page);
    await eventually(() => rows(page, 'new'), ['>  - x -  [mkv]']);
    await page.click('.rename-actions .action-button:has-text("Match")');
    await waitStatus(page, 'Fetched real metadata for 1 of 1 file.');
    await eventually(() => rows(page, 'new'), ['> Show - 1x02 - Two [mkv]']);
    await page.click('[title="Naming Scheme"]');
    assert.equal(await page.inputValue('#expression'), '{show name} - {season number}x{episode number} - {episode name}');
    await page.close();
  });
});

describe('rename panel: fetch and hash answers', () => {
  test('Fetch Data stays busy until both commands answered; a failed one applies neither answer', async () => {
    const page = await openGuessing({
      answers: {
        pick_files: files('/x/Show.S01E02.mkv', '/x/Film.2001.avi'),
        get_tv_metadata_source: ok('tvmaze'),
        get_tmdb_token: ok('stored'),
      },
      hold: ['fetch_metadata', 'fetch_movie_metadata'],
    });
    await loadFiles(page);
    await page.waitForFunction(() => document.querySelectorAll('[data-card="original"] .list-row').length === 2);
    await page.click('.rename-actions .action-button:has-text("Match")');
    await page.waitForFunction(() => window.__bridge.pending.length === 2);
    await eventually(() => rows(page, 'new'), ['> Show - 1x02 [mkv]', 'Film (2001) [avi]']);

    const body = `<html>${'x'.repeat(400)}</html>`;
    await release(page, 'fetch_metadata', JSON.stringify({ err: `TVmaze API error (status 502): ${body}` }));
    await page.waitForTimeout(100);
    assert.equal(await page.textContent('.rename-actions .action-button'), 'Matching…', 'Match runs while a fetch command does');
    assert.ok(await page.isDisabled('[title^="Fetch Data (Match"]'));
    await release(page, 'fetch_movie_metadata', ok([{ id: '/x/Film.2001.avi', outcome: { status: 'found', title: 'The Film', releaseDate: '2001-01-01' } }]));
    const shown = `Fetch failed: ${`TVmaze API error (status 502): ${body}`.slice(0, 300)}…`;
    await waitStatus(page, shown);
    await page.waitForFunction(() => !document.querySelector('[title^="Fetch Data (Match"]').disabled);
    assert.equal(await page.textContent('.rename-actions .action-button'), 'Match');
    // the movie answer was not applied, and the body shows as text
    assert.deepEqual(await rows(page, 'new'), ['> Show - 1x02 [mkv]', 'Film (2001) [avi]']);
    assert.equal(await page.locator('.status-bar html, .status-bar *').count(), 0);
    await page.close();
  });

  test('Hash Files: busy while it runs, applied by path to the list as it stands, failures counted', async () => {
    const page = await open({
      answers: { pick_files: [files('/h/a.mkv', '/h/b.mkv', '/h/gone.mkv'), files('/h/late.mkv')] },
      hold: ['compute_naming_hashes'],
    });
    await loadFiles(page);
    await page.waitForFunction(() => document.querySelectorAll('[data-card="original"] .list-row').length === 3);
    await page.click('[title^="Hash Files"]');
    for (const button of ['.rename-actions .action-button:has-text("Match")', '[title^="Fetch Data (Match"]', '[title^="Hash Files"]'])
      assert.ok(await page.isDisabled(button), `${button} is disabled while hashing`);
    assert.deepEqual(await pending(page), [{ cmd: 'compute_naming_hashes', args: { paths: ['/h/a.mkv', '/h/b.mkv', '/h/gone.mkv'] } }]);

    // meanwhile the last file is removed, the first moved down, and another loaded
    await page.click('[data-card="original"] .list-row:nth-child(3)');
    await page.click('[data-card="original"] [title="Exclude Selected"]');
    await page.click('[data-card="original"] .list-row:nth-child(1)');
    await page.click('[data-card="original"] [title="Align Down"]');
    await loadFiles(page);
    await page.waitForFunction(() => document.querySelectorAll('[data-card="original"] .list-row').length === 3);
    const digest = (crc32) => ({ crc32, md5: 'd41d8cd98f00b204e9800998ecf8427e', sha1: 'da39a3ee5e6b4b0d3255bfef95601890afd80709', error: null });
    await release(
      page,
      'compute_naming_hashes',
      ok([
        { path: '/h/a.mkv', ...digest('AAAAAAAA') },
        { path: '/h/b.mkv', crc32: null, md5: null, sha1: null, error: 'Permission denied (os error 13)' },
        { path: '/h/gone.mkv', ...digest('CCCCCCCC') },
      ]),
    );
    await waitStatus(page, 'Hashed 2 of 3 files, 1 failed.');
    assert.ok(!(await page.isDisabled('[title^="Hash Files"]')));
    await page.click('[title="Naming Scheme"]');
    await page.fill('#expression', '{name}={crc32}');
    await eventually(() => rows(page, 'new'), ['b= [mkv]', 'a=AAAAAAAA [mkv]', '> late= [mkv]']);
    await page.close();
  });

  test('the first hint counts the items with bindings; the reference link opens a new window without a referrer', async () => {
    const page = await open({ answers: { pick_files: files('/m/one.mkv') } });
    await page.click('[title="Naming Scheme"]');
    const hint = () => page.textContent('.format-hint');
    assert.match(await hint(), / live against 3 of 4 files \(/);
    await page.click('[data-card="original"] [title="Clear"]');
    assert.match(await hint(), / live against 0 of 0 files \(/);
    await loadFiles(page);
    await page.waitForFunction(() => document.querySelectorAll('[data-card="original"] .list-row').length === 1);
    assert.match(await hint(), / live against 1 of 1 file \(/);
    const link = await page.$eval('.format-hint a', (a) => ({ text: a.textContent, href: a.getAttribute('href'), target: a.target, rel: a.rel.split(' ') }));
    assert.equal(link.text, 'Olvane Script');
    assert.match(link.href, /\/script-language\.md$/);
    assert.equal(link.target, '_blank');
    assert.ok(link.rel.includes('noreferrer'));
    await page.close();
  });
});
