// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, clipboardTexts, openPage, release, releaseWhere, screenshot, sharedBrowser } from './harness.mjs';
import { localBackend, picks } from './local_backend.mjs';

const shared = sharedBrowser();

async function openList(options = {}) {
  const page = await openPage(shared.browser, shared.served.url, { respond: localBackend, ...options });
  await page.click('[data-tab="list"]');
  // The Rename panel shown at start has sent its own renders by now.
  page.firstListCall = (await calls(page)).length;
  return page;
}

const text = (page, sel) => page.textContent(sel).then((t) => t?.trim());
// Each row as "line | file name"; an empty line shows its placeholder.
const rows = (page) =>
  page.$$eval('.list-row', (els) =>
    els.map((e) => `${e.querySelector('.list-row-line').textContent} | ${e.querySelector('.list-row-name').textContent}`),
  );
const settled = (page) =>
  page.waitForFunction(() => window.__bridge.pending.length === 0 && !document.querySelector('.list-match-count')?.textContent.includes('Scanning'));
const load = async (page) => {
  await page.click('.list-toolbar .action-button');
  await settled(page);
};
const typeFormat = async (page, format) => {
  await page.fill('.list-format-input', format);
  await page.waitForTimeout(30);
};
const renderCalls = async (page) =>
  (await calls(page)).slice(page.firstListCall ?? 0).filter((c) => c.cmd === 'render_expression');

const THREE = ['/m/Show.S01E02.720p.mkv', '/m/Heat.1995.probe.mp4', '/m/notes.txt'];

describe('list panel', () => {
  test('starts with the default format, the hint and no actions', async () => {
    const page = await openList();
    assert.equal(await page.inputValue('.list-format-input'), '{name}');
    assert.equal(await page.getAttribute('.list-format-input', 'spellcheck'), 'false');
    assert.equal(await text(page, '.list-format-label'), 'Format');
    assert.equal(await text(page, '.list-empty-note'), 'Load files to build a formatted list from them.');
    assert.equal(await text(page, '.list-loaded-count'), 'No files loaded');
    assert.equal(await page.locator('.list-results-actions, .list-status, .list-error').count(), 0);
    const codes = await page.$$eval('.list-format-hint code', (els) => els.map((e) => e.textContent));
    assert.deepEqual(codes, [
      '{ }', '{name}', '{ext}', '{show name}', '{season number}', '{episode number}', '{movie name}', '{year}',
      '{width}', '{height}', '{fps}', '{duration}', '{file size}', '{resolution}', '{video codec}', '{audio codec}',
    ]);
    assert.match(await text(page, '.list-format-hint'), /^Same \{ \} syntax as the naming scheme\. \{name\}\/\{ext\} always work;/);
    await page.close();
  });

  test('lines from the name, the guesses and the probe; the count and the render error', async () => {
    const page = await openList({ answers: picks(THREE) });
    await load(page);
    assert.equal(await text(page, '.list-loaded-count'), '3 files loaded');
    assert.equal(await text(page, '.list-status'), 'Scanned 3 files locally (2 matched, 1 probed from file; no network calls).');
    assert.deepEqual(await rows(page), [
      'Show.S01E02.720p | Show.S01E02.720p.mkv',
      'Heat.1995.probe | Heat.1995.probe.mp4',
      'notes | notes.txt',
    ]);
    assert.equal(await text(page, '.list-match-count'), '3 of 3 lines rendered');

    const cases = [
      ['{name}.{ext}', ['Show.S01E02.720p.mkv', 'Heat.1995.probe.mp4', 'notes.txt'], null],
      ['{season number}x{episode number}', ['1x02', 'x', 'x'], null],
      ['{episode number}', ['02', '(empty)', '(empty)'], 'expression yields empty value: {episode number}'],
      ['{s00e00}', ['S01E02', '(empty)', '(empty)'], 'expression yields empty value: {s00e00}'],
      ['{n} {vf} {fps}', ['Show 720p ', 'Heat 1080p 23.98', '  '], null],
      ['{year', ['(empty)', '(empty)', '(empty)'], 'syntax error in expression `{year`: unbalanced braces'],
    ];
    for (const [format, lines, error] of cases) {
      await typeFormat(page, format);
      await settled(page);
      assert.deepEqual((await rows(page)).map((r) => r.split(' | ')[0]), lines, format);
      assert.equal(await page.locator('.list-error').count(), error === null ? 0 : 1, format);
      if (error !== null) assert.equal(await text(page, '.list-error'), error);
      const rendered = lines.filter((l) => l !== '(empty)' && l.trim() !== '').length;
      assert.equal(await text(page, '.list-match-count'), `${rendered} of 3 lines rendered`, format);
    }
    await screenshot(page, 'list-error');
    // The bindings sent are the file's own.
    const last = (await renderCalls(page)).at(-2).args;
    assert.equal(last.bindings.fps, '23.98');
    assert.equal(last.bindings['file size'], '1.5 MB');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a format edit while a batch is pending: only the newest batch is shown', async () => {
    const page = await openList({ answers: picks(THREE) });
    await load(page);
    await page.evaluate(() => window.__bridge.hold.add('render_expression'));
    await typeFormat(page, '{ext}');
    await typeFormat(page, '{name}!');
    assert.equal((await renderCalls(page)).length, 3 * 4, 'one call per file for each change');
    // The newer batch answers first; the older one, arriving after it, is dropped.
    assert.equal(await releaseWhere(page, 'render_expression', 'expression', '{name}!'), 3);
    await page.waitForFunction(() => document.querySelector('.list-row-line')?.textContent.endsWith('!'));
    assert.equal(await releaseWhere(page, 'render_expression', 'expression', '{ext}'), 3);
    await page.waitForTimeout(50);
    assert.deepEqual((await rows(page)).map((r) => r.split(' | ')[0]), ['Show.S01E02.720p!', 'Heat.1995.probe!', 'notes!']);

    // An older batch that ends first changes nothing either.
    await typeFormat(page, '{ext}');
    await typeFormat(page, '{name}?');
    assert.equal(await releaseWhere(page, 'render_expression', 'expression', '{ext}'), 3);
    await page.waitForTimeout(50);
    assert.deepEqual((await rows(page)).map((r) => r.split(' | ')[0]), ['Show.S01E02.720p!', 'Heat.1995.probe!', 'notes!']);
    assert.equal(await releaseWhere(page, 'render_expression', 'expression', '{name}?'), 3);
    await page.waitForFunction(() => document.querySelector('.list-row-line')?.textContent.endsWith('?'));
    await page.close();
  });

  test('a reload during a scan: the bindings and lines belong to the files loaded last', async () => {
    const first = ['/m/Old.S01E01.mkv', '/m/Old.S01E02.mkv'];
    const second = ['/m/New.S03E04.mkv'];
    for (const order of [['second', 'first'], ['first', 'second']]) {
      const page = await openList({ answers: picks(first, second), hold: ['probe_media_files'] });
      await page.fill('.list-format-input', '{s00e00}');
      await page.click('.list-toolbar .action-button');
      await page.waitForFunction(() => window.__bridge.pending.length === 1);
      assert.equal(await text(page, '.list-match-count'), 'Scanning…');
      await page.click('.list-toolbar .action-button');
      await page.waitForFunction(() => window.__bridge.pending.length === 2);
      for (const which of order) {
        const paths = which === 'first' ? first : second;
        assert.equal(await release(page, 'probe_media_files', undefined, { paths }), true);
        await page.waitForTimeout(50);
        // The earlier load's scan, answering while the later one runs, ends nothing.
        if (which === 'first' && order[0] === 'first') {
          assert.equal(await text(page, '.list-match-count'), 'Scanning…', `answers in the order ${order}`);
          assert.equal(await page.locator('.list-status').count(), 0);
        }
      }
      await settled(page);
      assert.deepEqual(await rows(page), ['S03E04 | New.S03E04.mkv'], `answers in the order ${order}`);
      assert.equal(await text(page, '.list-status'), 'Scanned 1 file locally (1 matched; no network calls).');
      assert.equal(await text(page, '.list-match-count'), '1 of 1 lines rendered');
      await page.close();
    }
  });

  test('the lines show with the base bindings before the scan ends', async () => {
    const page = await openList({ answers: picks(THREE), hold: ['probe_media_files'] });
    await page.click('.list-toolbar .action-button');
    await page.waitForFunction(() => document.querySelectorAll('.list-row-line').length === 3 && document.querySelector('.list-row-line').textContent === 'Show.S01E02.720p');
    assert.equal(await text(page, '.list-match-count'), 'Scanning…');
    await release(page, 'probe_media_files');
    await settled(page);
    await page.close();
  });

  test('a long list: the last line is drawn once scrolled to, and follows the format', async () => {
    const paths = Array.from({ length: 3000 }, (_, i) => `/m/File.${String(i).padStart(4, '0')}.mkv`);
    const page = await openList({ answers: picks(paths) });
    await load(page);
    assert.equal(await text(page, '.list-match-count'), '3000 of 3000 lines rendered');
    assert.ok((await page.locator('.list-row').count()) < 100);
    // Typing scrolls the field into view, so the format comes first.
    await typeFormat(page, '{ext}:{name}');
    await settled(page);
    await page.evaluate(() => {
      const panel = document.querySelector('.list-results');
      panel.scrollTop = panel.scrollHeight;
    });
    await page.waitForFunction(() => [...document.querySelectorAll('.list-row-line')].some((e) => e.textContent === 'mkv:File.2999'));
    const last = await page.$eval('.list-results', (panel) => {
      const row = [...panel.querySelectorAll('.list-row')].find((r) => r.textContent.includes('File.2999.mkv'));
      const b = row.getBoundingClientRect();
      const view = panel.getBoundingClientRect();
      return b.top >= view.top && b.bottom <= view.bottom;
    });
    assert.equal(last, true, 'the last row is in view');
    await page.close();
  });

  test('copy: every file gives a line, the empty one included; a failed copy', async () => {
    for (const [clipboard, message] of [
      ['ok', 'Copied 3 lines to the clipboard.'],
      ['fail', "Couldn't copy to the clipboard."],
    ]) {
      const page = await openList({ answers: picks(THREE), clipboard });
      await load(page);
      await typeFormat(page, '{y}');
      await settled(page);
      await page.click('.list-results-actions .action-button >> text=Copy List');
      await page.waitForFunction((m) => document.querySelector('.list-status')?.textContent === m, message);
      assert.deepEqual(await clipboardTexts(page), clipboard === 'ok' ? ['\n1995\n'] : []);
      assert.deepEqual((await rows(page)).map((r) => r.split(' | ')[0]), ['(empty)', '1995', '(empty)']);
      await page.close();
    }
  });

  test('export: saved, cancelled and failed; the button says so while it runs', async () => {
    const cases = [
      ['{"ok":"/home/u/list.txt"}', 'Saved to /home/u/list.txt'],
      ['{"ok":null}', 'Export cancelled.'],
      ['{"err":"Permission denied (os error 13)"}', 'Permission denied (os error 13)'],
    ];
    for (const [answer, message] of cases) {
      const page = await openList({ answers: { ...picks(THREE), export_text_list: answer }, hold: ['export_text_list'] });
      await load(page);
      await page.evaluate(() => window.__bridge.hold.add('export_text_list'));
      await typeFormat(page, '{name}.{ext}');
      await settled(page);
      const button = page.locator('.list-results-actions .action-button').nth(1);
      assert.equal(await button.textContent(), 'Export to File…');
      await button.click();
      await page.waitForFunction(() => window.__bridge.pending.length === 1);
      assert.equal(await button.textContent(), 'Exporting…');
      assert.equal(await button.isDisabled(), true);
      await release(page, 'export_text_list');
      await page.waitForFunction((m) => document.querySelector('.list-status')?.textContent === m, message);
      assert.equal(await button.textContent(), 'Export to File…');
      assert.equal(await button.isDisabled(), false);
      const sent = (await calls(page)).filter((c) => c.cmd === 'export_text_list');
      assert.deepEqual(sent, [
        { cmd: 'export_text_list', args: { defaultName: 'list', content: 'Show.S01E02.720p.mkv\nHeat.1995.probe.mp4\nnotes.txt' } },
      ]);
      await page.close();
    }
  });
});
