// SPDX-License-Identifier: GPL-3.0-or-later
// The five colour themes. The stylesheet holds their colours; the page only sets the root
// element's data-theme attribute.

export type ThemeId = 'olvane' | 'white' | 'black' | 'ocean' | 'sunset';

export interface Theme {
  id: ThemeId;
  name: string;
  description: string;
  swatch: readonly [string, string, string];
}

export const THEMES: readonly Theme[] = [
  { id: 'olvane', name: 'Olvane', description: 'The original dark teal & green look.', swatch: ['#08252b', '#55d7a9', '#52c7db'] },
  { id: 'white', name: 'White', description: 'White background, black text, colorful accents.', swatch: ['#ffffff', '#1f9d74', '#157e9c'] },
  { id: 'black', name: 'Black', description: 'True black background, white text, grayscale accents.', swatch: ['#000000', '#e5e5e5', '#bfbfbf'] },
  { id: 'ocean', name: 'Ocean', description: 'A cool blue-toned dark theme.', swatch: ['#071c2e', '#4fd0e8', '#5aa9ff'] },
  { id: 'sunset', name: 'Sunset', description: 'A warm amber-toned dark theme.', swatch: ['#2b1408', '#f0955a', '#f0b66b'] },
];

export const DEFAULT_THEME: ThemeId = 'olvane';

// Exact, case-sensitive: a hand-edited " Ocean" is not a theme.
export function isThemeId(value: unknown): value is ThemeId {
  return typeof value === 'string' && THEMES.some((t) => t.id === value);
}

// The theme to apply at start for the answer of get_theme (anything that is not an id, a
// failure included, gives the default).
export function startupTheme(answer: unknown): ThemeId {
  return isThemeId(answer) ? answer : DEFAULT_THEME;
}

export function applyTheme(id: ThemeId): void {
  document.documentElement.setAttribute('data-theme', id);
}

// Set once the user has picked a theme in this page: a start-up answer that arrives later is
// older than that choice and must not undo it.
let picked = false;

export function pickTheme(id: ThemeId): void {
  picked = true;
  applyTheme(id);
}

export function applyStartupTheme(answer: unknown): void {
  if (!picked) applyTheme(startupTheme(answer));
}

// The theme in force, as the theme dialog marks it when it opens.
export function appliedTheme(): ThemeId {
  const value = document.documentElement.getAttribute('data-theme');
  return isThemeId(value) ? value : DEFAULT_THEME;
}
