// SPDX-License-Identifier: GPL-3.0-or-later
// Hash Files: the naming hashes applied by path to the list as it stands, and the message.

import { plural } from '../shared';
import { updateById, withBindings, type RenameItem } from './items';
import type { NamingHashOutcome } from '../contract';

export const NO_FILES_TO_HASH = 'Load some files first, then Hash Files will compute their CRC32/MD5/SHA-1 checksums.';

export function applyHashes(items: RenameItem[], outcomes: readonly NamingHashOutcome[]): RenameItem[] {
  const byPath = new Map<string, NamingHashOutcome>();
  for (const o of outcomes) if (o.error === null && o.crc32 && o.md5 && o.sha1) byPath.set(o.path, o);
  return updateById(items, byPath, (item, o) => withBindings(item, { crc32: o.crc32!, md5: o.md5!, sha1: o.sha1! }));
}

export function hashMessage(real: number, outcomes: readonly NamingHashOutcome[]): string {
  const hashed = outcomes.filter((o) => o.error === null).length;
  const failed = outcomes.length - hashed;
  return `Hashed ${hashed} of ${real} ${plural(real, 'file')}` + (failed > 0 ? `, ${failed} failed` : '') + '.';
}
