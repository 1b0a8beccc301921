// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, callsBesidesRenameStart, heldCount, openPage, release, screenshot, sharedBrowser } from './harness.mjs';

const shared = sharedBrowser();

const ok = (value) => JSON.stringify({ ok: value });
const err = (text) => JSON.stringify({ err: text });
const entry = (path) => {
  const file = path.slice(path.lastIndexOf('/') + 1);
  const dot = file.lastIndexOf('.');
  return { path, name: file.slice(0, dot), ext: file.slice(dot + 1).toLowerCase() };
};
const hit = (fileId, over = {}) => ({
  fileId,
  release: `Release ${fileId}`,
  language: 'en',
  downloadCount: 0,
  hearingImpaired: false,
  hd: false,
  moviehashMatch: false,
  uploader: null,
  ...over,
});
const saved = (savedPath) => ok({ savedPath, remainingDownloads: 19, allowedDownloads: 20 });
const NOTHING_STORED = {
  get_opensubtitles_api_key: ok(null),
  get_opensubtitles_username: ok(null),
  has_opensubtitles_password: ok(false),
};
const NO_KEY = 'Add a free OpenSubtitles API key in Subtitle Settings first.';

async function subtitlesPage({ answers = {}, hold = [] } = {}) {
  const page = await openPage(shared.browser, shared.served.url, { answers: { ...NOTHING_STORED, ...answers }, hold });
  await page.click('[data-tab="subtitles"]');
  await page.waitForSelector('.subtitles-panel');
  return page;
}

const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent));
const statusLine = async (page) => (await texts(page, '.subtitles-status'))[0] ?? null;
const callsOf = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd).map((c) => c.args);
const form = (page) =>
  page.evaluate(() => ['subtitles-query', 'subtitles-season', 'subtitles-episode', 'subtitles-year'].map((id) => document.getElementById(id).value));
const searchButton = (page) => page.locator('.subtitles-search-form > button.primary');
const rowButtons = (page) => page.$$eval('.subtitles-result-row button', (bs) => bs.map((b) => [b.textContent, b.disabled]));
const FIRST_NOTE =
  'Load a video file (or just type a title) and search — OpenSubtitles searching needs a free API key, downloading also needs your OpenSubtitles account login. See Subtitle Settings above.';

describe('subtitles: loading a video', () => {
  test('a fresh panel asks only whether the credentials are stored', async () => {
    const page = await subtitlesPage();
    assert.deepEqual(await texts(page, '.subtitles-loaded-name'), ['No video file loaded']);
    assert.equal(await page.inputValue('#subtitles-language'), 'en');
    assert.equal(await page.locator('#subtitles-language option').count(), 15);
    assert.deepEqual(await texts(page, '.subtitles-empty-note'), [FIRST_NOTE]);
    assert.deepEqual(
      (await callsBesidesRenameStart(page)).map((c) => c.cmd).sort(),
      ['get_opensubtitles_api_key', 'get_opensubtitles_username', 'get_theme', 'has_opensubtitles_password'],
    );
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  const loads = [
    [
      'an episode guess fills title, season and episode',
      '/media/Show.S02E05.MKV',
      { guess_episode: ok({ seriesName: 'Show', season: 2, episode: 5 }) },
      ['Show', '2', '5', ''],
    ],
    [
      'an episode guess without a series name leaves the title empty',
      '/media/S01E03.mkv',
      { guess_episode: ok({ seriesName: '', season: 1, episode: 3 }) },
      ['', '1', '3', ''],
    ],
    [
      'a movie guess without a year',
      '/media/Heat.mkv',
      { guess_episode: ok(null), guess_movie: ok({ title: 'Heat', year: null }) },
      ['Heat', '', '', ''],
    ],
    [
      'a movie guess with a year',
      '/media/Heat.1995.mkv',
      { guess_episode: err('boom'), guess_movie: ok({ title: 'Heat', year: 1995 }) },
      ['Heat', '', '', '1995'],
    ],
    ['no guess: the stem', '/media/home video.mp4', { guess_episode: ok(null), guess_movie: err('boom') }, ['home video', '', '', '']],
  ];
  for (const [name, path, answers, expected] of loads) {
    test(name, async () => {
      const page = await subtitlesPage({ answers: { pick_files: ok([entry(path), entry('/media/other.mkv')]), ...answers } });
      await page.fill('#subtitles-year', '2001');
      await page.click('text=Load Video File…');
      await page.waitForFunction(() => document.querySelector('.subtitles-loaded-name').textContent !== 'No video file loaded');
      await page.waitForFunction((want) => document.getElementById('subtitles-query').value === want, expected[0]);
      assert.deepEqual(await form(page), expected);
      const shown = path.slice(path.lastIndexOf('/') + 1).replace(/\.[^.]+$/, (e) => e.toLowerCase());
      assert.deepEqual(await texts(page, '.subtitles-loaded-name'), [shown]);
      assert.equal((await callsOf(page, 'guess_episode'))[0].filename, shown);
      await page.close();
    });
  }

  test('a cancelled dialog changes nothing; a failed one says so', async () => {
    const page = await subtitlesPage({
      answers: {
        pick_files: [ok([entry('/media/Show.S01E01.mkv')]), ok([]), err('no display')],
        guess_episode: ok({ seriesName: 'Show', season: 1, episode: 1 }),
        search_subtitles: ok([hit(1)]),
      },
    });
    await page.click('text=Load Video File…');
    await page.waitForFunction(() => document.getElementById('subtitles-query').value === 'Show');
    await searchButton(page).click();
    await page.waitForSelector('.subtitles-result-row');
    await page.click('text=Load Video File…');
    await page.waitForTimeout(50);
    assert.deepEqual(await form(page), ['Show', '1', '1', '']);
    assert.equal(await page.locator('.subtitles-result-row').count(), 1);
    assert.deepEqual(await texts(page, '.subtitles-loaded-name'), ['Show.S01E01.mkv']);
    await page.click('text=Load Video File…');
    await page.waitForSelector('.subtitles-status');
    assert.equal(await statusLine(page), "Couldn't load a file: no display");
    await page.close();
  });

  test('answers that belong to an earlier load are dropped', async () => {
    const page = await subtitlesPage({
      answers: {
        pick_files: [ok([entry('/media/First.S01E01.mkv')]), ok([entry('/media/Second.S03E04.mkv')])],
        search_subtitles: ok([hit(7)]),
      },
      hold: ['guess_episode', 'search_subtitles'],
    });
    await page.fill('#subtitles-query', 'typed');
    await searchButton(page).click();
    await page.click('text=Load Video File…');
    await page.waitForFunction(() => window.__bridge.pending.some((p) => p.cmd === 'guess_episode'));
    await page.click('text=Load Video File…');
    await page.waitForFunction(() => window.__bridge.pending.filter((p) => p.cmd === 'guess_episode').length === 2);
    // The second load's guess first, then the first's and the search asked before both.
    await release(page, 'guess_episode', ok({ seriesName: 'Second', season: 3, episode: 4 }), 1);
    await page.waitForFunction(() => document.getElementById('subtitles-query').value === 'Second');
    await release(page, 'guess_episode', ok({ seriesName: 'First', season: 1, episode: 1 }), 0);
    await release(page, 'search_subtitles');
    await page.waitForFunction(() => document.querySelector('.subtitles-search-form > button.primary').textContent === 'Search Subtitles');
    assert.deepEqual(await form(page), ['Second', '3', '4', '']);
    assert.deepEqual(await texts(page, '.subtitles-loaded-name'), ['Second.S03E04.mkv']);
    assert.equal(await page.locator('.subtitles-result-row').count(), 0);
    assert.deepEqual(await texts(page, '.subtitles-empty-note'), [FIRST_NOTE]);
    await page.close();
  });
});

describe('subtitles: searching', () => {
  test('sends the trimmed title, the numbers as read and the language; shows the hits as text', async () => {
    const hits = [
      hit(11, { release: '<i>Show</i>.S01E01.1080p', language: 'fr', downloadCount: 12345, hd: true, moviehashMatch: true, hearingImpaired: true, uploader: 'someone' }),
      hit(3, { release: 'Show.S01E01.720p', language: '', downloadCount: 7, uploader: '' }),
    ];
    const page = await subtitlesPage({ answers: { search_subtitles: ok(hits) }, hold: ['search_subtitles'] });
    await page.fill('#subtitles-query', '  Show ');
    await page.fill('#subtitles-season', ' 0x1 ');
    await page.fill('#subtitles-episode', 'abc');
    await page.fill('#subtitles-year', '1,000');
    await page.selectOption('#subtitles-language', 'pt-BR');
    await page.press('#subtitles-query', 'Enter');
    assert.equal((await callsOf(page, 'search_subtitles')).length, 0, 'no key starts a search');
    await searchButton(page).click();
    await page.waitForSelector('text=Searching…');
    assert.equal(await searchButton(page).isDisabled(), true);
    assert.deepEqual(await texts(page, '.subtitles-empty-note'), [FIRST_NOTE]);
    await release(page, 'search_subtitles');
    await page.waitForSelector('.subtitles-result-row');
    assert.deepEqual(await callsOf(page, 'search_subtitles'), [{ query: 'Show', season: 1, episode: null, year: null, language: 'pt-BR' }]);
    assert.deepEqual(
      await page.$$eval('.subtitles-result-row', (rs) =>
        rs.map((r) => [
          r.querySelector('.subtitles-result-release').textContent,
          [...r.querySelectorAll('.subtitles-badge')].map((b) => `${b.className}:${b.textContent}`),
          r.querySelector('.subtitles-result-meta').textContent,
        ]),
      ),
      [
        [
          '<i>Show</i>.S01E01.1080p',
          ['subtitles-badge:fr', 'subtitles-badge:HD', 'subtitles-badge subtitles-badge-strong:Hash match', 'subtitles-badge:HI'],
          'by someone — 12,345 downloads',
        ],
        ['Show.S01E01.720p', ['subtitles-badge:'], '7 downloads'],
      ],
    );
    assert.equal(await page.locator('.subtitles-result-release i').count(), 0);
    assert.equal(await page.locator('.subtitles-empty-note').count(), 0);
    assert.equal(await statusLine(page), null);
    await screenshot(page, 'subtitles-results');
    await page.close();
  });

  test('messages go after 5 s, counted from their first showing', async () => {
    const page = await subtitlesPage({ answers: { search_subtitles: ok([]) } });
    await page.clock.install();
    await searchButton(page).click();
    assert.equal(await statusLine(page), 'Enter a title to search for first.');
    assert.equal((await callsOf(page, 'search_subtitles')).length, 0);
    await page.clock.runFor(3000);
    await searchButton(page).click();
    await page.clock.runFor(2100);
    assert.equal(await statusLine(page), null, 'the repeated message went with the first timer');

    await page.fill('#subtitles-query', 'nothing');
    await searchButton(page).click();
    await page.waitForSelector('.subtitles-status');
    assert.equal(await statusLine(page), 'No subtitles found for that search.');
    assert.deepEqual(await texts(page, '.subtitles-empty-note'), ['No subtitles found.']);
    await page.clock.runFor(5100);
    assert.equal(await statusLine(page), null);
    assert.deepEqual(await texts(page, '.subtitles-empty-note'), ['No subtitles found.']);
    await page.close();
  });

  const refusals = [
    ['a missing key opens the dialog', NO_KEY, true],
    ['a service error does not', `OpenSubtitles API error (status 403): ${'<b>no</b>'.repeat(60)}`, false],
    ['a refused argument', 'invalid args `season`: expected u32', false],
  ];
  for (const [name, error, opens] of refusals) {
    test(`search refused: ${name}`, async () => {
      const page = await subtitlesPage({ answers: { search_subtitles: [ok([hit(1)]), err(error)] } });
      await page.fill('#subtitles-query', 'Show');
      await searchButton(page).click();
      await page.waitForSelector('.subtitles-result-row');
      await page.click('.subtitles-settings-button');
      await page.fill('#opensubtitles-key', 'typed before');
      await page.click('.modal-actions >> text=Cancel');
      await searchButton(page).click();
      await page.waitForSelector('.subtitles-status');
      const expected = Array.from(error).length > 300 ? `${Array.from(error).slice(0, 300).join('')}…` : error;
      assert.equal(await statusLine(page), expected);
      assert.equal(await page.locator('.subtitles-result-row').count(), 0);
      assert.deepEqual(await texts(page, '.subtitles-empty-note'), ['No subtitles found.']);
      assert.equal(await page.locator('.modal-overlay').count(), opens ? 1 : 0);
      if (opens) assert.equal(await page.inputValue('#opensubtitles-key'), 'typed before', 'opened as it was');
      await page.close();
    });
  }
});

describe('subtitles: downloading', () => {
  test('without a video nothing is sent', async () => {
    const page = await subtitlesPage({ answers: { search_subtitles: ok([hit(1)]) } });
    await page.fill('#subtitles-query', 'Show');
    await searchButton(page).click();
    await page.click('.subtitles-result-row button');
    assert.equal(await statusLine(page), 'Load a video file first — a subtitle needs somewhere to be saved next to.');
    assert.deepEqual(await callsOf(page, 'download_subtitle'), []);
    await page.close();
  });

  test('each row keeps its own download in flight; the file lands beside the loaded video', async () => {
    const page = await subtitlesPage({
      answers: {
        pick_files: ok([entry('/media/Show/Show.S01E01.mkv')]),
        guess_episode: ok({ seriesName: 'Show', season: 1, episode: 1 }),
        search_subtitles: ok([hit(11, { language: 'fr' }), hit(22, { language: '' })]),
      },
      hold: ['download_subtitle'],
    });
    await page.click('text=Load Video File…');
    await page.waitForFunction(() => document.getElementById('subtitles-query').value === 'Show');
    await page.fill('#subtitles-query', 'Another Show');
    await page.selectOption('#subtitles-language', 'de');
    await searchButton(page).click();
    await page.waitForSelector('.subtitles-result-row');
    const buttons = page.locator('.subtitles-result-row button');
    await buttons.nth(0).click();
    await buttons.nth(0).click({ force: true });
    assert.deepEqual(await rowButtons(page), [['Downloading…', true], ['Download', false]]);
    await buttons.nth(1).click();
    assert.deepEqual(await rowButtons(page), [['Downloading…', true], ['Downloading…', true]]);
    assert.equal(await heldCount(page, 'download_subtitle'), 2, 'one download per row');
    assert.deepEqual(await callsOf(page, 'download_subtitle'), [
      { fileId: 11, videoPath: '/media/Show/Show.S01E01.mkv', language: 'fr' },
      { fileId: 22, videoPath: '/media/Show/Show.S01E01.mkv', language: 'de' },
    ]);
    // The later download ends first: the earlier row still shows its own.
    await release(page, 'download_subtitle', saved('/media/Show/Show.S01E01.de.srt'), 1);
    await page.waitForSelector('.subtitles-status');
    assert.deepEqual(await rowButtons(page), [['Downloading…', true], ['Download', false]]);
    assert.equal(await statusLine(page), 'Saved Show.S01E01.de.srt (19/20 OpenSubtitles downloads left today).');
    await release(page, 'download_subtitle', err('Add your OpenSubtitles account login in Subtitle Settings first - downloading needs it, even though searching doesn\'t.'));
    await page.waitForSelector('.modal-overlay');
    assert.deepEqual(await rowButtons(page), [['Download', false], ['Download', false]]);
    assert.match(await statusLine(page), /^Add your OpenSubtitles account login/);
    await page.close();
  });
});

describe('subtitles: leaving the tab', () => {
  test('a download still running is not shown on a fresh panel', async () => {
    const page = await subtitlesPage({
      answers: {
        pick_files: ok([entry('/media/Show.S01E01.mkv')]),
        guess_episode: ok({ seriesName: 'Show', season: 1, episode: 1 }),
        search_subtitles: ok([hit(5)]),
      },
      hold: ['download_subtitle'],
    });
    await page.click('text=Load Video File…');
    await page.waitForFunction(() => document.getElementById('subtitles-query').value === 'Show');
    await searchButton(page).click();
    await page.waitForSelector('.subtitles-result-row');
    await page.click('.subtitles-result-row button');
    assert.equal(await heldCount(page, 'download_subtitle'), 1);
    await page.click('[data-tab="sfv"]');
    await page.click('[data-tab="subtitles"]');
    await page.waitForSelector('.subtitles-panel');
    await release(page, 'download_subtitle', saved('/media/Show.S01E01.en.srt'));
    await page.evaluate(() => new Promise((done) => setTimeout(done, 50)));
    assert.equal(await statusLine(page), null);
    assert.deepEqual(await texts(page, '.subtitles-loaded-name'), ['No video file loaded']);
    assert.equal(await page.locator('.subtitles-result-row').count(), 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('subtitles: Subtitle Settings', () => {
  test('placeholders and remove buttons follow what is stored', async () => {
    const page = await subtitlesPage({ answers: { get_opensubtitles_api_key: ok('********'), has_opensubtitles_password: err('unreadable') } });
    await page.click('.subtitles-settings-button');
    assert.deepEqual(
      await page.$$eval('.modal-card input', (is) => is.map((i) => [i.id, i.type, i.placeholder, i.autocomplete, i.spellcheck])),
      [
        ['opensubtitles-key', 'password', '•••••••••• (already saved — enter a new key to replace it)', 'off', false],
        ['opensubtitles-username', 'text', 'Your OpenSubtitles username', 'off', false],
        ['opensubtitles-password', 'password', 'Your OpenSubtitles password', 'off', false],
      ],
    );
    assert.deepEqual(await texts(page, '.modal-inline-remove'), ['Remove API Key']);
    assert.deepEqual(
      await page.$eval('.modal-subtitle a', (a) => [a.textContent, a.target, a.rel, a.href]),
      ['OpenSubtitles', '_blank', 'noopener noreferrer', 'https://www.opensubtitles.com/'],
    );
    await screenshot(page, 'subtitles-settings');
    await page.close();
  });

  test('save stores what was typed, never shows it again, and blocks dismissal while saving', async () => {
    const page = await subtitlesPage({ hold: ['save_opensubtitles_api_key', 'save_opensubtitles_login'] });
    await page.click('.subtitles-settings-button');
    // Only blanks: closes, sends nothing, says nothing.
    await page.fill('#opensubtitles-key', '   ');
    await page.click('text=Save');
    assert.equal(await page.locator('.modal-overlay').count(), 0);
    assert.equal(await statusLine(page), null);

    await page.click('.subtitles-settings-button');
    assert.equal(await page.inputValue('#opensubtitles-key'), '', 'the button opens it empty');
    await page.fill('#opensubtitles-key', ' secret-key ');
    await page.fill('#opensubtitles-password', ' secret-pw ');
    await page.click('text=Save');
    await page.waitForSelector('text=Saving…');
    await page.mouse.click(5, 5); // the overlay, outside the card
    assert.equal(await page.locator('.modal-overlay').count(), 1);
    assert.equal(await page.isDisabled('.modal-actions >> text=Cancel'), true);
    await release(page, 'save_opensubtitles_api_key');
    await page.waitForFunction(() => window.__bridge.pending.some((p) => p.cmd === 'save_opensubtitles_login'));
    await release(page, 'save_opensubtitles_login');
    await page.waitForSelector('.modal-overlay', { state: 'detached' });
    assert.equal(await statusLine(page), 'Subtitle settings saved.');
    assert.deepEqual(await callsOf(page, 'save_opensubtitles_api_key'), [{ key: 'secret-key' }]);
    assert.deepEqual(await callsOf(page, 'save_opensubtitles_login'), [{ username: '', password: ' secret-pw ' }]);

    await page.click('.subtitles-settings-button');
    assert.deepEqual(
      await page.$$eval('.modal-card input', (is) => is.map((i) => [i.value, i.placeholder])),
      [
        ['', '•••••••••• (already saved — enter a new key to replace it)'],
        ['', 'Your OpenSubtitles username'],
        ['', '•••••••••• (already saved — enter a new password to replace it)'],
      ],
    );
    assert.deepEqual(await texts(page, '.modal-inline-remove'), ['Remove API Key', 'Remove Login']);
    const html = await page.content();
    assert.ok(!html.includes('secret-key') && !html.includes('secret-pw'), 'a secret came back to the page');
    await page.close();
  });

  test('a failed save keeps the dialog and its inputs and says why inside it', async () => {
    const page = await subtitlesPage({
      answers: { save_opensubtitles_api_key: ok(null), save_opensubtitles_login: err('settings.json: permission denied') },
    });
    await page.click('.subtitles-settings-button');
    await page.fill('#opensubtitles-key', 'k');
    await page.fill('#opensubtitles-username', 'me');
    await page.click('text=Save');
    await page.waitForSelector('.modal-note-danger');
    assert.deepEqual(await texts(page, '.modal-note-danger'), ["Couldn't save: settings.json: permission denied"]);
    assert.equal(await statusLine(page), "Couldn't save: settings.json: permission denied");
    assert.equal(await page.inputValue('#opensubtitles-username'), 'me');
    // The key was stored before the login failed.
    assert.deepEqual(await texts(page, '.modal-inline-remove'), ['Remove API Key']);
    await page.close();
  });

  test('removals keep the dialog open and change the placeholders at once', async () => {
    const page = await subtitlesPage({
      answers: {
        get_opensubtitles_api_key: ok('********'),
        get_opensubtitles_username: ok('********'),
        has_opensubtitles_password: ok(true),
        save_opensubtitles_api_key: ok(null),
        save_opensubtitles_login: [err('disk full'), ok(null)],
      },
    });
    await page.click('.subtitles-settings-button');
    await page.fill('#opensubtitles-username', 'typed');
    await page.click('text=Remove API Key');
    await page.waitForFunction(() => document.getElementById('opensubtitles-key').placeholder === 'Paste your OpenSubtitles API key here');
    assert.deepEqual(await texts(page, '.modal-inline-remove'), ['Remove Login']);
    assert.equal(await statusLine(page), 'OpenSubtitles API key removed.');
    await page.click('text=Remove Login');
    await page.waitForSelector('.modal-note-danger');
    assert.deepEqual(await texts(page, '.modal-inline-remove'), ['Remove Login'], 'a failed removal leaves the flags');
    await page.click('text=Remove Login');
    await page.waitForFunction(() => !document.querySelector('.modal-inline-remove'));
    assert.equal(await page.locator('.modal-note-danger').count(), 0);
    assert.equal(await statusLine(page), 'OpenSubtitles login removed.');
    assert.equal(await page.inputValue('#opensubtitles-username'), 'typed', 'inputs are kept');
    assert.deepEqual(await callsOf(page, 'save_opensubtitles_api_key'), [{ key: '' }]);
    assert.deepEqual(await callsOf(page, 'save_opensubtitles_login'), [
      { username: '', password: '' },
      { username: '', password: '' },
    ]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
