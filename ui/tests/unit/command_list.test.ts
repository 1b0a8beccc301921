// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { COMMANDS } from '../../src/commands';
import { parseCommandList, readCommandList } from '../command_list.mjs';

describe('the command list as the tests read it', () => {
  it('has every command of `COMMANDS` with exactly its argument keys', () => {
    const typed = Object.fromEntries(Object.entries(COMMANDS).map(([name, c]) => [name, Object.keys(c.args)]));
    expect(readCommandList()).toEqual(typed);
  });

  const wrap = (...lines: string[]) => ['export const COMMANDS = {', ...lines, '};'].join('\n');
  it.each([
    ['no list at all', 'export const OTHER = {\n};', /no `export const COMMANDS/],
    ['an entry over two lines', wrap('  a: { args: {},', '    answer: of<null>() },'), /unreadable line/],
    ['a key without its type', wrap('  a: { args: { key }, answer: of<null>() },'), /unreadable arguments/],
    ['a key written another way', wrap("  a: { args: { 'key': of<string>() }, answer: of<null>() },"), /unreadable arguments/],
    ['a name twice', wrap('  a: { args: {}, answer: of<null>() },', '  a: { args: {}, answer: of<null>() },'), /`a` twice/],
  ])('refuses %s', (_name, text, error) => {
    expect(() => parseCommandList(text)).toThrow(error);
  });

  it('reads comments, blank lines and keys whose types hold commas', () => {
    const text = wrap(
      '  // A comment.',
      '',
      '  a: { args: { one: of<Record<string, string>>(), two: of<number | null>() }, answer: of<{ x: 1 }>() },',
      '  b: { args: {}, answer: of<string[]>() },',
    );
    expect(parseCommandList(text)).toEqual({ a: ['one', 'two'], b: [] });
  });
});
