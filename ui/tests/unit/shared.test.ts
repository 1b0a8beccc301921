import { describe, expect, it } from 'vitest';
import { counted, cutRemoteText, fileDisplayName, Generation, padTwo, plural } from '../../src/shared';

describe('shared page helpers', () => {
  it.each([
    [0, '00'],
    [5, '05'],
    [14, '14'],
    [123, '123'],
    [-1, '-1'],
  ])('padTwo(%i) is %s', (n, text) => expect(padTwo(n)).toBe(text));

  it.each([
    [{ name: 'Show.S01E02', ext: 'mkv' }, 'Show.S01E02.mkv'],
    [{ name: 'README', ext: '' }, 'README'],
  ])('fileDisplayName(%o) is %s', (entry, text) => expect(fileDisplayName(entry)).toBe(text));

  it.each([
    [0, 'files'],
    [1, 'file'],
    [2, 'files'],
  ])('plural of %i', (n, word) => expect(plural(n, 'file')).toBe(word));

  it('counts with an irregular plural', () => expect(counted(2, 'match', 'matches')).toBe('2 matches'));

  it.each([
    ['short', 'short'],
    ['x'.repeat(300), 'x'.repeat(300)],
    ['x'.repeat(301), `${'x'.repeat(300)}…`],
    // a character outside the basic plane counts once and is never split
    ['😀'.repeat(301), `${'😀'.repeat(300)}…`],
  ])('cuts remote text %#', (text, shown) => expect(cutRemoteText(text)).toBe(shown));

  it('only the newest generation is current', () => {
    const g = new Generation();
    const first = g.next();
    expect(g.isCurrent(first)).toBe(true);
    const second = g.next();
    expect(g.isCurrent(first)).toBe(false);
    expect(g.isCurrent(second)).toBe(true);
  });
});
