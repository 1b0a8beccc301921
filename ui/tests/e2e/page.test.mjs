// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, openPage, release, screenshot, sharedBrowser } from './harness.mjs';
import { projectVersion } from '../../project_version.mjs';

const shared = sharedBrowser();

// The frame's own calls; the Rename panel shown at start sends its own start-up reads.
const frameCalls = async (page) => (await calls(page)).filter((c) => c.cmd.endsWith('_theme'));
const rootTheme = (page) => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
const cssVar = (page, name) =>
  page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
const bodyBackground = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

describe('navigation', () => {
  test('starts on Rename with the accent, wordmark and version', async () => {
    const page = await openPage(shared.browser, shared.served.url);
    assert.equal(await page.textContent('.header h1'), 'Rename');
    assert.deepEqual(
      await page.$$eval('.sidebar-item', (items) => items.map((b) => [b.textContent, b.classList.contains('selected'), !!b.querySelector('.sidebar-item-accent')])),
      [
        ['Rename', true, true],
        ['Episodes', false, false],
        ['Subtitles', false, false],
        ['SFV', false, false],
        ['Filter', false, false],
        ['List', false, false],
      ],
    );
    assert.equal(await page.textContent('.sidebar-wordmark'), 'Olvane Tamberk');
    assert.equal(await page.textContent('.sidebar-version'), `v${projectVersion()}`);
    assert.equal(await page.getAttribute('.sidebar-settings-button', 'title'), 'Settings (theme)');
    assert.equal(await page.locator('.main-content > *').count(), 1);
    assert.equal(await page.locator('.main-content > .rename-panel').count(), 1);
    // Every icon is a 24 x 24 drawing; tab icons at 18 px, the palette at 16.
    assert.deepEqual(
      await page.$$eval('.sidebar svg', (svgs) => svgs.map((s) => [s.getAttribute('viewBox'), s.getAttribute('width'), s.getAttribute('stroke-width')])),
      [...Array(6).fill(['0 0 24 24', '18', '1.8']), ['0 0 24 24', '16', '1.8']],
    );
    // The frame itself only asks for the theme.
    assert.deepEqual(await frameCalls(page), [{ cmd: 'get_theme', args: {} }]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a tab click swaps the panel; the shown tab keeps its panel', async () => {
    const page = await openPage(shared.browser, shared.served.url);
    await page.evaluate(() => document.querySelector('.rename-panel').setAttribute('data-marked', '1'));
    await page.click('[data-tab="rename"]');
    assert.equal(await page.locator('.rename-panel[data-marked="1"]').count(), 1, 'the shown panel was remounted');

    for (const [id, name] of [['episodes', 'Episodes'], ['subtitles', 'Subtitles'], ['sfv', 'SFV'], ['filter', 'Filter'], ['list', 'List']]) {
      await page.click(`[data-tab="${id}"]`);
      assert.equal(await page.textContent('.header h1'), name);
      assert.equal(await page.locator(`.main-content > .${id}-panel`).count(), 1);
      assert.equal(await page.locator('.main-content > *').count(), 1);
      assert.deepEqual(await page.$$eval('.sidebar-item.selected', (b) => b.map((x) => x.dataset.tab)), [id]);
      assert.equal(await page.locator('.sidebar-item-accent').count(), 1);
    }
    await page.click('[data-tab="rename"]');
    assert.equal(await page.locator('.rename-panel').count(), 1);
    assert.equal(await page.locator('.rename-panel[data-marked="1"]').count(), 0, 'the panel came back with its old state');
    await page.close();
  });
});

describe('theme at start', () => {
  const cases = [
    ['nothing stored', '{"ok":null}', 'olvane', 'rgb(11, 21, 26)'],
    ['ocean stored', '{"ok":"ocean"}', 'ocean', 'rgb(7, 22, 32)'],
    ['white stored', '{"ok":"white"}', 'white', 'rgb(255, 255, 255)'],
    ['a hand-edited value', '{"ok":" Ocean"}', 'olvane', 'rgb(11, 21, 26)'],
    ['the read fails', '{"err":"couldn\'t resolve the app config directory: no home"}', 'olvane', 'rgb(11, 21, 26)'],
  ];
  for (const [name, answer, theme, background] of cases) {
    test(name, async () => {
      const page = await openPage(shared.browser, shared.served.url, { answers: { get_theme: answer } });
      await page.waitForFunction((t) => document.documentElement.getAttribute('data-theme') === t, theme);
      assert.equal(await bodyBackground(page), background);
      // Nothing is written back at start.
      assert.deepEqual((await frameCalls(page)).map((c) => c.cmd), ['get_theme']);
      await page.close();
    });
  }

  test('the default colours show until the answer arrives', async () => {
    const page = await openPage(shared.browser, shared.served.url, { answers: { get_theme: '{"ok":"sunset"}' }, hold: ['get_theme'] });
    assert.equal(await rootTheme(page), null);
    assert.equal(await cssVar(page, '--olvane-green'), '#55d7a9');
    await release(page, 'get_theme');
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'sunset');
    assert.equal(await cssVar(page, '--olvane-green'), '#f0955a');
    await page.close();
  });

  test('a late start-up answer does not undo a theme the user picked meanwhile', async () => {
    const page = await openPage(shared.browser, shared.served.url, { answers: { get_theme: '{"ok":"ocean"}' }, hold: ['get_theme'] });
    await page.click('.sidebar-settings-button');
    await page.click('.theme-card[data-theme-id="black"]');
    await release(page, 'get_theme');
    await page.waitForFunction(() => window.__bridge.pending.length === 0);
    assert.equal(await rootTheme(page), 'black');
    await page.close();
  });
});

describe('theme dialog', () => {
  const cardsDisabled = (page) => page.$$eval('.theme-card', (cards) => cards.map((c) => c.disabled));
  const selectedCards = (page) => page.$$eval('.theme-card.selected', (cards) => cards.map((c) => c.dataset.themeId));

  test('shows the five themes and marks the applied one', async () => {
    const page = await openPage(shared.browser, shared.served.url, { answers: { get_theme: '{"ok":"sunset"}' } });
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'sunset');
    await page.click('.sidebar-settings-button');
    assert.equal(await page.textContent('.modal-title'), 'Settings');
    assert.equal(await page.textContent('.modal-field-label'), 'Theme');
    assert.equal(
      await page.textContent('.modal-subtitle'),
      'Pick a color theme for the whole app. Applies immediately and remembers your choice.',
    );
    assert.deepEqual(
      await page.$$eval('.theme-card', (cards) => cards.map((c) => [c.querySelector('.theme-card-name').textContent, c.title, c.querySelectorAll('.theme-swatch-chip').length])),
      [
        ['Olvane', 'The original dark teal & green look.', 3],
        ['White', 'White background, black text, colorful accents.', 3],
        ['Black', 'True black background, white text, grayscale accents.', 3],
        ['Ocean', 'A cool blue-toned dark theme.', 3],
        ['Sunset', 'A warm amber-toned dark theme.', 3],
      ],
    );
    assert.deepEqual(await selectedCards(page), ['sunset']);
    assert.equal(await page.textContent('.theme-card.selected .theme-card-check'), '✓');
    assert.equal(await page.locator('.theme-card-check').count(), 1);
    // A row of three, then ocean and sunset.
    const tops = await page.$$eval('.theme-card', (cards) => cards.map((c) => Math.round(c.getBoundingClientRect().top)));
    assert.equal(new Set(tops.slice(0, 3)).size, 1);
    assert.equal(tops[3], tops[4]);
    assert.ok(tops[3] > tops[0]);
    await screenshot(page, 'theme-dialog');
    await page.close();
  });

  test('its first frame marks the applied theme', async () => {
    const page = await openPage(shared.browser, shared.served.url, { answers: { get_theme: '{"ok":"ocean"}' } });
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'ocean');
    // The marked cards of the first frame that has cards at all, before any effect could run.
    const firstFrame = () =>
      page.evaluate(
        () =>
          new Promise((resolve) => {
            const watch = new MutationObserver(() => {
              if (!document.querySelector('.theme-card')) return;
              watch.disconnect();
              resolve([...document.querySelectorAll('.theme-card.selected')].map((c) => c.dataset.themeId));
            });
            watch.observe(document.body, { childList: true, subtree: true });
            document.querySelector('.sidebar-settings-button').click();
          }),
      );
    assert.deepEqual(await firstFrame(page), ['ocean']);
    // Picked in the dialog, closed and opened again: the pick.
    await page.click('.theme-card[data-theme-id="black"]');
    await page.click('.modal-actions .action-button');
    assert.deepEqual(await firstFrame(page), ['black']);
    await page.close();
  });

  test('a pick applies at once, disables the cards until the save answers, and is saved once', async () => {
    const page = await openPage(shared.browser, shared.served.url, { hold: ['save_theme'] });
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'olvane');
    await page.click('.sidebar-settings-button');
    await page.click('.theme-card[data-theme-id="olvane"]');
    assert.deepEqual((await frameCalls(page)).map((c) => c.cmd), ['get_theme'], 'the marked card sent a request');

    await page.click('.theme-card[data-theme-id="white"]');
    assert.equal(await rootTheme(page), 'white');
    assert.equal(await bodyBackground(page), 'rgb(255, 255, 255)');
    assert.deepEqual(await selectedCards(page), ['white']);
    assert.deepEqual(await cardsDisabled(page), [true, true, true, true, true]);

    // Closing does not stop the save; reopened meanwhile, the cards are still disabled.
    await page.click('.modal-actions .action-button');
    assert.equal(await page.locator('.modal-overlay').count(), 0);
    await page.click('.sidebar-settings-button');
    assert.deepEqual(await cardsDisabled(page), [true, true, true, true, true]);

    await release(page, 'save_theme');
    await page.waitForFunction(() => [...document.querySelectorAll('.theme-card')].every((c) => !c.disabled));
    assert.deepEqual((await frameCalls(page)).slice(1), [{ cmd: 'save_theme', args: { theme: 'white' } }]);
    await page.close();
  });

  test('a failed save shows nothing and keeps the picked colours', async () => {
    const page = await openPage(shared.browser, shared.served.url, {
      answers: { save_theme: '{"err":"couldn\'t write /x/settings.json: Read-only file system (os error 30)"}' },
    });
    await page.click('.sidebar-settings-button');
    // Everything but the moved check mark stays as it was: no message appears anywhere.
    const text = () => page.evaluate(() => document.body.innerText.replace('✓\n', ''));
    const before = await text();
    await page.click('.theme-card[data-theme-id="ocean"]');
    await page.waitForFunction(() => [...document.querySelectorAll('.theme-card')].every((c) => !c.disabled));
    assert.equal(await rootTheme(page), 'ocean');
    assert.equal(await text(), before);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('closes from Done and from the backdrop, not from inside the card', async () => {
    const page = await openPage(shared.browser, shared.served.url);
    await page.click('.sidebar-settings-button');
    await page.click('.modal-card', { position: { x: 20, y: 20 } });
    assert.equal(await page.locator('.modal-overlay').count(), 1);
    await page.click('.modal-overlay', { position: { x: 5, y: 5 } });
    assert.equal(await page.locator('.modal-overlay').count(), 0);
    await page.click('.sidebar-settings-button');
    // The dialog covers the sidebar: a click where a tab is lands on the backdrop, which closes
    // the dialog and selects nothing.
    await page.mouse.click(60, 160);
    assert.equal(await page.textContent('.header h1'), 'Rename');
    assert.equal(await page.locator('.modal-overlay').count(), 0);
    await page.click('.sidebar-settings-button');
    await page.click('.modal-actions .action-button');
    assert.equal(await page.locator('.modal-overlay').count(), 0);
    await page.close();
  });
});

describe('layout', () => {
  for (const [width, height] of [[1100, 720], [720, 480]]) {
    test(`${width} x ${height}`, async () => {
      const page = await openPage(shared.browser, shared.served.url, { viewport: { width, height } });
      const box = (sel) => page.$eval(sel, (e) => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; });
      assert.deepEqual(await box('.sidebar'), [0, 0, 158, height]);
      assert.deepEqual(await box('.header'), [158, 0, width - 158, 68]);
      assert.deepEqual(await box('.main-content'), [158, 68, width - 158, height - 68]);
      // The page itself never scrolls.
      assert.deepEqual(
        await page.evaluate(() => [document.scrollingElement.scrollHeight, document.scrollingElement.scrollWidth]),
        [height, width],
      );
      const tabs = await page.$$eval('.sidebar-item', (items) => items.map((b) => b.getBoundingClientRect().height));
      assert.deepEqual(tabs, Array(6).fill(54));
      await screenshot(page, `frame-${width}x${height}`);
      for (const id of ['episodes', 'list']) {
        await page.click(`[data-tab="${id}"]`);
        assert.deepEqual(await box(`.${id}-panel`), [158, 68, width - 158, height - 68]);
      }
      await page.close();
    });
  }
});

describe('the stand-in bridge', () => {
  test('refuses a name or an argument key that the command list does not have', async () => {
    const page = await openPage(shared.browser, shared.served.url);
    const post = (message) => page.evaluate((m) => window.webkit.messageHandlers.olvane.postMessage(JSON.stringify(m)), message);
    const cases = [
      ['an unknown name', { cmd: 'get_themes', args: {} }, 'the page called `get_themes`, which is not in the command list'],
      ['a stray key', { cmd: 'save_theme', args: { theme: 'ocean', colour: 'blue' } }, 'the page sent `save_theme` the key `colour`, which the command list does not have'],
      ['a key of another command', { cmd: 'get_theme', args: { theme: 'ocean' } }, 'the page sent `get_theme` the key `theme`, which the command list does not have'],
    ];
    for (const [name, message, text] of cases) {
      assert.equal(await post(message), JSON.stringify({ err: text }), name);
    }
    assert.equal(await post({ cmd: 'save_theme', args: { theme: 'ocean' } }), '{"ok":null}');
    // The refusals reach the test through the page's binding, which may trail the answers.
    for (const until = Date.now() + 5000; page.refused.length < cases.length && Date.now() < until; ) {
      await new Promise((ok) => setTimeout(ok, 10));
    }
    assert.deepEqual(page.refused, cases.map(([, , text]) => text));
    // Taken back, so that this test, which made the calls on purpose, passes.
    page.refused.length = 0;
    await page.close();
  });
});
