// SPDX-License-Identifier: GPL-3.0-or-later
// The History dialog: the undo log, newest first, and the undo of one batch. Its own failures
// show inside the dialog as well as on the status line, which the dialog's layer covers.

import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { Modal } from '../modal';
import { batchSize, batchWhen, HISTORY_EXPLANATION, NO_HISTORY, readHistory, type ListedBatch } from './history';
import { lastPathComponent } from './items';
import {
  applyMoves,
  historyNotSavedMessage,
  historyUnknownMessage,
  revertedPaths,
  undoMessage,
  type PlannableItem,
} from './rename_plan';
import type { DialogSlot, ListAccess, ShowStatus } from './seams';
import { CLEAR_AFTER } from './status';
import { rowPlacement, StableRow, VirtualRows } from '../virtual_rows';
import type { HistoryEntry } from '../contract';

export function HistoryDialog({
  history,
  loadError,
  undoError,
  undoing,
  onUndo,
  onClose,
}: {
  history: readonly ListedBatch[] | null;
  loadError: string | null;
  undoError: string | null;
  undoing: string | null;
  onUndo: (batch: ListedBatch) => void;
  onClose: () => void;
}) {
  let body: JSX.Element;
  if (history === null) body = <p class="modal-note">Loading…</p>;
  else if (history.length === 0) body = loadError ? <></> : <p class="modal-note">{NO_HISTORY}</p>;
  else
    body = (
      <div class="modal-plan-list history-batch-list">
        {history.map((batch) => (
          <div key={batch.id} class="history-batch" data-batch-id={batch.id}>
            <div class="history-batch-header">
              <span class="history-batch-when">{batchWhen(batch.timestamp)}</span>
              <span class="history-batch-count">{batchSize(batch)}</span>
              <button
                type="button"
                class="action-button history-undo-button"
                disabled={undoing !== null}
                onClick={() => onUndo(batch)}
              >
                {undoing === batch.id ? 'Undoing…' : 'Undo'}
              </button>
            </div>
            {/* Until its entries are read, a batch keeps their room but draws none. */}
            <div class="history-batch-entries" aria-busy={batch.entries === null ? 'true' : undefined}>
              <VirtualRows
                measureFirst
                count={batch.entryCount}
                renderRow={(i, { top }) => {
                  const entry = batch.entries?.[i];
                  return entry && <HistoryEntryRow key={i} entry={entry} top={top} />;
                }}
              />
            </div>
          </div>
        ))}
      </div>
    );
  return (
    <Modal label="Rename History" busy={undoing !== null} onDismiss={onClose}>
      <h2 class="modal-title">Rename History</h2>
      <p class="modal-subtitle">{HISTORY_EXPLANATION}</p>
      {loadError && <p class="modal-note modal-note-danger">{loadError}</p>}
      {body}
      {undoError && <p class="modal-note modal-note-danger">{undoError}</p>}
      <div class="modal-actions">
        <button type="button" class="action-button" disabled={undoing !== null} onClick={onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}

interface HistoryEntryProps {
  entry: HistoryEntry;
  top: number;
}

// Only the entries in and near view are drawn: a batch of ten thousand files opens the dialog
// and turns it busy without laying out every entry.
class HistoryEntryRow extends StableRow<HistoryEntryProps> {
  render({ entry, top }: HistoryEntryProps) {
    return (
      <div class="modal-plan-row" style={rowPlacement(top)}>
        <span class="modal-plan-old" title={entry.newPath}>
          {lastPathComponent(entry.newPath)}
        </span>
        <span class="modal-plan-arrow">→</span>
        <span class="modal-plan-new" title={entry.source}>
          {lastPathComponent(entry.source)}
        </span>
      </div>
    );
  }
}

// The dialog's state; each opening reads the log again, and closing stops the read. The list is
// kept between openings and replaced by each new read.
export function useHistoryDialog<T extends PlannableItem>({
  list,
  showStatus,
  slot,
}: {
  list: ListAccess<T>;
  showStatus: ShowStatus;
  slot: DialogSlot;
}): JSX.Element | null {
  const [history, setHistory] = useState<ListedBatch[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [undoError, setUndoError] = useState<string | null>(null);
  const [undoing, setUndoing] = useState<string | null>(null);
  const reads = useRef(0);

  useEffect(() => {
    if (!slot.isOpen) return;
    setUndoError(null);
    const read = ++reads.current;
    const current = () => read === reads.current;
    readHistory({
      listBatches: () => invoke('list_rename_history_batches'),
      listEntries: (index, batchId) => invoke('list_rename_history_entries', { index, batchId }),
      current,
      update: (change) => {
        setHistory(change);
        setLoadError(null);
      },
    }).catch((reason) => {
      if (!current()) return;
      const text = `Couldn't load rename history: ${errorText(reason)}`;
      setHistory([]);
      setLoadError(text);
      showStatus('history', text);
    });
    return () => {
      reads.current++;
    };
  }, [slot.isOpen]);

  const undo = (batch: ListedBatch) => {
    if (undoing !== null) return;
    setUndoing(batch.id);
    setUndoError(null);
    invoke('undo_rename_batch', { batchId: batch.id })
      .then((results) => {
        const moves = revertedPaths(results);
        if (moves.size > 0) {
          list.updateItems((current) => applyMoves(current, moves));
          list.moveSelection(moves);
        }
        setHistory((batches) => (batches ? batches.filter((b) => b.id !== batch.id) : batches));
        const message = undoMessage(results);
        showStatus('undo', message, CLEAR_AFTER.undoResult);
        // Files came back but the history couldn't be saved: the list may still show them.
        invoke('rename_history_error', {})
          .then((error) => {
            if (error) showStatus('undo', historyNotSavedMessage(message, error), CLEAR_AFTER.undoResult);
          })
          .catch((reason) => showStatus('undo', historyUnknownMessage(message, errorText(reason)), CLEAR_AFTER.undoResult));
      })
      .catch((reason) => {
        const text = `Undo failed: ${errorText(reason)}`;
        setUndoError(text);
        showStatus('undo', text, CLEAR_AFTER.undoResult);
      })
      .finally(() => setUndoing(null));
  };

  const close = () => {
    if (undoing === null) slot.setOpen(false);
  };

  return slot.isOpen ? (
    <HistoryDialog history={history} loadError={loadError} undoError={undoError} undoing={undoing} onUndo={undo} onClose={close} />
  ) : null;
}
