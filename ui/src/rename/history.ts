// SPDX-License-Identifier: GPL-3.0-or-later
// The undo log as the History dialog shows it.

import { errorText } from '../bridge';
import { counted } from '../shared';
import { ACTIONS } from './rename_plan';
import type { HistoryBatchHead, HistoryEntry } from '../contract';

export const HISTORY_EXPLANATION =
  'Every completed batch is logged here so it can be undone. For a Move batch, undoing moves each file back to its original path — ' +
  'if something else now exists there, that one file is skipped rather than overwritten. For a Copy or Symlink batch, undoing just ' +
  "removes the copy/symlink that was created; the original file was never touched, so there's nothing to move back. " +
  'The log keeps the most recent 50 operations.';
export const NO_HISTORY = 'No renames yet — this fills in after you use Rename.';

// The batch's time as a local date and time; `locale` undefined is the user's own.
export function batchWhen(timestamp: number, locale?: string): string {
  return new Date(timestamp).toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'medium' });
}

// "3 files", or "1 file · Copy" for a batch that did not move its files.
export function batchSize(batch: Pick<HistoryBatchHead, 'action' | 'entryCount'>): string {
  const size = counted(batch.entryCount, 'file');
  return batch.action === 'move' ? size : `${size} · ${ACTIONS[batch.action]?.button ?? batch.action}`;
}

// A batch of the dialog's list. The log is read in pieces, so that no one answer (nor its
// parsing) holds a large history whole: first the batches with their entries counted, then each
// batch's entries, asked for by the batch's place in that first answer.
export interface ListedBatch extends HistoryBatchHead {
  index: number;
  entries: HistoryEntry[] | null; // null until read
}

// What the back end answers for a piece of a batch that is not where it was listed: the log
// changed since, and is read again.
export const BATCH_GONE = "That rename batch isn't in the history log anymore.";
// A log that keeps changing under the reading: give up after starting over this often.
export const HISTORY_RESTARTS = 3;
// Pieces asked for at once, so that the back end reads one while the page takes in another.
export const PIECES_AT_ONCE = 3;

export interface HistoryRead {
  listBatches(): Promise<HistoryBatchHead[]>;
  listEntries(index: number, batchId: string): Promise<HistoryEntry[]>;
  // Whether the read is still wanted: the dialog is open and no newer read has begun.
  current(): boolean;
  // Changes the list as it is then (an undo may have taken a batch out meanwhile).
  update(change: (batches: ListedBatch[] | null) => ListedBatch[]): void;
}

// Reads the log into the list: the first answer replaces the list, each batch's entries then
// fill in, newest first. Rejects with the failure of any answer, but starts over while a
// piece's batch is no longer there.
export async function readHistory(read: HistoryRead): Promise<void> {
  for (let restarts = 0; ; restarts++) {
    const heads = await read.listBatches();
    if (!read.current()) return;
    read.update(() => heads.map((head, index) => ({ ...head, index, entries: null })));
    try {
      await readPieces(read, heads);
      return;
    } catch (reason) {
      if (!read.current()) return;
      if (errorText(reason) !== BATCH_GONE || restarts >= HISTORY_RESTARTS) throw reason;
    }
  }
}

// Each batch's entries, asked for in the order listed, a few at a time; the first failure stops
// the asking and is the answer.
async function readPieces(read: HistoryRead, heads: HistoryBatchHead[]): Promise<void> {
  let next = 0;
  let failed = false;
  const asker = async () => {
    while (!failed && next < heads.length && read.current()) {
      const index = next++;
      const { id } = heads[index];
      let entries: HistoryEntry[];
      try {
        entries = await read.listEntries(index, id);
      } catch (reason) {
        failed = true;
        throw reason;
      }
      if (failed || !read.current()) return;
      read.update((batches) => (batches ?? []).map((b) => (b.index === index && b.id === id ? { ...b, entries } : b)));
    }
  };
  await Promise.all(Array.from({ length: Math.min(PIECES_AT_ONCE, heads.length) }, asker));
}
