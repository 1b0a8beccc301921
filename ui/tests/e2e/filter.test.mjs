// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, clipboardTexts, heldCount, openPage, releaseAll, screenshot, sharedBrowser } from './harness.mjs';
import { localBackend, picks } from './local_backend.mjs';

const shared = sharedBrowser();

async function openFilter(options = {}) {
  const page = await openPage(shared.browser, shared.served.url, { respond: localBackend, ...options });
  await page.click('[data-tab="filter"]');
  return page;
}

const text = (page, sel) => page.textContent(sel).then((t) => t?.trim());
const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));
const chips = (page, label) =>
  page.$$eval(`.filter-chip-row[aria-label="${label}"] .filter-chip`, (els) =>
    els.map((e) => (e.classList.contains('selected') ? `[${e.textContent}]` : e.textContent)),
  );
const rows = (page) =>
  page.$$eval('.filter-row', (els) =>
    els.map((e) => `${e.querySelector('.filter-row-name').textContent} | ${e.querySelector('.filter-row-subtitle').textContent}`),
  );
const chip = (page, label, value) => page.click(`.filter-chip-row[aria-label="${label}"] .filter-chip[data-value="${value}"]`);
const scanned = (page) => page.waitForFunction(() => !document.querySelector('.filter-match-count')?.textContent.includes('Scanning'));

const MIXED = [
  '/m/Show.S01E01.720p.x264.mkv',
  '/m/Show.S02E03.probe.mkv',
  '/m/Heat.1995.2160p.mp4',
  '/m/notes.txt',
];

describe('filter panel', () => {
  test('starts empty', async () => {
    const page = await openFilter();
    assert.equal(await text(page, '.filter-loaded-count'), 'No files loaded');
    assert.equal(
      await text(page, '.filter-empty-note'),
      'Load files to filter them by extension, kind, name, season, or (when real container probing or a filename tag finds one) resolution and video codec.',
    );
    assert.equal(await page.locator('.filter-criteria, .filter-results-header, .filter-status').count(), 0);
    await page.close();
  });

  test('a scan selects everything; chips, name and season narrow the rows', async () => {
    const page = await openFilter({ answers: picks(MIXED) });
    await page.click('.filter-toolbar .action-button');
    await scanned(page);
    assert.equal(await text(page, '.filter-loaded-count'), '4 files loaded');
    assert.equal(await text(page, '.filter-status'), 'Scanned 4 files locally (1 probed from file; no network calls).');
    assert.equal(await text(page, '.filter-match-count'), '4 of 4 files match');
    assert.deepEqual(await texts(page, '.filter-criteria-label'), ['Extension', 'Kind', 'Resolution', 'Video codec', 'Filename contains', 'Season']);
    assert.deepEqual(await chips(page, 'Filter by extension'), ['[MKV]', '[MP4]', '[TXT]']);
    assert.deepEqual(await chips(page, 'Filter by media kind'), ['[TV]', '[Movies]', '[Unmatched]']);
    assert.deepEqual(await chips(page, 'Filter by resolution'), ['[Unknown]', '[1080p]', '[2160p]', '[720p]']);
    assert.deepEqual(await chips(page, 'Filter by video codec'), ['[Unknown]', '[H.264]', '[H.265]']);
    assert.deepEqual(await rows(page), [
      'Show.S01E01.720p.x264.mkv | Show · S01E01 · 720p',
      'Show.S02E03.probe.mkv | Show · S02E03 · 1080p',
      'Heat.1995.2160p.mp4 | Heat (1995) · 2160p',
      'notes.txt | Unmatched',
    ]);
    await screenshot(page, 'filter-loaded');

    await chip(page, 'Filter by video codec', 'H.265');
    assert.deepEqual(await chips(page, 'Filter by video codec'), ['[Unknown]', '[H.264]', 'H.265']);
    assert.equal(await text(page, '.filter-match-count'), '3 of 4 files match');
    await chip(page, 'Filter by video codec', 'H.265');

    await page.fill('.filter-name-input', '  SHOW.s0 ');
    assert.equal(await text(page, '.filter-match-count'), '2 of 4 files match');
    await page.fill('.filter-name-input', '');

    // A season shows only TV files of that season, even with the other kinds selected.
    await page.fill('.filter-season-input', '2');
    assert.deepEqual(await rows(page), ['Show.S02E03.probe.mkv | Show · S02E03 · 1080p']);
    await page.fill('.filter-season-input', '7');
    assert.equal(await text(page, '.filter-match-count'), '0 of 4 files match');
    assert.equal(await text(page, '.filter-empty-note'), 'No files match the current filters.');
    assert.equal(await page.isDisabled('.filter-results-header .action-button'), true);
    // Unselecting TV takes the season field away, emptied.
    await chip(page, 'Filter by media kind', 'tv');
    assert.equal(await page.locator('.filter-season-input').count(), 0);
    assert.deepEqual((await rows(page)).map((r) => r.split(' | ')[0]), ['Heat.1995.2160p.mp4', 'notes.txt']);
    await chip(page, 'Filter by media kind', 'tv');
    assert.equal(await page.inputValue('.filter-season-input'), '');

    // Every chip of one row off: nothing matches.
    for (const ext of ['mkv', 'mp4', 'txt']) await chip(page, 'Filter by extension', ext);
    assert.equal(await text(page, '.filter-match-count'), '0 of 4 files match');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('nothing recognised or probed: no resolution or codec row, every file passes', async () => {
    const page = await openFilter({ answers: picks(['/m/a.mkv', '/m/b.MKV.mp4', '/m/README']) });
    await page.click('.filter-toolbar .action-button');
    await scanned(page);
    assert.deepEqual(await texts(page, '.filter-criteria-label'), ['Extension', 'Kind', 'Filename contains']);
    assert.deepEqual(await chips(page, 'Filter by extension'), ['[(none)]', '[MKV]', '[MP4]']);
    assert.equal(await text(page, '.filter-match-count'), '3 of 3 files match');
    assert.equal(await text(page, '.filter-status'), 'Scanned 3 files locally (no network calls).');
    await page.close();
  });

  test('while scanning: the count says so, no rows; a reload drops the earlier scan', async () => {
    const first = ['/m/Old.S01E01.mkv', '/m/Old.S01E02.mkv'];
    const second = ['/m/New.2001.mp4'];
    for (const order of [['second', 'first'], ['first', 'second']]) {
      const page = await openFilter({ answers: picks(first, second), hold: ['probe_media_files'] });
      await page.click('.filter-toolbar .action-button');
      await page.waitForFunction(() => window.__bridge.pending.length === 1);
      assert.equal(await text(page, '.filter-match-count'), 'Scanning…');
      assert.equal(await page.locator('.filter-row, .filter-empty-note').count(), 0);
      await page.click('.filter-toolbar .action-button');
      await page.waitForFunction(() => window.__bridge.pending.length === 2);
      assert.equal(await text(page, '.filter-loaded-count'), '1 file loaded');

      // The held probe calls, in the order they were sent: the first load's, then the second's.
      const [a, b] = (await page.evaluate(() => window.__bridge.pending.map((p) => p.message.args.paths))).map((p) => p.length);
      assert.deepEqual([a, b], [2, 1]);
      for (const which of order) {
        await page.evaluate((w) => window.__settle(window.__bridge.pending.find((p) => p.message.args.paths.length === (w === 'first' ? 2 : 1))), which);
        await page.waitForTimeout(50);
      }
      await scanned(page);
      assert.deepEqual(await rows(page), ['New.2001.mp4 | New (2001)'], `answers in the order ${order}`);
      assert.deepEqual(await chips(page, 'Filter by media kind'), ['[Movies]']);
      assert.equal(await text(page, '.filter-status'), 'Scanned 1 file locally (no network calls).');
      await page.close();
    }
  });

  test('a cancelled or failed pick changes nothing', async () => {
    const page = await openFilter({ answers: picks(MIXED, []) });
    await page.click('.filter-toolbar .action-button');
    await scanned(page);
    await page.fill('.filter-name-input', 'heat');
    const before = await page.evaluate(() => document.querySelector('.filter-panel').innerText);
    await page.click('.filter-toolbar .action-button'); // cancelled: []
    await page.evaluate(() => (window.__bridge.answers.__picks = 'not json')); // the next pick fails
    await page.click('.filter-toolbar .action-button');
    await page.waitForFunction(() => window.__bridge.calls.filter((c) => c.cmd === 'pick_files').length === 3);
    await page.waitForTimeout(50);
    assert.equal(await page.evaluate(() => document.querySelector('.filter-panel').innerText), before);
    assert.equal(await page.inputValue('.filter-name-input'), 'heat');
    await page.close();
  });

  test('failed guesses and a failed probe still finish the scan', async () => {
    const page = await openFilter({
      answers: picks(['/m/Show.S01E01.probe.mkv']),
      respond: (cmd, args, state) => (cmd === 'pick_files' ? JSON.stringify({ ok: JSON.parse(state.answers.__picks)[0] }) : '{"err":"broken"}'),
    });
    await page.click('.filter-toolbar .action-button');
    await scanned(page);
    assert.deepEqual(await rows(page), ['Show.S01E01.probe.mkv | Unmatched']);
    assert.equal(await text(page, '.filter-status'), 'Scanned 1 file locally (no network calls).');
    await page.close();
  });

  test('copying the matching paths, and a failed copy', async () => {
    for (const [clipboard, message] of [
      ['ok', 'Copied 3 file paths to the clipboard.'],
      ['fail', "Couldn't copy to the clipboard."],
    ]) {
      const page = await openFilter({ answers: picks(MIXED), clipboard });
      await page.click('.filter-toolbar .action-button');
      await scanned(page);
      await chip(page, 'Filter by extension', 'mp4');
      await page.click('.filter-results-header .action-button');
      await page.waitForFunction((m) => document.querySelector('.filter-status')?.textContent === m, message);
      assert.deepEqual(await clipboardTexts(page), clipboard === 'ok' ? [[MIXED[0], MIXED[1], MIXED[3]].join('\n')] : []);
      assert.equal(await text(page, '.filter-match-count'), '3 of 4 files match');
      await page.close();
    }
    const page = await openFilter({ answers: picks(['/m/One.mkv']), clipboard: 'ok' });
    await page.click('.filter-toolbar .action-button');
    await scanned(page);
    await page.click('.filter-results-header .action-button');
    await page.waitForFunction(() => document.querySelector('.filter-status')?.textContent === 'Copied 1 file path to the clipboard.');
    await page.close();
  });

  test('a long list draws the rows in view, and scrolling brings the others', async () => {
    const paths = Array.from({ length: 2000 }, (_, i) => `/m/File.${String(i).padStart(4, '0')}.mkv`);
    const page = await openFilter({ answers: picks(paths) });
    await page.click('.filter-toolbar .action-button');
    await scanned(page);
    assert.equal(await text(page, '.filter-match-count'), '2000 of 2000 files match');
    const drawn = await texts(page, '.filter-row-name');
    assert.ok(drawn.length > 5 && drawn.length < 100, `${drawn.length} rows drawn`);
    assert.deepEqual(drawn.slice(0, 2), ['File.0000.mkv', 'File.0001.mkv']);
    // The rows in view sit one below the other, in order, none over another.
    const inView = async () =>
      page.$$eval('.filter-row', (rows) => {
        const view = document.querySelector('.filter-results').getBoundingClientRect();
        return rows
          .map((r) => [r.querySelector('.filter-row-name').textContent, r.getBoundingClientRect()])
          .filter(([, b]) => b.bottom > view.top && b.top < view.bottom)
          .sort((a, b) => a[1].top - b[1].top)
          .map(([name, b], i, all) => [name, i === 0 || b.top >= all[i - 1][1].bottom]);
      });
    await page.evaluate(() => {
      const panel = document.querySelector('.filter-results');
      panel.scrollTop = panel.scrollHeight;
    });
    await page.waitForFunction(() => [...document.querySelectorAll('.filter-row-name')].some((e) => e.textContent === 'File.1999.mkv'));
    const bottom = await inView();
    assert.deepEqual(bottom.at(-1), ['File.1999.mkv', true]);
    assert.ok(bottom.every(([, apart]) => apart));
    const names = bottom.map(([n]) => n);
    assert.deepEqual(names, [...names].sort());

    // Narrowed while scrolled down: the one match is drawn in view.
    await page.fill('.filter-name-input', 'file.1234');
    assert.deepEqual(await inView(), [['File.1234.mkv', true]]);
    await page.close();
  });

  test('leaving the tab mid-scan and coming back starts empty', async () => {
    const page = await openFilter({ answers: picks(MIXED), hold: ['probe_media_files'] });
    await page.click('.filter-toolbar .action-button');
    await page.waitForFunction(() => window.__bridge.pending.length === 1);
    await page.click('[data-tab="list"]');
    await page.click('[data-tab="filter"]');
    assert.equal(await releaseAll(page, 'probe_media_files'), 1);
    await page.waitForTimeout(50);
    assert.equal(await text(page, '.filter-loaded-count'), 'No files loaded');
    assert.equal(await heldCount(page, 'probe_media_files'), 0);
    assert.deepEqual(page.errors, []);
    // One probe call for all files, up to three guesses per file.
    const sent = (await calls(page)).map((c) => c.cmd);
    assert.equal(sent.filter((c) => c === 'probe_media_files').length, 1);
    assert.equal(sent.filter((c) => c === 'guess_release_info').length, 4);
    assert.equal(sent.filter((c) => c === 'guess_movie').length, 2);
    await page.close();
  });
});
