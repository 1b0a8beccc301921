// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { DEFAULT_THEME, isThemeId, startupTheme, THEMES } from '../../src/themes';

describe('theme start-up rule', () => {
  const cases: [string, unknown, string][] = [
    ['nothing stored', null, 'olvane'],
    ['a stored id', 'ocean', 'ocean'],
    ['the default id', 'olvane', 'olvane'],
    ['different case', 'Ocean', 'olvane'],
    ['surrounding blanks', ' ocean ', 'olvane'],
    ['an unknown text', 'solarized', 'olvane'],
    ['empty text', '', 'olvane'],
    ['not a text', 3, 'olvane'],
  ];
  it.each(cases)('%s', (_name, answer, expected) => {
    expect(startupTheme(answer)).toBe(expected);
  });
});

describe('theme table', () => {
  it('holds the five themes in dialog order, the default first', () => {
    expect(THEMES.map((t) => t.id)).toEqual(['olvane', 'white', 'black', 'ocean', 'sunset']);
    expect(DEFAULT_THEME).toBe('olvane');
    for (const t of THEMES) {
      expect(isThemeId(t.id)).toBe(true);
      expect(t.swatch).toHaveLength(3);
    }
  });
});
