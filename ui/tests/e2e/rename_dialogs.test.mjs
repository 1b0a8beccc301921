// SPDX-License-Identifier: GPL-3.0-or-later
// The Rename panel's dialogs with the stand-in bridge: the rename confirmation and its run, the
// History dialog and undo, the Presets dialog and the digit keys, and Fetch Data Settings.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, openPage, release, screenshot, sharedBrowser } from './harness.mjs';

const shared = sharedBrowser();

// A template renderer good enough for the stand-in ({key} becomes the binding's value; the page
// can make every render fail by setting window.__renderFails), and the file picker's answer.
function respond(cmd, args, state) {
  if (cmd === 'render_expression') {
    if (window.__renderFails) return JSON.stringify({ err: 'unbalanced brace' });
    return JSON.stringify({ ok: args.expression.replace(/\{([^}]*)\}/g, (_, key) => args.bindings[key] ?? '') });
  }
  if (cmd === 'pick_files') return JSON.stringify({ ok: window.__files ?? [] });
  // The log the history's pieces are read from, when a test has set one.
  const log = state.answers.__history;
  if (log && cmd === 'list_rename_history_batches') {
    return JSON.stringify({ ok: log.map(({ entries, ...head }) => ({ ...head, entryCount: entries.length })) });
  }
  if (log && cmd === 'list_rename_history_entries') {
    const batch = log[args.index];
    if (batch?.id !== args.batchId) return JSON.stringify({ err: "That rename batch isn't in the history log anymore." });
    return JSON.stringify({ ok: batch.entries });
  }
  return undefined;
}

const PANEL_ANSWERS = {
  get_last_naming_scheme: '{"ok":null}',
  get_last_movie_naming_scheme: '{"ok":null}',
  save_last_naming_scheme: '{"ok":null}',
  save_last_movie_naming_scheme: '{"ok":null}',
  list_presets: '{"ok":{}}',
  get_tmdb_token: '{"ok":null}',
  get_omdb_api_key: '{"ok":null}',
  get_tv_metadata_source: '{"ok":"tmdb"}',
  get_movie_metadata_source: '{"ok":"tmdb"}',
  rename_history_error: '{"ok":null}',
};

async function openPanel({ answers = {}, hold = [] } = {}) {
  const page = await openPage(shared.browser, shared.served.url, { answers: { ...PANEL_ANSWERS, ...answers }, hold, respond });
  await page.waitForSelector('.rename-panel .list-card');
  return page;
}

// The status line floats over the cards' button rows; a message there would take a mouse click
// meant for a button below it, so the panel's buttons are clicked as their own click() does.
const tap = (page, selector) => page.locator(selector).first().evaluate((button) => button.click());

const entry = (path) => {
  const file = path.slice(path.lastIndexOf('/') + 1);
  const dot = file.lastIndexOf('.');
  return { path, name: dot > 0 ? file.slice(0, dot) : file, ext: dot > 0 ? file.slice(dot + 1).toLowerCase() : '' };
};

async function loadFiles(page, paths) {
  await page.evaluate((files) => (window.__files = files), paths.map(entry));
  await tap(page, '.list-card .load-menu .list-icon-button');
  await tap(page, '.load-menu-popup button:text-is("Select Files…")');
}

async function setScheme(page, scheme) {
  if ((await page.locator('#expression').count()) === 0) await tap(page, '.list-icon-button[title="Naming Scheme"]');
  await page.fill('#expression', scheme);
  await page.locator('#expression').blur();
}

const originalNames = (page) => page.locator('.list-card').first().locator('.list-row-text').allTextContents();
const newNames = (page) => page.locator('.list-card').nth(1).locator('.list-row-text').allTextContents();
const status = (page) => page.locator('.status-bar').textContent();
const callsOf = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd);
const overlayClick = (page) => page.mouse.click(5, 5);
// While the dialog's own operation runs, neither a click on the layer nor Escape closes it.
async function neitherDismisses(page) {
  await overlayClick(page);
  assert.equal(await page.locator('.modal-overlay').count(), 1, 'a click on the layer closed the dialog');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.modal-overlay').count(), 1, 'Escape closed the dialog');
}


async function waitForPreviews(page, texts) {
  await page.waitForFunction(
    (want) => JSON.stringify([...document.querySelectorAll('.list-card')[1].querySelectorAll('.list-row-text')].map((e) => e.textContent)) === JSON.stringify(want),
    texts,
  );
}

describe('rename confirmation', () => {
  test('with only the samples nothing opens', async () => {
    const page = await openPanel();
    await tap(page, '.rename-actions .action-button.primary');
    assert.equal(await status(page), 'Load some real files first — Rename needs files on disk to work with.');
    assert.equal(await page.locator('.modal-overlay').count(), 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('nothing to rename: names that already match, or previews that failed', async () => {
    const page = await openPanel();
    await loadFiles(page, ['/m/a.mkv']);
    await setScheme(page, '{name}');
    await waitForPreviews(page, ['a']);
    await tap(page, '.rename-actions .action-button.primary');
    assert.equal(await status(page), 'Nothing to rename — the computed names already match the current filenames.');
    await tap(page, '.list-icon-button[title="Clear"]');
    await page.evaluate(() => (window.__renderFails = true));
    await loadFiles(page, ['/m/b.mkv']);
    await page.waitForSelector('.list-card >> nth=1 >> .list-row-text:text-is("…")');
    await tap(page, '.rename-actions .action-button.primary');
    assert.equal(
      await status(page),
      "Nothing to rename yet — the naming scheme couldn't be computed for those files (check the naming scheme for errors).",
    );
    assert.equal(await page.locator('.modal-overlay').count(), 0);
    await page.close();
  });

  test('the plan lists the changed files, counts the excluded one and offers the choices', async () => {
    const page = await openPanel({ hold: ['execute_rename'] });
    await loadFiles(page, ['/m/a.mkv', '/m/b.mkv']);
    await setScheme(page, 'Show/{name} new');
    await waitForPreviews(page, ['Show/a new', 'Show/b new']);
    // Loaded while the scheme fails: this one has no preview.
    await page.evaluate(() => (window.__renderFails = true));
    await loadFiles(page, ['/m/c.mkv']);
    await page.waitForSelector('.list-card >> nth=1 >> .list-row-text:text-is("…")');

    await tap(page, '.rename-actions .action-button.primary');
    const dialog = page.locator('.modal-card');
    assert.equal(await dialog.locator('.modal-title').textContent(), 'Confirm Rename');
    assert.deepEqual(await dialog.locator('.modal-plan-row').evaluateAll((rows) =>
      rows.map((r) => [r.querySelector('.modal-plan-old').textContent, r.querySelector('.modal-plan-old').title, r.querySelector('.modal-plan-arrow').textContent, r.querySelector('.modal-plan-new').textContent, r.querySelector('.modal-plan-new').title, r.querySelector('.modal-plan-remove').title])), [
      ['a.mkv', 'a.mkv', '→', 'Show/a new.mkv', 'Show/a new.mkv', 'Exclude this file from the rename'],
      ['b.mkv', 'b.mkv', '→', 'Show/b new.mkv', 'Show/b new.mkv', 'Exclude this file from the rename'],
    ]);
    const explanation = await dialog.locator('.modal-subtitle').textContent();
    assert.match(explanation, /^This will rename 2 files on disk right now\. /);
    assert.match(explanation, / \(1 other file excluded: no valid preview\.\) Some of these also move the file into a new subfolder — any missing folders are created automatically\.$/);
    const group = (label) => dialog.locator(`.action-segmented[aria-label="${label}"] .action-segmented-option`);
    assert.deepEqual(await group('What to do with these files').allTextContents(), ['Rename', 'Copy', 'Symlink']);
    const policies = group('What to do when the computed name already exists');
    assert.deepEqual(await policies.allTextContents(), ['Skip', 'Auto-number', 'Override']);
    assert.deepEqual(await policies.evaluateAll((b) => b.map((x) => x.className)), [
      'action-segmented-option selected',
      'action-segmented-option',
      'action-segmented-option action-segmented-option-danger',
    ]);
    assert.equal(await dialog.locator('.modal-note').getAttribute('class'), 'modal-note');
    await policies.nth(2).click();
    assert.equal(await dialog.locator('.modal-note').getAttribute('class'), 'modal-note modal-note-danger');
    assert.match(await dialog.locator('.modal-note').textContent(), /^If a computed name already exists on disk, it's replaced outright\./);
    await group('What to do with these files').nth(1).click();
    assert.match(await dialog.locator('.modal-subtitle').textContent(), /^This will copy 2 files .* The original file is left exactly where it is; only the new copy\/symlink is created\. .* also place the file/);
    assert.equal(await dialog.locator('.modal-actions .primary').textContent(), 'Copy 2 Files');
    await screenshot(page, 'rename-confirmation');

    // Cancel drops the plan but keeps the choices.
    await dialog.locator('.modal-actions button:text-is("Cancel")').click();
    assert.equal(await page.locator('.modal-overlay').count(), 0);
    await tap(page, '.rename-actions .action-button.primary');
    assert.equal(await page.locator('.modal-actions .primary').textContent(), 'Copy 2 Files');
    await group('What to do with these files').nth(0).click();
    await policies.nth(0).click();

    // The run: everything disabled, the layer ignored, until the answer comes.
    await page.click('.modal-actions .primary');
    assert.equal(await page.locator('.modal-actions .primary').textContent(), 'Renaming…');
    for (const selector of ['.modal-actions button', '.modal-card .action-segmented-option', '.modal-plan-remove'])
      assert.ok(await page.locator(selector).evaluateAll((b) => b.every((x) => x.disabled)), selector);
    await neitherDismisses(page);
    assert.deepEqual((await callsOf(page, 'execute_rename')).map((c) => c.args), [
      {
        items: [
          { source: '/m/a.mkv', newName: 'Show/a new.mkv' },
          { source: '/m/b.mkv', newName: 'Show/b new.mkv' },
        ],
        action: 'move',
        conflict: 'skip',
      },
    ]);
    await page.evaluate(() => (window.__renderFails = false));
    await release(page, 'execute_rename', JSON.stringify({
      ok: [
        { source: '/m/a.mkv', outcome: { status: 'renamed', newPath: '/m/Show/a new.mkv' } },
        { source: '/m/b.mkv', outcome: { status: 'skippedConflict', existingPath: '/m/Show/b new.mkv' } },
      ],
    }));
    await page.waitForSelector('.modal-overlay', { state: 'detached' });
    assert.equal(await status(page), 'Renamed 1 file, 1 skipped (name already exists).');
    assert.deepEqual(await originalNames(page), ['a new.mkv', 'b.mkv', 'c.mkv']);
    // The renamed file's {name} is its new stem; the skipped one renders as before.
    await waitForPreviews(page, ['Show/a new new', 'Show/b new', 'Show/c new']);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('removing every row leaves nothing to confirm', async () => {
    const page = await openPanel();
    await loadFiles(page, ['/m/a.mkv']);
    await setScheme(page, '{name} x');
    await waitForPreviews(page, ['a x']);
    await tap(page, '.rename-actions .action-button.primary');
    await page.click('.modal-plan-remove');
    assert.equal(await page.locator('.modal-plan-list .list-empty-hint').textContent(), 'Every file was excluded — nothing left to rename.');
    assert.equal(await page.locator('.modal-actions .primary').textContent(), 'Rename 0 Files');
    assert.ok(await page.locator('.modal-actions .primary').isDisabled());
    // The layer acts as Cancel.
    await overlayClick(page);
    assert.equal(await page.locator('.modal-overlay').count(), 0);
    await page.close();
  });


  test('a long plan draws only the rows in view; the last one scrolls in and can be excluded', async () => {
    const page = await openPanel();
    const paths = Array.from({ length: 2000 }, (_, i) => `/m/f${String(i).padStart(4, '0')}.mkv`);
    await loadFiles(page, paths);
    await setScheme(page, '{name} x');
    await page.waitForFunction(
      () => window.__bridge.calls.filter((c) => c.cmd === 'render_expression' && c.args.expression === '{name} x').length === 2000,
    );
    // The plan is built from the previews: until the last answer is applied, it holds fewer files.
    for (;;) {
      await tap(page, '.rename-actions .action-button.primary');
      if ((await page.locator('.modal-actions .primary').textContent()) === 'Rename 2000 Files') break;
      await overlayClick(page);
    }
    // Every file is in the plan, but far fewer rows are in the document.
    const drawn = await page.locator('.modal-plan-row').count();
    assert.ok(drawn > 0 && drawn < 200, `${drawn} rows drawn`);
    await page.locator('.modal-plan-list').evaluate((list) => (list.scrollTop = list.scrollHeight));
    const last = page.locator('.modal-plan-row:has(.modal-plan-old:text-is("f1999.mkv"))');
    await last.waitFor();
    assert.equal(await last.locator('.modal-plan-new').textContent(), 'f1999 x.mkv');
    await last.locator('.modal-plan-remove').click();
    assert.equal(await page.locator('.modal-actions .primary').textContent(), 'Rename 1999 Files');
    assert.equal(await page.locator('.modal-plan-old:text-is("f1999.mkv")').count(), 0);
    assert.ok(await page.locator('.modal-plan-old:text-is("f1998.mkv")').isVisible());
    assert.deepEqual(page.errors, []);
    await page.close();
  });
  test('a copy leaves the list alone; a failed run says why and closes all the same', async () => {
    const page = await openPanel({
      answers: { execute_rename: JSON.stringify({ ok: [{ source: '/m/a.mkv', outcome: { status: 'renamed', newPath: '/m/a x.mkv' } }] }) },
    });
    await loadFiles(page, ['/m/a.mkv']);
    await setScheme(page, '{name} x');
    await waitForPreviews(page, ['a x']);
    await tap(page, '.rename-actions .action-button.primary');
    await page.click('.action-segmented-option:text-is("Copy")');
    await page.click('.modal-actions .primary');
    await page.waitForSelector('.modal-overlay', { state: 'detached' });
    assert.equal(await status(page), 'Copied 1 file.');
    assert.deepEqual(await originalNames(page), ['a.mkv']);

    await page.evaluate(() => (window.__bridge.answers.execute_rename = '{"err":"the pool is gone"}'));
    await tap(page, '.rename-actions .action-button.primary');
    assert.equal(await page.locator('.modal-actions .primary').textContent(), 'Copy 1 File');
    await page.click('.modal-actions .primary');
    await page.waitForSelector('.modal-overlay', { state: 'detached' });
    assert.equal(await status(page), 'Rename failed: the pool is gone');
    assert.deepEqual(await originalNames(page), ['a.mkv']);
    await page.close();
  });
  test('a batch the undo history could not take says so after the rename message', async () => {
    const page = await openPanel({
      answers: {
        execute_rename: [
          JSON.stringify({ ok: [{ source: '/m/a.mkv', outcome: { status: 'renamed', newPath: '/m/a x.mkv' } }] }),
          JSON.stringify({ ok: [{ source: '/m/a x.mkv', outcome: { status: 'failed', error: 'gone' } }] }),
        ],
        rename_history_error: JSON.stringify({ ok: "couldn't write /c/history.json: No space left on device (os error 28)" }),
      },
    });
    await loadFiles(page, ['/m/a.mkv']);
    await setScheme(page, '{name} x');
    await waitForPreviews(page, ['a x']);
    await tap(page, '.rename-actions .action-button.primary');
    await page.click('.modal-actions .primary');
    await page.waitForSelector('.modal-overlay', { state: 'detached' });
    await page.waitForFunction(() => document.querySelector('.status-bar')?.textContent?.includes('undo history'));
    assert.equal(
      await status(page),
      "Renamed 1 file. The undo history couldn't be saved: couldn't write /c/history.json: No space left on device (os error 28).",
    );
    assert.equal((await callsOf(page, 'rename_history_error')).length, 1);

    // Nothing renamed: nothing recorded, so the question isn't asked.
    await setScheme(page, '{name} y');
    await waitForPreviews(page, ['a x y']);
    await tap(page, '.rename-actions .action-button.primary');
    await page.click('.modal-actions .primary');
    await page.waitForSelector('.modal-overlay', { state: 'detached' });
    assert.equal(await status(page), 'Renamed 0 files, 1 failed.');
    assert.equal((await callsOf(page, 'rename_history_error')).length, 1);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
  test('a batch whose place in the undo history cannot be asked about says it may not be there', async () => {
    const page = await openPanel({
      answers: {
        execute_rename: JSON.stringify({ ok: [{ source: '/m/a.mkv', outcome: { status: 'renamed', newPath: '/m/a x.mkv' } }] }),
        rename_history_error: JSON.stringify({ err: 'the command ended without an answer' }),
      },
    });
    await loadFiles(page, ['/m/a.mkv']);
    await setScheme(page, '{name} x');
    await waitForPreviews(page, ['a x']);
    await tap(page, '.rename-actions .action-button.primary');
    await page.click('.modal-actions .primary');
    await page.waitForSelector('.modal-overlay', { state: 'detached' });
    await page.waitForFunction(() => document.querySelector('.status-bar')?.textContent?.includes('undo history'));
    assert.equal(await status(page), 'Renamed 1 file. The undo history may not hold this batch: the command ended without an answer.');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

const BATCHES = [
  { id: 'batch-2', timestamp: Date.UTC(2024, 4, 2, 9, 30), action: 'copy', entries: [{ source: '/m/x.mkv', newPath: '/m/copies/X copy.mkv' }] },
  {
    id: 'batch-1',
    timestamp: Date.UTC(2024, 4, 1, 8, 0),
    action: 'move',
    entries: [
      { source: '/m/a.mkv', newPath: '/m/A.mkv' },
      { source: '/m/b.mkv', newPath: '/m/B.mkv' },
    ],
  },
];

describe('history', () => {
  test('loading, the batches newest first, and an undo that moves the files back', async () => {
    const page = await openPanel({ answers: { __history: BATCHES }, hold: ['list_rename_history_batches', 'undo_rename_batch'] });
    await loadFiles(page, ['/m/A.mkv', '/m/B.mkv']);
    await tap(page, '.list-icon-button[title="History"]');
    assert.equal(await page.locator('.modal-title').textContent(), 'Rename History');
    assert.equal(await page.locator('.modal-card .modal-note').textContent(), 'Loading…');
    await release(page, 'list_rename_history_batches');
    await page.waitForSelector('.history-batch');
    await page.waitForFunction(() => !document.querySelector('.history-batch-entries[aria-busy]'));
    assert.deepEqual(
      (await calls(page)).filter((c) => c.cmd.startsWith('list_rename_history_')).map((c) => [c.cmd, c.args]),
      [
        ['list_rename_history_batches', {}],
        ['list_rename_history_entries', { index: 0, batchId: 'batch-2' }],
        ['list_rename_history_entries', { index: 1, batchId: 'batch-1' }],
      ],
    );
    assert.deepEqual(await page.locator('.history-batch-count').allTextContents(), ['1 file · Copy', '2 files']);
    const when = await page.locator('.history-batch-when').allTextContents();
    assert.deepEqual(when, await page.evaluate((b) => b.map((x) => new Date(x.timestamp).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'medium' })), BATCHES));
    assert.deepEqual(
      await page.locator('.history-batch').nth(1).locator('.modal-plan-row').evaluateAll((rows) =>
        rows.map((r) => [r.querySelector('.modal-plan-old').textContent, r.querySelector('.modal-plan-old').title, r.querySelector('.modal-plan-new').textContent, r.querySelector('.modal-plan-new').title])),
      [
        ['A.mkv', '/m/A.mkv', 'a.mkv', '/m/a.mkv'],
        ['B.mkv', '/m/B.mkv', 'b.mkv', '/m/b.mkv'],
      ],
    );
    await screenshot(page, 'rename-history');

    await page.locator('.history-batch').nth(1).locator('.history-undo-button').click();
    assert.deepEqual(await page.locator('.history-undo-button').allTextContents(), ['Undo', 'Undoing…']);
    assert.ok(await page.locator('.history-undo-button').evaluateAll((b) => b.every((x) => x.disabled)));
    assert.ok(await page.locator('.modal-actions button:text-is("Close")').isDisabled());
    await neitherDismisses(page);
    assert.deepEqual((await callsOf(page, 'undo_rename_batch')).map((c) => c.args), [{ batchId: 'batch-1' }]);
    await release(page, 'undo_rename_batch', JSON.stringify({
      ok: [
        { source: '/m/A.mkv', outcome: { status: 'reverted', restoredPath: '/m/a.mkv' } },
        { source: '/m/B.mkv', outcome: { status: 'skippedConflict', existingPath: '/m/b.mkv' } },
      ],
    }));
    await page.waitForFunction(() => document.querySelectorAll('.history-batch').length === 1);
    assert.equal(await status(page), 'Reverted 1 file, 1 skipped (something else is there now).');
    await page.click('.modal-actions button:text-is("Close")');
    assert.deepEqual(await originalNames(page), ['a.mkv', 'B.mkv']);

    // The next opening shows the earlier list until the new read answers.
    await tap(page, '.list-icon-button[title="History"]');
    assert.equal(await page.locator('.history-batch').count(), 1);
    await page.waitForFunction(() => window.__bridge.pending.some((p) => p.cmd === 'list_rename_history_batches'));
    await release(page, 'list_rename_history_batches', '{"ok":[]}');
    await page.waitForSelector('.modal-card .modal-note:text-is("No renames yet — this fills in after you use Rename.")');
    await page.close();
  });

  test('a long batch draws only the entries in view; the other batches and the last entry scroll in', async () => {
    const entries = Array.from({ length: 5000 }, (_, i) => ({ source: `/m/e${i}.mkv`, newPath: `/m/E${i}.mkv` }));
    const batches = [{ id: 'batch-big', timestamp: 1700000200000, action: 'move', entries }, ...BATCHES];
    const page = await openPanel({ answers: { __history: batches } });
    await tap(page, '.list-icon-button[title="History"]');
    await page.waitForSelector('.history-batch');
    assert.deepEqual(await page.locator('.history-batch-count').allTextContents(), ['5000 files', '1 file · Copy', '2 files']);
    await page.waitForFunction(() => !document.querySelector('.history-batch-entries[aria-busy]'));
    const drawn = await page.locator('.history-batch').first().locator('.modal-plan-row').count();
    assert.ok(drawn > 0 && drawn < 200, `${drawn} entries drawn`);
    await page.locator('.history-batch-list').evaluate((list) => (list.scrollTop = list.scrollHeight));
    await page.locator('.modal-plan-old:text-is("E4999.mkv")').waitFor();
    assert.equal(await page.locator('.modal-plan-new[title="/m/e4999.mkv"]').textContent(), 'e4999.mkv');
    // The short batches below the long one are whole and in view.
    const lastBatch = page.locator('.history-batch').nth(2);
    assert.deepEqual(await lastBatch.locator('.modal-plan-old').allTextContents(), ['A.mkv', 'B.mkv']);
    assert.ok(await lastBatch.locator('.modal-plan-old:text-is("B.mkv")').isVisible());
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('failures show inside the dialog: a failed read never says "No renames yet", a failed undo keeps the batch', async () => {
    const page = await openPanel({ answers: { list_rename_history_batches: '{"err":"history.json is a folder"}' } });
    await tap(page, '.list-icon-button[title="History"]');
    const danger = page.locator('.modal-card .modal-note-danger');
    await danger.waitFor();
    assert.equal(await danger.textContent(), "Couldn't load rename history: history.json is a folder");
    assert.equal(await page.locator('.modal-card:has-text("No renames yet")').count(), 0);
    assert.equal(await status(page), "Couldn't load rename history: history.json is a folder");
    await page.click('.modal-actions button:text-is("Close")');

    await page.evaluate((b) => {
      window.__bridge.answers.__history = b;
      window.__bridge.answers.undo_rename_batch = '{"err":"That rename batch isn\'t in the history log anymore."}';
    }, BATCHES);
    await tap(page, '.list-icon-button[title="History"]');
    await page.waitForSelector('.history-batch');
    assert.equal(await page.locator('.modal-note-danger').count(), 0, 'the earlier failure is gone');
    await page.locator('.history-undo-button').first().click();
    await page.waitForSelector('.modal-card .modal-note-danger');
    assert.equal(await page.locator('.modal-card .modal-note-danger').textContent(), "Undo failed: That rename batch isn't in the history log anymore.");
    assert.equal(await page.locator('.history-batch').count(), 2);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('history read in pieces', () => {
  test('batches show at once and their entries fill in; a log changed meanwhile is read again, a batch undone stays out', async () => {
    const newer = { id: 'batch-3', timestamp: Date.UTC(2024, 4, 3, 7, 0), action: 'move', entries: [{ source: '/m/c.mkv', newPath: '/m/C.mkv' }] };
    const page = await openPanel({ answers: { __history: BATCHES }, hold: ['list_rename_history_entries', 'undo_rename_batch'] });
    await tap(page, '.list-icon-button[title="History"]');
    await page.waitForSelector('.history-batch');
    // Every batch with its size before any entry is read; entries are asked for newest first.
    assert.deepEqual(await page.locator('.history-batch-count').allTextContents(), ['1 file · Copy', '2 files']);
    assert.equal(await page.locator('.history-batch-entries[aria-busy="true"]').count(), 2);
    assert.equal(await page.locator('.modal-plan-row').count(), 0);
    await release(page, 'list_rename_history_entries');
    await page.waitForFunction(() => document.querySelectorAll('.history-batch-entries[aria-busy]').length === 1);
    assert.deepEqual(await page.locator('.history-batch').first().locator('.modal-plan-old').allTextContents(), ['X copy.mkv']);

    // A batch recorded meanwhile: the second piece's place now holds another batch, so the list
    // is read again and replaced.
    await page.evaluate((log) => (window.__bridge.answers.__history = log), [newer, ...BATCHES]);
    await release(page, 'list_rename_history_entries');
    for (let i = 0; i < 3; i++) await release(page, 'list_rename_history_entries');
    await page.waitForFunction(() => document.querySelectorAll('.history-batch').length === 3 && !document.querySelector('.history-batch-entries[aria-busy]'));
    assert.deepEqual(await page.locator('.history-batch-count').allTextContents(), ['1 file', '1 file · Copy', '2 files']);
    assert.equal((await callsOf(page, 'list_rename_history_batches')).length, 2);
    await page.click('.modal-actions button:text-is("Close")');

    // Undone while its entries are still being read: it leaves the list at once and stays out.
    await tap(page, '.list-icon-button[title="History"]');
    await page.waitForFunction(() => window.__bridge.pending.some((p) => p.cmd === 'list_rename_history_entries'));
    await page.locator('.history-batch').nth(1).locator('.history-undo-button').click();
    await release(page, 'undo_rename_batch', '{"ok":[]}');
    await page.waitForFunction(() => document.querySelectorAll('.history-batch').length === 2);
    for (let i = 0; i < 3; i++) await release(page, 'list_rename_history_entries');
    await page.waitForFunction(() => !document.querySelector('.history-batch-entries[aria-busy]'));
    assert.deepEqual(await page.locator('.history-batch-count').allTextContents(), ['1 file', '2 files']);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a failed piece shows the load failure inside the dialog', async () => {
    const page = await openPanel({ answers: { __history: BATCHES }, hold: ['list_rename_history_entries'] });
    await tap(page, '.list-icon-button[title="History"]');
    await page.waitForSelector('.history-batch');
    await release(page, 'list_rename_history_entries', '{"err":"the background work ended abnormally"}');
    const danger = page.locator('.modal-card .modal-note-danger');
    await danger.waitFor();
    assert.equal(await danger.textContent(), "Couldn't load rename history: the background work ended abnormally");
    assert.equal(await page.locator('.history-batch').count(), 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('presets', () => {
  const open = (page) => tap(page, '.list-icon-button[title="Presets"]');

  test('nine slots; save, clear and apply, each slot busy on its own', async () => {
    const page = await openPanel({ answers: { list_presets: '{"ok":{"3":"{name} three"}}' }, hold: ['save_preset', 'delete_preset'] });
    await setScheme(page, '{n} current');
    await open(page);
    assert.equal(await page.locator('.modal-title').textContent(), 'Naming Scheme Presets');
    assert.equal(
      await page.locator('.modal-subtitle').textContent(),
      'Save up to 9 naming schemes and jump between them instantly — click a saved one below, or just press its number key (1-9) anywhere in the app while no text field is focused. Save Current stores whatever naming scheme is active right now into that slot, overwriting anything already there.',
    );
    await page.waitForSelector('.preset-row[data-slot="3"] button.preset-expression');
    assert.deepEqual(await page.locator('.preset-slot-badge').allTextContents(), ['1', '2', '3', '4', '5', '6', '7', '8', '9']);
    assert.deepEqual(await page.locator('.preset-expression').allTextContents(), ['Unused', 'Unused', '{name} three', 'Unused', 'Unused', 'Unused', 'Unused', 'Unused', 'Unused']);
    assert.equal(await page.getAttribute('.preset-row[data-slot="3"] .preset-expression', 'title'), 'Apply: {name} three');
    assert.equal(await page.locator('.preset-clear-button').count(), 1);
    assert.equal(await page.getAttribute('.preset-clear-button', 'title'), 'Clear preset 3');

    await page.click('.preset-row[data-slot="5"] .preset-save-button');
    assert.equal(await page.locator('.preset-row[data-slot="5"] .preset-save-button').textContent(), '…');
    assert.ok(await page.locator('.preset-row[data-slot="5"] .preset-save-button').isDisabled());
    assert.ok(await page.locator('.modal-actions button:text-is("Close")').isDisabled());
    await neitherDismisses(page);
    // A second row takes the busy mark.
    await page.click('.preset-row[data-slot="3"] .preset-clear-button');
    assert.equal(await page.locator('.preset-row[data-slot="5"] .preset-save-button').textContent(), 'Save Current');
    assert.ok(await page.locator('.preset-row[data-slot="3"] .preset-expression').isDisabled());
    await release(page, 'save_preset');
    await release(page, 'delete_preset');
    await page.waitForSelector('.preset-row[data-slot="5"] button.preset-expression');
    assert.deepEqual((await callsOf(page, 'save_preset')).map((c) => c.args), [{ slot: '5', expression: '{n} current' }]);
    assert.deepEqual((await callsOf(page, 'delete_preset')).map((c) => c.args), [{ slot: '3' }]);
    assert.deepEqual(await page.locator('.preset-expression').allTextContents(), ['Unused', 'Unused', 'Unused', 'Unused', '{n} current', 'Unused', 'Unused', 'Unused', 'Unused']);
    await screenshot(page, 'rename-presets');

    await setSchemeBehindDialog(page, 'other');
    await page.click('.preset-row[data-slot="5"] .preset-expression');
    assert.equal(await status(page), 'Applied preset 5.');
    assert.equal(await page.locator('.modal-overlay').count(), 1, 'applying keeps the dialog open');
    await page.click('.modal-actions button:text-is("Close")');
    assert.equal(await page.inputValue('#expression'), '{n} current');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  // The editor lies under the dialog; the active scheme is changed as typing would.
  async function setSchemeBehindDialog(page, scheme) {
    await page.evaluate((s) => {
      const input = document.querySelector('#expression');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, s);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }, scheme);
  }

  test('a failed save or clear shows inside the dialog', async () => {
    const page = await openPanel({
      answers: { list_presets: '{"ok":{"2":"{n}"}}', save_preset: '{"err":"Can\'t save an empty naming scheme as a preset."}', delete_preset: '{"err":"couldn\'t write presets.json: disk full"}' },
    });
    await open(page);
    await page.waitForSelector('.preset-clear-button');
    await page.click('.preset-row[data-slot="1"] .preset-save-button');
    const danger = page.locator('.modal-card .modal-note-danger');
    await danger.waitFor();
    assert.equal(await danger.textContent(), "Couldn't save preset 1: Can't save an empty naming scheme as a preset.");
    assert.equal(await status(page), "Couldn't save preset 1: Can't save an empty naming scheme as a preset.");
    await page.click('.preset-clear-button');
    await page.waitForSelector('.modal-card .modal-note-danger:has-text("clear")');
    assert.equal(await danger.textContent(), "Couldn't clear preset 2: couldn't write presets.json: disk full");
    assert.equal(await page.locator('.preset-row[data-slot="2"] .preset-expression').textContent(), '{n}');
    await page.close();
  });

  test('digit keys apply a slot only with the focus outside text fields and no dialog open', async () => {
    const page = await openPanel({
      answers: { list_presets: '{"ok":{"3":"{name} three","4":"{name} four"}}', list_rename_history_batches: '{"ok":[]}' },
    });
    await loadFiles(page, ['/m/a.mkv']);
    await setScheme(page, '{name}');
    await waitForPreviews(page, ['a']);

    // Typed into the scheme's field: the digit is text there.
    await page.focus('#expression');
    await page.keyboard.press('End');
    await page.keyboard.press('3');
    assert.equal(await page.inputValue('#expression'), '{name}3');
    await setScheme(page, '{name}');

    for (const [what, openIt, closeIt] of [
      ['History', () => tap(page, '.list-icon-button[title="History"]'), () => page.click('.modal-actions button:text-is("Close")')],
      ['Presets', () => open(page), () => page.click('.modal-actions button:text-is("Close")')],
      ['Fetch Data Settings', () => tap(page, '.list-icon-button[title="Fetch Data Settings"]'), () => page.click('.modal-actions button:text-is("Cancel")')],
      ['the theme dialog', () => page.click('.sidebar-settings-button'), () => page.click('.modal-actions button:text-is("Done")')],
    ]) {
      await openIt();
      await page.locator('.modal-overlay').waitFor();
      await page.keyboard.press('5');
      await page.keyboard.press('3');
      await closeIt();
      assert.equal(await page.inputValue('#expression'), '{name}', `a digit applied with ${what} open`);
    }
    await page.keyboard.press('Control+3');
    await page.keyboard.press('Alt+3');
    assert.equal(await page.inputValue('#expression'), '{name}');

    await page.locator('.rename-panel').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('3');
    assert.equal(await page.inputValue('#expression'), '{name} three');
    await waitForPreviews(page, ['a three']);
    assert.equal(await status(page), 'Applied preset 3.');
    // An empty slot does nothing.
    await page.keyboard.press('7');
    assert.equal(await page.inputValue('#expression'), '{name} three');

    // The toggle chooses the scheme the key changes, also with the editor closed.
    await page.click('.action-segmented-option:text-is("Movies")');
    await tap(page, '.list-icon-button[title="Naming Scheme"]');
    await page.keyboard.press('4');
    await tap(page, '.list-icon-button[title="Naming Scheme"]');
    assert.equal(await page.inputValue('#expression'), '{name} four');
    await page.click('.action-segmented-option:text-is("TV Shows")');
    assert.equal(await page.inputValue('#expression'), '{name} three');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('dialog layer', () => {
  test('a press and a release on the layer close a dialog; a drag across the card edge does not', async () => {
    const page = await openPanel();
    await tap(page, '.list-icon-button[title="Fetch Data Settings"]');
    await page.fill('#tmdb-token', 'typed token');
    // Selecting the field's text past the card's edge.
    const field = await page.locator('#tmdb-token').boundingBox();
    await page.mouse.move(field.x + field.width - 4, field.y + field.height / 2);
    await page.mouse.down();
    await page.mouse.move(5, 5, { steps: 4 });
    await page.mouse.up();
    assert.equal(await page.locator('.modal-overlay').count(), 1, 'a drag out of the card closed the dialog');
    // Pressed on the layer, released in the card.
    await page.mouse.move(5, 5);
    await page.mouse.down();
    await page.mouse.move(field.x + 4, field.y + field.height / 2, { steps: 4 });
    await page.mouse.up();
    assert.equal(await page.locator('.modal-overlay').count(), 1, 'a drag into the card closed the dialog');
    assert.equal(await page.inputValue('#tmdb-token'), 'typed token');
    await overlayClick(page);
    assert.equal(await page.locator('.modal-overlay').count(), 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('fetch data settings', () => {
  const PLACEHOLDER = 'placeholder-from-the-back-end';
  const openSettings = (page) => tap(page, '.list-icon-button[title="Fetch Data Settings"]');

  test('what is stored shows only as placeholders; sources are stored when chosen', async () => {
    const page = await openPanel({
      answers: {
        get_tmdb_token: JSON.stringify({ ok: PLACEHOLDER }),
        get_tv_metadata_source: '{"ok":"omdb"}',
        save_tv_metadata_source: '{"ok":null}',
        save_movie_metadata_source: '{"err":"couldn\'t write settings.json: read-only"}',
      },
    });
    await openSettings(page);
    const card = page.locator('.modal-card.modal-card-compact');
    assert.equal(await card.locator('.modal-title').textContent(), 'Fetch Data Settings');
    assert.deepEqual(await card.locator('.modal-field-label').allTextContents(), ['TV episode source', 'Movie source', 'TMDB API Read Access Token', 'OMDb API Key']);
    assert.equal(await card.locator('label[for="tmdb-token"]').count(), 1);
    const tv = card.locator('[aria-label="Which source Fetch Data uses for TV episodes"] .action-segmented-option');
    const movie = card.locator('[aria-label="Which source Fetch Data uses for movies"] .action-segmented-option');
    assert.deepEqual(await tv.allTextContents(), ['TMDB', 'TVmaze', 'OMDb']);
    assert.deepEqual(await movie.allTextContents(), ['TMDB', 'OMDb']);
    assert.equal(await card.locator('.action-segmented-option.selected').first().textContent(), 'OMDb');
    const subtitles = () => card.locator('.modal-subtitle').allTextContents();
    assert.equal((await subtitles())[0], 'Uses OMDb for TV episode titles and air dates — needs the OMDb API key below.');
    assert.equal((await subtitles())[1], "Uses TheMovieDB for movie titles and release dates — needs the TMDB API token below. TVmaze isn't an option here — it has no movie catalog.");
    assert.equal(
      (await subtitles())[2],
      'Get a free API Read Access Token from your TMDB account under Settings → API, and/or a free API key from OMDb, then paste whichever one(s) you need below. Each credential is stored locally on this machine and never leaves it except to call that source directly.',
    );
    assert.deepEqual(await card.locator('.modal-subtitle a').evaluateAll((a) => a.map((x) => [x.textContent, x.target, x.rel])), [
      ['TMDB', '_blank', 'noreferrer'],
      ['OMDb', '_blank', 'noreferrer'],
    ]);

    const token = card.locator('#tmdb-token');
    const key = card.locator('#omdb-key');
    assert.deepEqual(await token.evaluate((i) => [i.type, i.value, i.placeholder, i.className, i.autocomplete, i.spellcheck]), [
      'password', '', '•••••••••• (already saved — enter a new token to replace it)', 'modal-text-input', 'off', false,
    ]);
    assert.deepEqual(await key.evaluate((i) => [i.type, i.value, i.placeholder]), ['password', '', 'Paste your OMDb key here']);
    assert.deepEqual(await card.locator('.modal-inline-remove').allTextContents(), ['Remove TMDB Token']);
    assert.ok(!(await page.content()).includes(PLACEHOLDER), 'the getter\'s answer reached the page');
    await screenshot(page, 'rename-fetch-settings');

    await tv.nth(1).click();
    assert.equal((await subtitles())[0], 'Uses TVmaze for TV episode titles and air dates — free, no API token needed at all.');
    assert.deepEqual((await callsOf(page, 'save_tv_metadata_source')).map((c) => c.args), [{ source: 'tvmaze' }]);
    await movie.nth(1).click();
    assert.match((await subtitles())[1], /^Uses OMDb for movie titles .* it has no movie catalog\.$/);
    const danger = card.locator('.modal-note-danger');
    await danger.waitFor();
    assert.equal(await danger.textContent(), "Couldn't save the movie source setting: couldn't write settings.json: read-only");
    assert.equal(await movie.nth(1).getAttribute('class'), 'action-segmented-option selected', 'the choice stays in effect');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('save: blanks close at once; a token is saved trimmed and never shown back', async () => {
    const page = await openPanel({ hold: ['save_tmdb_token'] });
    await openSettings(page);
    await page.fill('#tmdb-token', '   ');
    await page.click('.modal-actions button:text-is("Save")');
    assert.equal(await page.locator('.modal-overlay').count(), 0);
    assert.equal((await callsOf(page, 'save_tmdb_token')).length, 0);
    assert.equal(await page.locator('.status-bar').count(), 0);

    await openSettings(page);
    await page.fill('#tmdb-token', '  tok-SECRET-123  ');
    await page.click('.modal-actions button:text-is("Save")');
    assert.equal(await page.locator('.modal-actions .primary').textContent(), 'Saving…');
    assert.ok(await page.locator('.modal-actions .primary').isDisabled());
    assert.ok(await page.locator('.modal-actions button:text-is("Cancel")').isDisabled());
    await neitherDismisses(page);
    // The fields and sources stay usable while saving.
    assert.ok(await page.locator('#omdb-key').isEditable());
    assert.ok(await page.locator('.action-segmented-option').first().isEnabled());
    await release(page, 'save_tmdb_token');
    await page.waitForSelector('.modal-overlay', { state: 'detached' });
    assert.deepEqual((await calls(page)).filter((c) => c.cmd.startsWith('save_') && c.cmd !== 'save_last_naming_scheme' && c.cmd !== 'save_last_movie_naming_scheme'), [
      { cmd: 'save_tmdb_token', args: { token: 'tok-SECRET-123' } },
    ]);
    assert.equal(await status(page), 'Fetch Data settings saved.');
    await openSettings(page);
    assert.equal(await page.inputValue('#tmdb-token'), '');
    assert.equal(await page.getAttribute('#tmdb-token', 'placeholder'), '•••••••••• (already saved — enter a new token to replace it)');
    const html = await page.content();
    const values = await page.$$eval('input', (inputs) => inputs.map((i) => i.value).join('\n'));
    assert.ok(!html.includes('SECRET') && !values.includes('SECRET'), 'the saved token came back to the page');
    await page.close();
  });

  test('a failed save keeps the dialog and the typed texts; remove; cancel keeps typing until the key button', async () => {
    const page = await openPanel({
      answers: {
        get_omdb_api_key: JSON.stringify({ ok: PLACEHOLDER }),
        save_tmdb_token: '{"ok":null}',
        save_omdb_api_key: '{"err":"couldn\'t write settings.json: disk full"}',
      },
    });
    await openSettings(page);
    await page.fill('#tmdb-token', 'tok');
    await page.fill('#omdb-key', 'key');
    await page.click('.modal-actions button:text-is("Save")');
    const danger = page.locator('.modal-card .modal-note-danger');
    await danger.waitFor();
    assert.equal(await danger.textContent(), "Couldn't save: couldn't write settings.json: disk full");
    assert.equal(await status(page), "Couldn't save: couldn't write settings.json: disk full");
    assert.deepEqual([await page.inputValue('#tmdb-token'), await page.inputValue('#omdb-key')], ['tok', 'key']);
    // The token's step succeeded before the key failed: it counts as stored.
    assert.deepEqual(await page.locator('.modal-inline-remove').allTextContents(), ['Remove TMDB Token', 'Remove OMDb Key']);

    await page.evaluate(() => (window.__bridge.answers.save_omdb_api_key = '{"ok":null}'));
    await page.click('.modal-inline-remove:text-is("Remove OMDb Key")');
    await page.waitForFunction(() => document.querySelectorAll('.modal-inline-remove').length === 1);
    assert.equal(await page.inputValue('#omdb-key'), '');
    assert.equal(await page.getAttribute('#omdb-key', 'placeholder'), 'Paste your OMDb key here');
    assert.equal(await status(page), 'OMDb API key removed.');
    assert.deepEqual((await callsOf(page, 'save_omdb_api_key')).map((c) => c.args), [{ key: 'key' }, { key: '' }]);

    await page.evaluate(() => (window.__bridge.answers.save_tmdb_token = '{"err":"no config dir"}'));
    await page.click('.modal-inline-remove:text-is("Remove TMDB Token")');
    await page.waitForSelector('.modal-card .modal-note-danger:has-text("remove the token")');
    assert.equal(await danger.textContent(), "Couldn't remove the token: no config dir");
    assert.equal(await page.locator('.modal-inline-remove').count(), 1);

    await page.click('.modal-actions button:text-is("Cancel")');
    assert.equal(await page.locator('.modal-overlay').count(), 0);
    await openSettings(page);
    assert.deepEqual([await page.inputValue('#tmdb-token'), await page.inputValue('#omdb-key')], ['', '']);
    assert.equal(await page.locator('.modal-note-danger').count(), 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('while a removal runs, Save, Cancel, the remove buttons and the layer are blocked', async () => {
    const page = await openPanel({
      answers: { get_tmdb_token: JSON.stringify({ ok: PLACEHOLDER }), get_omdb_api_key: JSON.stringify({ ok: PLACEHOLDER }) },
      hold: ['save_tmdb_token'],
    });
    await openSettings(page);
    await page.waitForFunction(() => document.querySelectorAll('.modal-inline-remove').length === 2);
    await page.click('.modal-inline-remove:text-is("Remove TMDB Token")');
    assert.equal(await page.locator('.modal-actions .primary').textContent(), 'Saving…');
    for (const selector of ['.modal-actions button', '.modal-inline-remove'])
      assert.ok(await page.locator(selector).evaluateAll((b) => b.every((x) => x.disabled)), selector);
    await neitherDismisses(page);
    await release(page, 'save_tmdb_token');
    await page.waitForFunction(() => document.querySelectorAll('.modal-inline-remove').length === 1);
    assert.equal(await page.getAttribute('#tmdb-token', 'placeholder'), 'Paste your TMDB token here');
    assert.equal(await status(page), 'TMDB token removed.');
    assert.deepEqual((await callsOf(page, 'save_tmdb_token')).map((c) => c.args), [{ token: '' }]);
    assert.ok(await page.locator('.modal-actions .primary').isEnabled());
    await page.close();
  });

  test("Fetch Data's missing-credential path opens the dialog with what was typed; the key button empties it", async () => {
    const page = await openPanel({
      answers: {
        guess_episode: JSON.stringify({ ok: { seriesName: 'Show', season: 1, episode: 2 } }),
        guess_movie: '{"ok":null}',
        guess_release_info: '{"ok":null}',
        probe_media_files: '{"ok":[]}',
      },
    });
    await loadFiles(page, ['/m/Show.S01E02.mkv']);
    await openSettings(page);
    await page.fill('#tmdb-token', 'typed token');
    await page.fill('#omdb-key', 'typed key');
    await page.click('.modal-actions button:text-is("Cancel")');

    await tap(page, '.rename-actions .action-button:not(.primary)');
    const missing = 'Add a free TMDB API token in Settings first, then Fetch Data will work.';
    await page.waitForFunction((t) => document.querySelector('.status-bar')?.textContent === t, missing);
    // Match's own fetch opens nothing.
    assert.equal(await page.locator('.modal-overlay').count(), 0);
    await page.waitForFunction(() => !document.querySelector('.rename-actions .action-button:not(.primary)').disabled);
    await tap(page, '.list-icon-button[title^="Fetch Data (Match"]');
    await page.locator('.modal-overlay').waitFor();
    assert.deepEqual([await page.inputValue('#tmdb-token'), await page.inputValue('#omdb-key')], ['typed token', 'typed key']);
    await page.click('.modal-actions button:text-is("Cancel")');
    await openSettings(page);
    assert.deepEqual([await page.inputValue('#tmdb-token'), await page.inputValue('#omdb-key')], ['', '']);
    assert.deepEqual(await callsOf(page, 'fetch_metadata'), []);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
