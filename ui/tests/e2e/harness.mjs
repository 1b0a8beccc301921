// SPDX-License-Identifier: GPL-3.0-or-later
// The built page in Debian's Chromium, served on 127.0.0.1, with a stand-in for the window
// shell's bridge that records every call and can hold answers and release them in any order. It
// refuses a command or an argument key that the page's command list does not have, and the test
// that made such a call fails.

import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, existsSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { after, afterEach, before } from 'node:test';
import { chromium } from 'playwright-core';
import { readCommandList } from '../command_list.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const dist = resolve(here, '..', '..', 'dist');
export const screenshotDir = resolve(process.env.OT_PAGE_SCREENSHOTS ?? join(here, '..', '..', '..', 'build', 'page-screenshots'));

// Command name -> its argument keys.
export const commandList = readCommandList();

const types = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript' };

export async function serveDist() {
  if (!existsSync(join(dist, 'index.html'))) throw new Error(`no built page in ${dist}`);
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    const file = join(dist, path === '/' ? 'index.html' : path);
    if (!file.startsWith(dist) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

// Runs in the page before its scripts: the stand-in bridge.
function standInBridge(config) {
  const state = {
    calls: [],
    pending: [],
    answers: config.answers, // cmd -> envelope text, or a list of them used one per call
    hold: new Set(config.hold), // commands whose answers wait for release()
    clipboard: [], // texts written through the clipboard stand-in
  };
  // A list answers its calls in turn; its last envelope answers every call after that.
  const listed = (cmd) => {
    const a = state.answers[cmd];
    if (!Array.isArray(a)) return a;
    return a.length > 1 ? a.shift() : a[0];
  };
  // Per-call answers: (cmd, args, state) -> envelope text, or undefined for `answers`.
  const respond = config.respond ? (0, eval)(`(${config.respond})`) : () => undefined;
  const answerFor = (message) => respond(message.cmd, message.args, state) ?? listed(message.cmd);
  window.__bridge = state;
  // Answers one held call and takes it off the pending list.
  window.__settle = (p, envelope) => {
    state.pending.splice(state.pending.indexOf(p), 1);
    p.resolve(envelope ?? answerFor(p.message) ?? '{"ok":null}');
  };
  // Releases the nth held call of `cmd` (the oldest by default), or, when `nth` is an object, the
  // first whose arguments include its members.
  window.__release = (cmd, envelope, nth = 0) => {
    const fits = (args) => Object.entries(nth).every(([k, v]) => JSON.stringify(args[k]) === JSON.stringify(v));
    const held = state.pending.filter((q) => q.cmd === cmd);
    const p = typeof nth === 'number' ? held[nth] : held.find((q) => fits(q.message.args));
    if (!p) return false;
    window.__settle(p, envelope);
    return true;
  };
  if (config.clipboard) {
    // 'ok' records each write; 'fail' refuses it, as a denied permission does.
    const writeText = (text) => {
      if (config.clipboard === 'fail') return Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
      state.clipboard.push(text);
      return Promise.resolve();
    };
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  }
  // What the command list does not have: the unknown name, or the first stray key.
  const refusal = ({ cmd, args }) => {
    const keys = Object.hasOwn(config.commands, cmd) ? config.commands[cmd] : null;
    if (keys === null) return `the page called \`${cmd}\`, which is not in the command list`;
    const stray = Object.keys(args ?? {}).find((key) => !keys.includes(key));
    return stray === undefined ? null : `the page sent \`${cmd}\` the key \`${stray}\`, which the command list does not have`;
  };
  window.webkit = {
    messageHandlers: {
      olvane: {
        postMessage(text) {
          // The page posts each call as one JSON text, as the window shell expects.
          const message = JSON.parse(text);
          state.calls.push(message);
          const refused = refusal(message);
          if (refused !== null) {
            window.__refused(refused);
            return Promise.resolve(JSON.stringify({ err: refused }));
          }
          return new Promise((resolve) => {
            if (state.hold.has(message.cmd)) state.pending.push({ cmd: message.cmd, message, resolve });
            else resolve(answerFor(message) ?? `{"err":"unknown command \`${message.cmd}\`"}`);
          });
        },
      },
    },
  };
}

export async function launch() {
  const profile = mkdtempSync(join(tmpdir(), 'ot-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.OT_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
    viewport: { width: 1100, height: 720 },
  });
  return {
    context,
    opened: [], // the pages of the current test
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A fresh page with the stand-in bridge; `answers` maps commands to envelope texts. `respond`, a
// function (cmd, args, state) run in the page, answers per call (undefined falls back to
// `answers`); `clipboard` ('ok' or 'fail') puts a stand-in clipboard in place.
// `search`: what the shell puts after the page's address (its mark for a page loaded again).
export async function openPage(browser, url, { answers = {}, hold = [], viewport, respond, clipboard, search = '' } = {}) {
  // A test that answers or holds a command the list does not have tests nothing the page does.
  // Keys of `answers` that start with "__" are data for `respond`.
  for (const cmd of [...Object.keys(answers), ...hold]) {
    if (!cmd.startsWith('__')) assert.ok(Object.hasOwn(commandList, cmd), `\`${cmd}\` is not in the command list`);
  }
  const page = await browser.context.newPage();
  page.refused = [];
  browser.opened.push(page);
  await page.exposeFunction('__refused', (text) => page.refused.push(text));
  if (viewport) await page.setViewportSize(viewport);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('request', (r) => {
    if (!r.url().startsWith(url)) errors.push(`request outside the page: ${r.url()}`);
  });
  await page.addInitScript(standInBridge, {
    answers: { save_theme: '{"ok":null}', get_theme: '{"ok":null}', ...answers },
    hold,
    respond: respond?.toString(),
    clipboard,
    commands: commandList,
  });
  await page.goto(url + search);
  await page.waitForSelector('html[data-page-ready="true"]');
  page.errors = errors;
  return page;
}

export const calls = (page) => page.evaluate(() => window.__bridge.calls);
// The held calls, oldest first.
export const pending = (page) => page.evaluate(() => window.__bridge.pending.map((p) => ({ cmd: p.cmd, args: p.message.args })));

// What the Rename panel, shown at start, sends before another tab is chosen: its start-up reads,
// its first previews and the first stores of its schemes.
const RENAME_START = new Set([
  'get_last_naming_scheme',
  'get_last_movie_naming_scheme',
  'save_last_naming_scheme',
  'save_last_movie_naming_scheme',
  'get_tmdb_token',
  'get_omdb_api_key',
  'get_tv_metadata_source',
  'get_movie_metadata_source',
  'list_presets',
  'render_expression',
]);
// The calls of the page without those of the Rename panel's start.
export const callsBesidesRenameStart = async (page) => (await calls(page)).filter((c) => !RENAME_START.has(c.cmd));
// Waits up to five seconds for that call to be made, since the page may not have sent it yet;
// false when it never came.
export const release = (page, cmd, envelope, nth = 0) =>
  page.evaluate(async ([c, e, n]) => {
    for (const until = Date.now() + 5000; ; ) {
      if (window.__release(c, e, n)) return true;
      if (Date.now() > until) return false;
      await new Promise((ok) => setTimeout(ok, 10));
    }
  }, [cmd, envelope ?? null, nth]);
// How many calls of `cmd` are held now.
export const heldCount = (page, cmd) => page.evaluate((c) => window.__bridge.pending.filter((p) => p.cmd === c).length, cmd);
// Releases every held answer of `cmd`; how many there were.
export const releaseAll = (page, cmd) =>
  page.evaluate((c) => {
    let n = 0;
    while (window.__release(c)) n += 1;
    return n;
  }, cmd);
// Releases the held answers of `cmd` whose argument `key` equals `value`; how many there were.
export const releaseWhere = (page, cmd, key, value) =>
  page.evaluate(
    ([c, k, v]) => {
      const picked = window.__bridge.pending.filter((p) => p.cmd === c && p.message.args[k] === v);
      for (const p of picked) window.__settle(p);
      return picked.length;
    },
    [cmd, key, value],
  );
export const clipboardTexts = (page) => page.evaluate(() => window.__bridge.clipboard);

export async function screenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
}

// The built page served and one browser, for the tests of one file: started before them and
// closed after them.
export function sharedBrowser() {
  const shared = { served: null, browser: null };
  before(async () => {
    shared.served = await serveDist();
    shared.browser = await launch();
  });
  // Every call the stand-in refused fails the test that made it, whatever the page did with
  // the error answer.
  afterEach(() => {
    const opened = shared.browser?.opened.splice(0) ?? [];
    assert.deepEqual(opened.flatMap((page) => page.refused), []);
  });
  after(async () => {
    await shared.browser?.close();
    shared.served?.server.close();
  });
  return shared;
}
