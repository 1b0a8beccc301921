// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, callsBesidesRenameStart, heldCount, openPage, release, screenshot, sharedBrowser } from './harness.mjs';

const shared = sharedBrowser();

const ok = (value) => JSON.stringify({ ok: value });
const err = (text) => JSON.stringify({ err: text });
const found = (seriesName, episodes) => ok({ status: 'found', seriesName, episodes });
const ep = (episodeNumber, title, airDate = null) => ({ episodeNumber, title, airDate });
const OFFICE = found('The Office', [ep(1, 'Pilot', '2005-03-24'), ep(2, 'Diversity Day', ''), ep(10, 'Christmas Party')]);

async function episodesPage(options = {}) {
  const page = await openPage(shared.browser, shared.served.url, options);
  await page.click('[data-tab="episodes"]');
  await page.waitForSelector('.episodes-panel');
  return page;
}

const browseCalls = async (page) => (await calls(page)).filter((c) => c.cmd === 'browse_episodes').map((c) => c.args);
const text = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent));
const statusLine = async (page) => (await text(page, '.episodes-status'))[0] ?? null;
const rows = (page) =>
  page.$$eval('.episodes-row', (els) =>
    els.map((e) => [...e.children].map((c) => `${c.className}:${c.textContent}`)),
  );
const stepDown = (page) => page.locator('.episodes-season-stepper button').first();
const stepUp = (page) => page.locator('.episodes-season-stepper button').last();
const browseButton = (page) => page.locator('.episodes-search-row-inline > button.primary');

describe('episodes: searching', () => {
  test('a fresh panel sends nothing and invites a search', async () => {
    const page = await episodesPage();
    assert.equal(await page.inputValue('#episodes-season'), '1');
    assert.equal(await stepDown(page).isDisabled(), true);
    assert.equal(await stepUp(page).isDisabled(), false);
    assert.equal(await stepDown(page).textContent(), '−');
    assert.equal(await page.getAttribute('#episodes-series', 'placeholder'), 'e.g. Breaking Bad');
    assert.deepEqual(await text(page, '.episodes-empty-note'), ['Search a series and season to browse its episode list.']);
    assert.deepEqual(await text(page, '.episodes-hint'), [
      "Searches whichever TV source (TMDB, TVmaze, or OMDb) is set in the Rename panel's Fetch Data Settings — no separate credentials needed here.",
    ]);
    assert.deepEqual(await callsBesidesRenameStart(page), [{ cmd: 'get_theme', args: {} }]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a search is sent trimmed, runs once, and shows the rows as answered', async () => {
    const page = await episodesPage({ answers: { browse_episodes: OFFICE }, hold: ['browse_episodes'] });
    await page.fill('#episodes-series', '  The Office ');
    await page.press('#episodes-series', 'Enter');
    await page.waitForSelector('text=Searching…');
    assert.equal(await browseButton(page).isDisabled(), true);
    assert.equal(await stepUp(page).isDisabled(), true);
    assert.equal(await page.isDisabled('#episodes-series'), false);
    // Enter and the button while the search runs start nothing.
    await page.press('#episodes-series', 'Enter');
    await browseButton(page).click({ force: true });
    assert.equal(await heldCount(page, 'browse_episodes'), 1);
    assert.equal(await page.locator('.episodes-empty-note').count(), 0, 'no note while busy');

    await release(page, 'browse_episodes');
    await page.waitForSelector('.episodes-row');
    assert.deepEqual(await browseCalls(page), [{ seriesQuery: 'The Office', season: 1 }]);
    assert.deepEqual(await text(page, '.episodes-series-name'), ['The Office — Season 1']);
    assert.deepEqual(await rows(page), [
      ['episodes-row-number:01', 'episodes-row-title:Pilot', 'episodes-row-date:2005-03-24'],
      ['episodes-row-number:02', 'episodes-row-title:Diversity Day'],
      ['episodes-row-number:10', 'episodes-row-title:Christmas Party'],
    ]);
    assert.equal(await browseButton(page).textContent(), 'Browse');
    assert.equal(await statusLine(page), null);
    await screenshot(page, 'episodes-found');

    // A blank name sends nothing and keeps what is shown.
    await page.fill('#episodes-series', '   ');
    await browseButton(page).click();
    assert.equal(await statusLine(page), 'Enter a series name to search for.');
    assert.equal((await rows(page)).length, 3);
    assert.equal((await browseCalls(page)).length, 1);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('stepping searches only after the first answer; failures and refusals clear the rows', async () => {
    const page = await episodesPage({
      answers: {
        browse_episodes: [
          OFFICE,
          ok({ status: 'failed', error: 'no TVmaze match for "The Ofice"' }),
          err('invalid args `season`: expected i32'),
          found('The Office', []),
        ],
      },
    });
    await page.fill('#episodes-series', 'The Office');
    await stepUp(page).click();
    await stepUp(page).click();
    await stepDown(page).click();
    assert.equal(await page.inputValue('#episodes-season'), '2');
    assert.deepEqual(await browseCalls(page), [], 'stepping before any answer only changes the number');

    await browseButton(page).click();
    await page.waitForSelector('.episodes-row');
    await stepUp(page).click();
    await page.waitForSelector('.episodes-status');
    assert.equal(await statusLine(page), 'no TVmaze match for "The Ofice"');
    assert.equal(await page.locator('.episodes-row, .episodes-results-header, .episodes-empty-note').count(), 0);

    await stepDown(page).click();
    await page.waitForFunction(() => document.querySelector('.episodes-status')?.textContent.startsWith('invalid'));
    assert.equal(await statusLine(page), 'invalid args `season`: expected i32');

    // A blank series name while stepping after an answer shows the blank-name message.
    await page.fill('#episodes-series', ' ');
    await stepUp(page).click();
    assert.equal(await statusLine(page), 'Enter a series name to search for.');
    await page.fill('#episodes-series', 'The Office');
    await stepUp(page).click();
    await page.waitForFunction(() => document.querySelector('.episodes-status')?.textContent.includes('no episodes'));
    assert.equal(await statusLine(page), 'The Office — no episodes found for season 4.');
    assert.equal(await page.locator('.episodes-row, .episodes-results-header, .episodes-empty-note').count(), 0);
    assert.deepEqual((await browseCalls(page)).map((a) => a.season), [2, 3, 2, 4]);
    await page.close();
  });

  test('a long service error is cut to 300 characters and shown as text', async () => {
    const body = `<b>bold</b>${'x'.repeat(400)}`;
    const page = await episodesPage({ answers: { browse_episodes: ok({ status: 'failed', error: `TMDB API error (status 502): ${body}` }) } });
    await page.fill('#episodes-series', 'x');
    await browseButton(page).click();
    await page.waitForSelector('.episodes-status');
    const shown = await statusLine(page);
    assert.equal(Array.from(shown).length, 301);
    assert.ok(shown.startsWith('TMDB API error (status 502): <b>bold</b>xxx'));
    assert.ok(shown.endsWith('x…'));
    assert.equal(await page.locator('.episodes-status b').count(), 0);
    await page.close();
  });

  test('an answer that arrives after the tab was left changes nothing', async () => {
    const page = await episodesPage({ answers: { browse_episodes: OFFICE }, hold: ['browse_episodes'] });
    await page.fill('#episodes-series', 'The Office');
    await browseButton(page).click();
    await page.click('[data-tab="subtitles"]');
    await page.click('[data-tab="episodes"]');
    await release(page, 'browse_episodes');
    await page.waitForTimeout(50);
    assert.equal(await page.locator('.episodes-row').count(), 0);
    assert.deepEqual(await text(page, '.episodes-empty-note'), ['Search a series and season to browse its episode list.']);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('episodes: the season input', () => {
  test('keeps a number being typed and clamps it when used', async () => {
    const page = await episodesPage({ answers: { browse_episodes: OFFICE } });
    const season = page.locator('#episodes-season');
    // Clearing the field while typing does not put the 1 back under the cursor.
    await season.click();
    await season.press('Backspace');
    assert.equal(await season.inputValue(), '');
    assert.equal(await stepDown(page).isDisabled(), true);
    await season.pressSequentially('12');
    assert.equal(await season.inputValue(), '12');
    assert.equal(await stepDown(page).isDisabled(), false);
    await page.fill('#episodes-series', 'The Office');
    await page.press('#episodes-series', 'Enter');
    await page.waitForSelector('.episodes-row');
    assert.equal(await season.inputValue(), '12');
    assert.deepEqual(await browseCalls(page), [{ seriesQuery: 'The Office', season: 12 }]);

    for (const typed of ['0', '-3', '']) {
      await season.fill(typed);
      assert.equal(await stepDown(page).isDisabled(), true, `after typing ${JSON.stringify(typed)}`);
      await season.blur();
      assert.equal(await season.inputValue(), '1', `shown after typing ${JSON.stringify(typed)}`);
    }
    assert.equal((await browseCalls(page)).length, 1, 'typing never searches');
    await page.close();
  });

  test('a fractional season is sent as typed and the refusal is shown', async () => {
    const page = await episodesPage({ answers: { browse_episodes: [OFFICE, err('invalid args `season`: expected i32')] } });
    await page.fill('#episodes-series', 'The Office');
    await browseButton(page).click();
    await page.waitForSelector('.episodes-row');
    await page.fill('#episodes-season', '2.5');
    await browseButton(page).click();
    await page.waitForSelector('.episodes-status');
    assert.deepEqual((await browseCalls(page)).map((a) => a.season), [1, 2.5]);
    assert.equal(await statusLine(page), 'invalid args `season`: expected i32');
    assert.equal(await page.locator('.episodes-row').count(), 0);
    await page.close();
  });
});

describe('episodes: Copy list', () => {
  const clipboardPage = async (answers) => {
    const page = await episodesPage({ answers });
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: shared.served.url });
    return page;
  };

  test('copies the rows with the season they were searched with', async () => {
    const page = await clipboardPage({ browse_episodes: found('Example Show', [ep(1, 'Pilot'), ep(2, 'Second')]) });
    await page.fill('#episodes-series', 'example');
    await page.fill('#episodes-season', '2');
    await browseButton(page).click();
    await page.waitForSelector('.episodes-row');
    // A new number typed without searching changes neither the header nor the copied season.
    await page.fill('#episodes-season', '5');
    await page.locator('#episodes-season').blur();
    assert.deepEqual(await text(page, '.episodes-series-name'), ['Example Show — Season 2']);
    await page.click('text=Copy list');
    await page.waitForSelector('.episodes-status');
    assert.equal(await statusLine(page), 'Copied 2 episode names to the clipboard.');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'Example Show - 2x01 - Pilot\nExample Show - 2x02 - Second');
    await page.close();
  });

  test('the status line under a long list stays in view, not under the rows', async () => {
    const many = Array.from({ length: 60 }, (_, i) => ep(i + 1, `Episode ${i + 1}`));
    const page = await clipboardPage({ browse_episodes: found('Long Show', many) });
    await page.fill('#episodes-series', 'long');
    await browseButton(page).click();
    await page.waitForSelector('.episodes-row');
    await page.click('text=Copy list');
    await page.waitForSelector('.episodes-status');
    const onTop = await page.evaluate(() => {
      const box = document.querySelector('.episodes-status').getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + 5, box.top + box.height / 2);
      return [hit?.className, box.bottom <= window.innerHeight];
    });
    assert.deepEqual(onTop, ['episodes-status', true]);
    await page.close();
  });

  test('a refused write says so and keeps the list', async () => {
    const page = await clipboardPage({ browse_episodes: found('Example Show', [ep(1, 'Pilot')]) });
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
    });
    await page.fill('#episodes-series', 'example');
    await browseButton(page).click();
    await page.waitForSelector('.episodes-row');
    await page.click('text=Copy list');
    await page.waitForSelector('.episodes-status');
    assert.equal(await statusLine(page), "Couldn't copy to the clipboard.");
    assert.equal(await page.locator('.episodes-row').count(), 1);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
