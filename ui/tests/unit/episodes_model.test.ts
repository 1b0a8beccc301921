// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import {
  copiedMessage,
  episodeLines,
  noEpisodesMessage,
  seasonFromText,
  steppedSeason,
} from '../../src/episodes/episodes_model';

describe('season from the input text', () => {
  it.each([
    ['1', 1],
    ['12', 12],
    [' 3 ', 3],
    ['', 1],
    ['   ', 1],
    ['0', 1],
    ['-3', 1],
    ['abc', 1],
    ['0.5', 1],
    // kept as typed: the bridge refuses them with its own text
    ['2.5', 2.5],
    ['4294967296', 4294967296],
  ])('%j gives %d', (text, season) => expect(seasonFromText(text)).toBe(season));

  it.each([
    [1, -1, 1],
    [2, -1, 1],
    [1, 1, 2],
    [2.5, -1, 1.5],
    [1.5, -1, 1],
  ])('season %d stepped by %d is %d', (season, step, next) => expect(steppedSeason(season, step)).toBe(next));
});

describe('Copy list lines', () => {
  const row = (episodeNumber: number, title: string) => ({ episodeNumber, title, airDate: null });

  it.each([
    ['two rows', 'Example Show', 1, [row(1, 'Pilot'), row(2, 'Second')], 'Example Show - 1x01 - Pilot\nExample Show - 1x02 - Second'],
    ['season without padding, numbers past 9', 'Show', 12, [row(10, 'Ten'), row(100, 'Hundred')], 'Show - 12x10 - Ten\nShow - 12x100 - Hundred'],
    ['one row has no trailing line feed', 'Show', 2, [row(0, 'Special')], 'Show - 2x00 - Special'],
    ['titles are copied as they are', 'A - B', 1, [row(3, ' <b>x</b> ')], 'A - B - 1x03 -  <b>x</b> '],
    ['no rows', 'Show', 1, [], ''],
  ])('%s', (_name, series, season, rows, text) => expect(episodeLines(series, season, rows)).toBe(text));

  it('keeps one wording for every count', () => {
    expect(copiedMessage(1)).toBe('Copied 1 episode names to the clipboard.');
    expect(copiedMessage(500)).toBe('Copied 500 episode names to the clipboard.');
  });

  it('names the series as the source spells it and the searched season', () =>
    expect(noEpisodesMessage('The Office (US)', 9)).toBe('The Office (US) — no episodes found for season 9.'));
});
