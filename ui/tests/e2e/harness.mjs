// The built page in Debian's Chromium, served on 127.0.0.1, with a stand-in for the window
// shell's bridge that records every call and can hold answers and release them in any order.

import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, existsSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const dist = resolve(here, '..', '..', 'dist');
export const screenshotDir = resolve(process.env.OT_PAGE_SCREENSHOTS ?? join(here, '..', '..', '..', 'build', 'page-screenshots'));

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
    // Optional per-call answers: (cmd, args, state) => envelope text, or undefined for `answers`.
    respond: config.respond ? new Function(`return (${config.respond})`)() : null,
  };
  // A list answers its calls in turn; its last envelope answers every call after that.
  const answerFor = (cmd) => {
    const a = state.answers[cmd];
    if (!Array.isArray(a)) return a;
    return a.length > 1 ? a.shift() : a[0];
  };
  window.__bridge = state;
  // Releases a held call of `cmd`: the nth (the oldest by default), or the first whose arguments
  // include `which` when it is an object.
  window.__release = (cmd, envelope, which = 0) => {
    const fits = (args) =>
      Object.entries(which).every(([k, v]) => JSON.stringify(args[k]) === JSON.stringify(v));
    const held = state.pending.filter((p) => p.cmd === cmd);
    const p = typeof which === 'number' ? held[which] : held.find((h) => fits(h.args));
    if (!p) return false;
    state.pending.splice(state.pending.indexOf(p), 1);
    p.resolve(envelope ?? p.answer ?? answerFor(cmd) ?? '{"ok":null}');
    return true;
  };
  window.webkit = {
    messageHandlers: {
      olvane: {
        postMessage(text) {
          // The page posts each call as one JSON text, as the window shell expects.
          const message = JSON.parse(text);
          state.calls.push(message);
          const answer = state.respond?.(message.cmd, message.args, state);
          return new Promise((resolve) => {
            if (state.hold.has(message.cmd)) state.pending.push({ cmd: message.cmd, args: message.args, answer, resolve });
            else resolve(answer ?? answerFor(message.cmd) ?? `{"err":"unknown command \`${message.cmd}\`"}`);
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
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A fresh page with the stand-in bridge; `answers` maps commands to envelope texts, and `respond`
// (a self-contained function, run inside the page) may answer a call from its arguments.
export async function openPage(browser, url, { answers = {}, hold = [], viewport, respond } = {}) {
  const page = await browser.context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('request', (r) => {
    if (!r.url().startsWith(url)) errors.push(`request outside the page: ${r.url()}`);
  });
  await page.addInitScript(standInBridge, {
    answers: { save_theme: '{"ok":null}', get_theme: '{"ok":null}', ...answers },
    hold,
    respond: respond ? respond.toString() : null,
  });
  await page.goto(url);
  await page.waitForSelector('html[data-page-ready="true"]');
  page.errors = errors;
  return page;
}

export const calls = (page) => page.evaluate(() => window.__bridge.calls);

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
// Releases a held call of `cmd`: the nth (default the oldest), or the first whose arguments
// include `which` when it is an object.
export const release = (page, cmd, envelope, which = 0) =>
  page.evaluate(([c, e, w]) => window.__release(c, e, w), [cmd, envelope ?? null, which ?? 0]);
// How many calls of `cmd` are held now.
export const heldCount = (page, cmd) => page.evaluate((c) => window.__bridge.pending.filter((p) => p.cmd === c).length, cmd);
export const pending = (page) => page.evaluate(() => window.__bridge.pending.map((p) => ({ cmd: p.cmd, args: p.args })));

export async function screenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
}
