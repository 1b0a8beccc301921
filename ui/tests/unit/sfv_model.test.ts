// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { checksumDefaultName, computedMessage, mismatchText, rowsToSave, verifiedMessage } from '../../src/sfv/model';
import type { ChecksumOutcome, VerifyResult } from '../../src/contract';

const ok = (name: string, checksum: string): ChecksumOutcome => ({ path: `/m/${name}`, name, checksum, error: null });
const failed = (name: string, error = 'No such file or directory (os error 2)'): ChecksumOutcome => ({
  path: `/m/${name}`,
  name,
  checksum: null,
  error,
});

describe('checksumDefaultName', () => {
  it.each([
    ['/media/Show/Season 1/e01.mkv', 'Season 1'],
    ['/e01.mkv', 'checksums'],
    ['/media/  /e01.mkv', 'checksums'],
    ['/media/ Show /e01.mkv', ' Show '], // kept as it is, not trimmed
    ['C:\\Media\\Show\\e01.mkv', 'Show'],
    ['/media/mixed\\inner/e01.mkv', 'inner'],
    ['/media/back\\e01.mkv', 'back'], // a back slash counts as a separator too
    ['e01.mkv', 'checksums'],
  ])('%s gives %s', (path, name) => expect(checksumDefaultName([{ path }, { path: '/other/x/y.mkv' }])).toBe(name));

  it('is "checksums" without files', () => expect(checksumDefaultName([])).toBe('checksums'));
});

describe('rowsToSave', () => {
  it.each([
    ['no rows', [], { message: 'Compute checksums first.' }],
    ['every file failed', [failed('a.mkv'), failed('b.mkv')], { message: 'No successfully computed checksums to save.' }],
    [
      'failed rows left out, order kept',
      [ok('b.mkv', 'DEADBEEF'), failed('a.mkv'), ok('c.mkv', '00000000')],
      { rows: [{ name: 'b.mkv', checksum: 'DEADBEEF' }, { name: 'c.mkv', checksum: '00000000' }] },
    ],
    // an empty checksum text is no checksum
    ['an empty checksum', [ok('a.mkv', ''), ok('b.mkv', 'abc')], { rows: [{ name: 'b.mkv', checksum: 'abc' }] }],
  ])('%s', (_, rows, expected) => expect(rowsToSave(rows)).toEqual(expected));
});

describe('messages', () => {
  it.each([
    [[ok('a', '1')], 'Computed 1 checksum.'],
    [[ok('a', '1'), ok('b', '2')], 'Computed 2 checksums.'],
    [[ok('a', '1'), failed('b'), ok('c', '3')], 'Computed 2 of 3 (1 failed).'],
    [[failed('a'), failed('b')], 'Computed 0 of 2 (2 failed).'],
  ])('compute %#', (rows, text) => expect(computedMessage(rows)).toBe(text));

  const result = (status: VerifyResult['status'], actual: string | null = 'AAAA'): VerifyResult => ({
    fileName: 'f',
    expected: 'BBBB',
    actual,
    status,
  });
  it.each([
    [[...Array(4).fill(result('ok')), result('mismatch')], '4 OK, 1 mismatch, 0 missing.'],
    [[...Array(4).fill(result('ok')), result('mismatch'), result('mismatch')], '4 OK, 2 mismatches, 0 missing.'],
    [[result('missing', null)], '0 OK, 0 mismatches, 1 missing.'],
    [[], '0 OK, 0 mismatches, 0 missing.'],
  ])('verify %#', (results, text) => expect(verifiedMessage(results)).toBe(text));

  it.each([
    [result('mismatch'), 'AAAA ≠ BBBB'],
    [result('mismatch', ''), null],
    [result('ok'), null],
    [result('missing', null), null],
  ])('beside a verified name %#', (r, text) => expect(mismatchText(r)).toBe(text));
});
