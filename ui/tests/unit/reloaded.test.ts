// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { reloadNotice, RELOADED_TEXT } from '../../src/reloaded';

describe('the notice of a page loaded again after its process ended', () => {
  it.each([
    ['a first start', '', null],
    ['the shell\'s mark', '?reloaded', RELOADED_TEXT],
    ['the mark among other parameters', '?a=1&reloaded', RELOADED_TEXT],
    ['the mark with a value', '?reloaded=1', RELOADED_TEXT],
    ['a longer name that only starts like it', '?reloadedx', null],
    ['the word as a value', '?x=reloaded', null],
  ] as const)('%s', (_, search, first) => {
    const take = reloadNotice(search);
    expect(take()).toBe(first);
    // Told once: the panel mounted again says nothing.
    expect(take()).toBe(null);
  });
});
