// SPDX-License-Identifier: GPL-3.0-or-later
// The page's command list (ui/src/commands.ts) as its tests read it: each command's name and
// argument keys. The file is read as text, one command per line, so that the stand-in bridge
// (which runs in the browser, beside no TypeScript) holds the page to the very list `invoke` is
// typed by.

import { readFileSync } from 'node:fs';

export const COMMANDS_FILE = new URL('../src/commands.ts', import.meta.url);

const ENTRY = /^(\w+): \{ args: \{(.*)\}, answer: of<.+>\(\) \},$/;
const KEY = /^\s*(\w+): of<.*?>\(\)\s*(?:,|$)/;

// The keys of one entry's arguments; anything between them that is not a key is an error.
function argumentKeys(args, entry) {
  const keys = [];
  for (let rest = args; rest.trim() !== ''; ) {
    const k = KEY.exec(rest);
    if (!k) throw new Error(`unreadable arguments in the command list: ${entry}`);
    keys.push(k[1]);
    rest = rest.slice(k[0].length);
  }
  return keys;
}

export function parseCommandList(text) {
  const start = text.indexOf('export const COMMANDS = {');
  const end = text.indexOf('\n};', start);
  if (start < 0 || end < 0) throw new Error('no `export const COMMANDS = {` … `};` in the command list');
  const list = {};
  for (const line of text.slice(start, end).split('\n').slice(1)) {
    const entry = line.trim();
    if (entry === '' || entry.startsWith('//')) continue;
    const m = ENTRY.exec(entry);
    if (!m) throw new Error(`unreadable line in the command list: ${entry}`);
    const [, name, args] = m;
    if (Object.hasOwn(list, name)) throw new Error(`the command list names \`${name}\` twice`);
    list[name] = argumentKeys(args, entry);
  }
  return list;
}

export const readCommandList = () => parseCommandList(readFileSync(COMMANDS_FILE, 'utf8'));
