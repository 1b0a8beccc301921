// SPDX-License-Identifier: GPL-3.0-or-later
// The SFV panel against the stand-in bridge: every command is held, so each flow decides when
// (and in which order) the answers arrive.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, openPage, release, screenshot, sharedBrowser } from './harness.mjs';

const shared = sharedBrowser();

const COMMANDS = ['pick_files', 'compute_checksums', 'save_checksum_file', 'verify_checksum_file'];
const ok = (value) => JSON.stringify({ ok: value });
const err = (text) => JSON.stringify({ err: text });
const entry = (path) => {
  const file = path.slice(path.lastIndexOf('/') + 1);
  const dot = file.lastIndexOf('.');
  return { path, name: dot > 0 ? file.slice(0, dot) : file, ext: dot > 0 ? file.slice(dot + 1) : '' };
};
const SEASON = ['/media/Show/Season 1/e01.mkv', '/media/Show/Season 1/e02.mkv', '/media/Show/Season 1/e03.mkv'];
const outcome = (path, checksum, error = null) => ({ path, name: path.slice(path.lastIndexOf('/') + 1), checksum, error });

async function openSfv() {
  const page = await openPage(shared.browser, shared.served.url, { hold: COMMANDS });
  await page.click('[data-tab="sfv"]');
  await page.waitForSelector('.sfv-panel');
  return page;
}

// Lets the page apply what it was answered: the answer's promise chain and the render it
// schedules run before a later task.
const settle = (page) => page.evaluate(() => new Promise((done) => setTimeout(() => setTimeout(done, 0), 0)));

// Answers the oldest held call of `cmd` once the page has made it.
async function answer(page, cmd, envelope) {
  await page.waitForFunction((c) => window.__bridge.pending.some((p) => p.cmd === c), cmd);
  assert.ok(await release(page, cmd, envelope));
}

const sfvCalls = async (page) => (await calls(page)).filter((c) => COMMANDS.includes(c.cmd));
const text = (page, selector) => page.textContent(selector).then((t) => t.trim());
const status = (page) => page.$$eval('.sfv-status', (els) => els.map((e) => e.textContent));
const button = (page, name) => page.locator('.sfv-actions button', { hasText: name });
const rows = (page) =>
  page.$$eval('.sfv-results .sfv-row', (els) =>
    els.map((row) => [...row.children].map((c) => `${c.className}: ${c.textContent}`)),
  );
const kinds = (page) =>
  page.$$eval('[role="radiogroup"] .action-segmented-option', (els) =>
    els.map((b) => [b.textContent, b.classList.contains('selected')]),
  );

async function load(page, paths) {
  await page.click('.sfv-toolbar button:text-is("Load Files…")');
  await answer(page, 'pick_files', ok(paths.map(entry)));
  await settle(page);
}

async function compute(page, answerRows) {
  await button(page, 'Compute').click();
  await answer(page, 'compute_checksums', ok(answerRows));
  await page.waitForSelector('.sfv-actions button.primary:not([disabled])');
}

describe('SFV panel', () => {
  test('starts empty; choosing a kind moves the selection and calls nothing', async () => {
    const page = await openSfv();
    assert.equal(await text(page, '.sfv-loaded-count'), 'No files loaded');
    assert.equal(await page.getAttribute('.action-segmented', 'aria-label'), 'Checksum type');
    assert.deepEqual(await kinds(page), [['CRC32 (.sfv)', true], ['MD5', false], ['SHA-1', false]]);
    assert.deepEqual(
      await page.$$eval('.sfv-actions button', (els) => els.map((b) => [b.textContent, b.disabled])),
      [['Compute', true], ['Save Checksum File…', true], ['Verify Checksum File…', false]],
    );
    assert.equal(await text(page, '.sfv-results .sfv-empty-note'), 'Load files and Compute, or pick an existing checksum file to Verify.');
    assert.deepEqual(await status(page), []);
    await page.click('.action-segmented-option:text-is("MD5")');
    assert.deepEqual(await kinds(page), [['CRC32 (.sfv)', false], ['MD5', true], ['SHA-1', false]]);
    assert.deepEqual(await sfvCalls(page), []);
    await screenshot(page, 'sfv-empty');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('loading replaces the files; a cancelled dialog or a failed one changes nothing', async () => {
    const page = await openSfv();
    await load(page, [SEASON[0]]);
    assert.equal(await text(page, '.sfv-loaded-count'), '1 file loaded');
    await compute(page, [outcome(SEASON[0], 'AAAAAAAA')]);
    assert.deepEqual(await status(page), ['Computed 1 checksum.']);

    for (const envelope of [ok([]), err('the dialog broke')]) {
      await page.click('.sfv-toolbar button:text-is("Load Files…")');
      await answer(page, 'pick_files', envelope);
      await settle(page);
      assert.equal(await text(page, '.sfv-loaded-count'), '1 file loaded');
      assert.equal((await rows(page)).length, 1);
      assert.deepEqual(await status(page), ['Computed 1 checksum.']);
    }

    await load(page, SEASON);
    assert.equal(await text(page, '.sfv-loaded-count'), '3 files loaded');
    assert.deepEqual(await rows(page), [], 'a load clears the computed rows');
    assert.deepEqual(await status(page), [], 'and the message');
    await button(page, 'Compute').click();
    await answer(page, 'compute_checksums', ok([]));
    const last = (await sfvCalls(page)).at(-1);
    assert.deepEqual(last, { cmd: 'compute_checksums', args: { paths: SEASON, kind: 'crc32' } });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('compute shows checksums and ERROR rows; a failed command keeps the rows', async () => {
    const page = await openSfv();
    await load(page, SEASON);
    await page.click('.action-segmented-option:text-is("SHA-1")');
    await button(page, 'Compute').click();
    await page.waitForSelector('.sfv-actions button.primary:text-is("Computing…")');
    assert.equal(await button(page, 'Computing…').isDisabled(), true);
    assert.equal(await button(page, 'Verify Checksum File…').isDisabled(), false, 'busy flags are per button');
    assert.equal(await page.locator('.sfv-toolbar > button').isDisabled(), false, 'loading stays possible');
    await answer(
      page,
      'compute_checksums',
      ok([outcome(SEASON[0], 'a'.repeat(40)), outcome(SEASON[1], null, 'Permission denied (os error 13)'), outcome(SEASON[2], 'b'.repeat(40))]),
    );
    await page.waitForSelector('.sfv-row');
    assert.deepEqual(await rows(page), [
      ['sfv-row-name: e01.mkv', `sfv-row-checksum: ${'a'.repeat(40)}`],
      ['sfv-row-name: e02.mkv', 'sfv-badge sfv-badge-missing: ERROR'],
      ['sfv-row-name: e03.mkv', `sfv-row-checksum: ${'b'.repeat(40)}`],
    ]);
    assert.deepEqual(await status(page), ['Computed 2 of 3 (1 failed).']);
    assert.equal(await page.locator('.sfv-empty-note').count(), 0);
    await screenshot(page, 'sfv-computed');

    await button(page, 'Compute').click();
    await answer(page, 'compute_checksums', err('the task runtime is gone'));
    await page.waitForSelector('.sfv-actions button.primary:text-is("Compute"):not([disabled])');
    assert.deepEqual(await status(page), ['the task runtime is gone']);
    assert.equal((await rows(page)).length, 3, 'the earlier rows stay');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('save writes the kind the rows were computed with, under the folder name', async () => {
    const page = await openSfv();
    await load(page, SEASON);
    await page.click('.action-segmented-option:text-is("MD5")');
    await compute(page, [outcome(SEASON[0], '0'.repeat(32)), outcome(SEASON[1], null, 'gone'), outcome(SEASON[2], 'f'.repeat(32))]);
    // Another kind chosen after Compute relabels nothing.
    await page.click('.action-segmented-option:text-is("SHA-1")');
    await button(page, 'Save Checksum File…').click();
    await page.waitForSelector('.sfv-actions button:text-is("Saving…")');
    assert.equal(await button(page, 'Saving…').isDisabled(), true);
    assert.deepEqual((await sfvCalls(page)).at(-1), {
      cmd: 'save_checksum_file',
      args: {
        defaultName: 'Season 1',
        rows: [{ name: 'e01.mkv', checksum: '0'.repeat(32) }, { name: 'e03.mkv', checksum: 'f'.repeat(32) }],
        kind: 'md5',
      },
    });

    const cases = [
      [ok('/media/Show/Season 1/Season 1.md5'), 'Saved to /media/Show/Season 1/Season 1.md5'],
      [ok(null), 'Save cancelled.'],
      [err('Permission denied (os error 13)'), 'Permission denied (os error 13)'],
    ];
    for (const [i, [envelope, message]] of cases.entries()) {
      if (i > 0) await button(page, 'Save Checksum File…').click();
      await answer(page, 'save_checksum_file', envelope);
      await page.waitForSelector('.sfv-actions button:text-is("Save Checksum File…"):not([disabled])');
      assert.deepEqual(await status(page), [message]);
    }
    assert.equal((await rows(page)).length, 3);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('save with no readable file says so and calls nothing', async () => {
    const page = await openSfv();
    await load(page, SEASON.slice(0, 2));
    await compute(page, [outcome(SEASON[0], null, 'gone'), outcome(SEASON[1], null, 'gone')]);
    assert.deepEqual(await status(page), ['Computed 0 of 2 (2 failed).']);
    await button(page, 'Save Checksum File…').click();
    await page.waitForFunction(() => document.querySelector('.sfv-status').textContent.startsWith('No '));
    assert.deepEqual(await status(page), ['No successfully computed checksums to save.']);
    assert.equal((await sfvCalls(page)).filter((c) => c.cmd === 'save_checksum_file').length, 0);
    await page.close();
  });

  test('a computation for files since replaced applies nothing', async () => {
    const page = await openSfv();
    await load(page, SEASON);
    await button(page, 'Compute').click();
    await page.waitForFunction(() => window.__bridge.pending.some((p) => p.cmd === 'compute_checksums'));
    const other = ['/media/Other/x.mkv', '/media/Other/y.mkv'];
    await load(page, other);
    assert.equal(await text(page, '.sfv-loaded-count'), '2 files loaded');
    // The old computation still runs: its button stays busy until it ends.
    assert.equal(await button(page, 'Computing…').isDisabled(), true);
    await answer(page, 'compute_checksums', ok(SEASON.map((p) => outcome(p, '11111111'))));
    await page.waitForSelector('.sfv-actions button.primary:text-is("Compute"):not([disabled])');
    assert.deepEqual(await rows(page), []);
    assert.deepEqual(await status(page), []);
    assert.equal(await button(page, 'Save Checksum File…').isDisabled(), true, 'nothing of the old files can be saved');

    // Nor does its failure.
    await button(page, 'Compute').click();
    await page.waitForFunction(() => window.__bridge.pending.some((p) => p.cmd === 'compute_checksums'));
    await load(page, SEASON);
    await answer(page, 'compute_checksums', err('late failure'));
    await page.waitForSelector('.sfv-actions button.primary:text-is("Compute"):not([disabled])');
    assert.deepEqual(await status(page), []);

    // The computation of the files shown now applies, and saves under their folder.
    await compute(page, SEASON.map((p) => outcome(p, '22222222')));
    assert.equal((await rows(page)).length, 3);
    await button(page, 'Save Checksum File…').click();
    await answer(page, 'save_checksum_file', ok(null));
    assert.equal((await sfvCalls(page)).at(-1).args.defaultName, 'Season 1');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('verify shows the three states; a failure keeps what was shown', async () => {
    const page = await openSfv();
    await load(page, SEASON);
    await compute(page, SEASON.map((p) => outcome(p, '33333333')));
    await page.click('.action-segmented-option:text-is("SHA-1")');
    await button(page, 'Verify Checksum File…').click();
    // Several picked: only the first is verified.
    await answer(page, 'pick_files', ok([entry('/media/Show/a.sha1'), entry('/media/Show/b.sha1')]));
    await page.waitForSelector('.sfv-actions button:text-is("Verifying…")');
    assert.deepEqual(await rows(page), [], 'verify clears the computed rows when it starts');
    assert.deepEqual((await sfvCalls(page)).at(-1), {
      cmd: 'verify_checksum_file',
      args: { checksumFilePath: '/media/Show/a.sha1', kind: 'sha1' },
    });
    const result = (fileName, status, actual, expected = 'e'.repeat(40)) => ({ fileName, expected, actual, status });
    await answer(
      page,
      'verify_checksum_file',
      ok({
        baseDir: '/media/Show',
        results: [
          result('e01.mkv', 'ok', 'e'.repeat(40)),
          result('e02.mkv', 'mismatch', 'd'.repeat(40)),
          result('e03.mkv', 'missing', null),
          result('e04.mkv', 'mismatch', 'c'.repeat(40)),
        ],
      }),
    );
    await page.waitForSelector('.sfv-actions button:text-is("Verify Checksum File…"):not([disabled])');
    const verified = [
      ['sfv-row-name: e01.mkv', 'sfv-badge sfv-badge-ok: OK'],
      ['sfv-row-name: e02.mkv', `sfv-row-checksum sfv-row-checksum-muted: ${'d'.repeat(40)} ≠ ${'e'.repeat(40)}`, 'sfv-badge sfv-badge-mismatch: MISMATCH'],
      ['sfv-row-name: e03.mkv', 'sfv-badge sfv-badge-missing: MISSING'],
      ['sfv-row-name: e04.mkv', `sfv-row-checksum sfv-row-checksum-muted: ${'c'.repeat(40)} ≠ ${'e'.repeat(40)}`, 'sfv-badge sfv-badge-mismatch: MISMATCH'],
    ];
    assert.deepEqual(await rows(page), verified);
    assert.deepEqual(await status(page), ['1 OK, 2 mismatches, 1 missing.']);
    assert.equal(await text(page, '.sfv-loaded-count'), '3 files loaded', 'verify leaves the loaded files alone');
    await screenshot(page, 'sfv-verified');

    // A cancelled pick changes nothing; a failed verify keeps the verification.
    await button(page, 'Verify Checksum File…').click();
    await answer(page, 'pick_files', ok([]));
    await button(page, 'Verify Checksum File…').click();
    await answer(page, 'pick_files', ok([entry('/media/Show/movie.mkv')]));
    await answer(page, 'verify_checksum_file', err('stream did not contain valid UTF-8'));
    await page.waitForSelector('.sfv-actions button:text-is("Verify Checksum File…"):not([disabled])');
    assert.deepEqual(await status(page), ['stream did not contain valid UTF-8']);
    assert.deepEqual(await rows(page), verified);
    assert.equal((await sfvCalls(page)).filter((c) => c.cmd === 'verify_checksum_file').length, 2);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a verify and a compute answered out of order show both views, computed rows first', async () => {
    const page = await openSfv();
    await load(page, [SEASON[0]]);
    await button(page, 'Verify Checksum File…').click();
    await answer(page, 'pick_files', ok([entry('/media/Show/Season 1/Season 1.sfv')]));
    await page.waitForFunction(() => window.__bridge.pending.some((p) => p.cmd === 'verify_checksum_file'));
    await button(page, 'Compute').click();
    await page.waitForFunction(() => window.__bridge.pending.some((p) => p.cmd === 'compute_checksums'));
    // Verify started first but answers last.
    await answer(page, 'compute_checksums', ok([outcome(SEASON[0], 'ABCDEF01')]));
    await page.waitForSelector('.sfv-row');
    await answer(page, 'verify_checksum_file', ok({ baseDir: '/x', results: [{ fileName: 'e01.mkv', expected: 'ABCDEF01', actual: 'ABCDEF01', status: 'ok' }] }));
    await page.waitForFunction(() => document.querySelectorAll('.sfv-row').length === 2);
    assert.deepEqual(await rows(page), [
      ['sfv-row-name: e01.mkv', 'sfv-row-checksum: ABCDEF01'],
      ['sfv-row-name: e01.mkv', 'sfv-badge sfv-badge-ok: OK'],
    ]);
    assert.deepEqual(await status(page), ['1 OK, 0 mismatches, 0 missing.']);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('leaving the tab discards everything; a late answer does no harm', async () => {
    const page = await openSfv();
    await load(page, SEASON);
    await page.click('.action-segmented-option:text-is("MD5")');
    await button(page, 'Compute').click();
    await page.waitForFunction(() => window.__bridge.pending.some((p) => p.cmd === 'compute_checksums'));
    await page.click('[data-tab="list"]');
    await page.click('[data-tab="sfv"]');
    await answer(page, 'compute_checksums', ok(SEASON.map((p) => outcome(p, '0'.repeat(32)))));
    await settle(page);
    assert.equal(await text(page, '.sfv-loaded-count'), 'No files loaded');
    assert.deepEqual(await kinds(page), [['CRC32 (.sfv)', true], ['MD5', false], ['SHA-1', false]]);
    assert.deepEqual(await rows(page), []);
    assert.deepEqual(await status(page), []);
    assert.equal(await button(page, 'Compute').isDisabled(), true);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
