// The undo log as the History dialog shows it.

import { counted } from '../shared';
import { ACTIONS, type RenameAction } from './rename_plan';

export interface HistoryEntry {
  source: string;
  newPath: string;
}

export interface HistoryBatch {
  id: string;
  timestamp: number;
  action: RenameAction;
  entries: HistoryEntry[];
}

// A batch as the log is first listed: its entries only counted.
export interface HistoryBatchHead {
  id: string;
  timestamp: number;
  action: RenameAction;
  entryCount: number;
}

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
export function batchSize(batch: Pick<HistoryBatch, 'action' | 'entries'>): string {
  const size = counted(batch.entries.length, 'file');
  return batch.action === 'move' ? size : `${size} · ${ACTIONS[batch.action]?.button ?? batch.action}`;
}
