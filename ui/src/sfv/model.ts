// SPDX-License-Identifier: GPL-3.0-or-later
// The SFV panel's records, texts and state changes. The panel reads no file itself: it shows
// what compute_checksums, save_checksum_file and verify_checksum_file answer.

import { invoke } from '../bridge';
import { counted } from '../shared';
import type {
  ChecksumFileRow,
  ChecksumKind,
  ChecksumOutcome,
  FileEntry,
  VerifyOutcome,
  VerifyResult,
  VerifyStatus,
} from '../contract';

// In display order.
export const CHECKSUM_KINDS: readonly { value: ChecksumKind; label: string }[] = [
  { value: 'crc32', label: 'CRC32 (.sfv)' },
  { value: 'md5', label: 'MD5' },
  { value: 'sha1', label: 'SHA-1' },
];

export const VERIFY_BADGES: Record<VerifyStatus, { text: string; className: string }> = {
  ok: { text: 'OK', className: 'sfv-badge-ok' },
  mismatch: { text: 'MISMATCH', className: 'sfv-badge-mismatch' },
  missing: { text: 'MISSING', className: 'sfv-badge-missing' },
};

export const computeChecksums = (paths: string[], kind: ChecksumKind) =>
  invoke('compute_checksums', { paths, kind });
export const saveChecksumFile = (defaultName: string, rows: ChecksumFileRow[], kind: ChecksumKind) =>
  invoke('save_checksum_file', { defaultName, rows, kind });
export const verifyChecksumFile = (checksumFilePath: string, kind: ChecksumKind) =>
  invoke('verify_checksum_file', { checksumFilePath, kind });

// The name the save dialog suggests (the back end adds the extension): the folder of the
// first file, "checksums" when that is the root or blank.
export function checksumDefaultName(files: readonly Pick<FileEntry, 'path'>[]): string {
  const path = files[0]?.path ?? '';
  const lastSeparator = (text: string) => Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
  const cut = lastSeparator(path);
  const folder = cut < 0 ? '' : path.slice(0, cut);
  const name = folder.slice(lastSeparator(folder) + 1);
  return name.trim() === '' ? 'checksums' : name;
}

const hasText = (text: string | null | undefined): text is string => typeof text === 'string' && text !== '';

export function hasChecksum(row: ChecksumOutcome): row is ChecksumOutcome & { checksum: string } {
  return hasText(row.checksum);
}

// What Save writes, or the message that says why it writes nothing.
export function rowsToSave(rows: readonly ChecksumOutcome[]): { rows: ChecksumFileRow[] } | { message: string } {
  if (rows.length === 0) return { message: 'Compute checksums first.' };
  const saved = rows.filter(hasChecksum).map((row) => ({ name: row.name, checksum: row.checksum }));
  if (saved.length === 0) return { message: 'No successfully computed checksums to save.' };
  return { rows: saved };
}

// Every panel's toolbar count reads the same.
export { loadedCountText } from '../shared';

export function computedMessage(rows: readonly ChecksumOutcome[]): string {
  const total = rows.length;
  const failed = rows.filter((row) => hasText(row.error)).length;
  return failed > 0
    ? `Computed ${total - failed} of ${total} (${failed} failed).`
    : `Computed ${counted(total, 'checksum')}.`;
}

export function verifiedMessage(results: readonly VerifyResult[]): string {
  const count = (status: VerifyStatus) => results.filter((r) => r.status === status).length;
  return `${count('ok')} OK, ${counted(count('mismatch'), 'mismatch', 'mismatches')}, ${count('missing')} missing.`;
}

export function savedMessage(path: string | null): string {
  return path === null ? 'Save cancelled.' : `Saved to ${path}`;
}

// The text beside a verified name: the computed checksum, then the expected one, for a
// mismatch that has both.
export function mismatchText(result: VerifyResult): string | null {
  return result.status === 'mismatch' && hasText(result.actual) ? `${result.actual} ≠ ${result.expected}` : null;
}

// ---- Panel state ----

// Computed rows keep the kind they were computed with: a checksum file must only ever receive
// digests of the kind its dialect and extension stand for.
export interface ComputedRows {
  rows: ChecksumOutcome[];
  kind: ChecksumKind;
}

export interface SfvState {
  files: FileEntry[];
  kind: ChecksumKind;
  computed: ComputedRows | null;
  verification: VerifyOutcome | null;
  computing: boolean;
  saving: boolean;
  verifying: boolean;
  message: string | null;
}

export const INITIAL_STATE: SfvState = {
  files: [],
  kind: 'crc32',
  computed: null,
  verification: null,
  computing: false,
  saving: false,
  verifying: false,
  message: null,
};

// A load replaces the files and clears both result views and the message; a cancelled
// dialog (no files) changes nothing.
export function filesLoaded(state: SfvState, files: FileEntry[]): SfvState {
  if (files.length === 0) return state;
  return { ...state, files, computed: null, verification: null, message: null };
}

export function computeAnswered(state: SfvState, rows: ChecksumOutcome[], kind: ChecksumKind): SfvState {
  return { ...state, computed: { rows, kind }, message: computedMessage(rows) };
}

export function verifyAnswered(state: SfvState, outcome: VerifyOutcome): SfvState {
  return { ...state, verification: outcome, message: verifiedMessage(outcome.results) };
}
