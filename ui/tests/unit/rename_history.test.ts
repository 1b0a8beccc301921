import { describe, expect, it } from 'vitest';
import { batchSize, batchWhen } from '../../src/rename/history';

describe('history formatting', () => {
  const entries = (n: number) => Array.from({ length: n }, (_, i) => ({ source: `/a${i}`, newPath: `/b${i}` }));
  it.each([
    ['move', 1, '1 file'],
    ['move', 3, '3 files'],
    ['copy', 1, '1 file · Copy'],
    ['symlink', 2, '2 files · Symlink'],
  ] as const)('a %s batch of %i', (action, n, text) => expect(batchSize({ action, entries: entries(n) })).toBe(text));

  // 2024-03-05 14:07:09 UTC, shown in the locale (and the zone) the page runs in.
  const when = Date.UTC(2024, 2, 5, 14, 7, 9);
  it.each([
    ['en-US', /Mar 5, 2024/],
    ['de-DE', /05\.03\.2024/],
    ['ja-JP', /2024\/03\/05/],
  ])('local date and time in %s', (locale, date) => {
    const text = batchWhen(when, locale);
    expect(text).toMatch(date);
    const local = new Date(when);
    expect(text).toContain(String(local.getMinutes()).padStart(2, '0'));
    expect(text).toContain(String(local.getSeconds()).padStart(2, '0'));
  });

  it('without a locale it follows the one the page runs in', () => {
    expect(batchWhen(when)).toBe(batchWhen(when, Intl.DateTimeFormat().resolvedOptions().locale));
  });
});
