// The History dialog: the undo log, newest first, and the undo of one batch. Its own failures
// show inside the dialog as well as on the status line, which the dialog's layer covers.

import type { JSX } from 'preact';
import { useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { Modal } from '../modal';
import { batchSize, batchWhen, HISTORY_EXPLANATION, NO_HISTORY, type HistoryBatch } from './history';
import {
  applyMoves,
  followSelection,
  lastPathComponent,
  revertedPaths,
  undoMessage,
  type PlannableItem,
  type RevertResult,
} from './rename_plan';
import type { SetState, ShowStatus } from './seams';

export function HistoryDialog({
  history,
  loadError,
  undoError,
  undoing,
  onUndo,
  onClose,
}: {
  history: readonly HistoryBatch[] | null;
  loadError: string | null;
  undoError: string | null;
  undoing: string | null;
  onUndo: (batch: HistoryBatch) => void;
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
            <div class="history-batch-entries">
              {batch.entries.map((entry, i) => (
                <div key={i} class="modal-plan-row">
                  <span class="modal-plan-old" title={entry.newPath}>
                    {lastPathComponent(entry.newPath)}
                  </span>
                  <span class="modal-plan-arrow">→</span>
                  <span class="modal-plan-new" title={entry.source}>
                    {lastPathComponent(entry.source)}
                  </span>
                </div>
              ))}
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

export interface HistoryFlow {
  open: () => void;
  isOpen: boolean;
  dialog: JSX.Element | null;
}

// The dialog's state. The list is kept between openings and replaced by each new read.
export function useHistoryFlow<T extends PlannableItem>({
  setItems,
  setSelected,
  showStatus,
}: {
  setItems: SetState<T[]>;
  setSelected: SetState<string | null>;
  showStatus: ShowStatus;
}): HistoryFlow {
  const [isOpen, setOpen] = useState(false);
  const [history, setHistory] = useState<HistoryBatch[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [undoError, setUndoError] = useState<string | null>(null);
  const [undoing, setUndoing] = useState<string | null>(null);
  const reads = useRef(0);

  const open = () => {
    setOpen(true);
    setUndoError(null);
    const read = ++reads.current;
    invoke<HistoryBatch[]>('list_rename_history')
      .then((batches) => {
        if (read !== reads.current) return;
        setHistory(batches);
        setLoadError(null);
      })
      .catch((reason) => {
        if (read !== reads.current) return;
        const text = `Couldn't load rename history: ${errorText(reason)}`;
        setHistory([]);
        setLoadError(text);
        showStatus('history', text, null);
      });
  };

  const undo = (batch: HistoryBatch) => {
    if (undoing !== null) return;
    setUndoing(batch.id);
    setUndoError(null);
    invoke<RevertResult[]>('undo_rename_batch', { batchId: batch.id })
      .then((results) => {
        const moves = revertedPaths(results);
        if (moves.size > 0) {
          setItems((list) => applyMoves(list, moves));
          setSelected((selected) => followSelection(selected, moves));
        }
        setHistory((list) => (list ? list.filter((b) => b.id !== batch.id) : list));
        showStatus('undo', undoMessage(results), 5000);
      })
      .catch((reason) => {
        const text = `Undo failed: ${errorText(reason)}`;
        setUndoError(text);
        showStatus('undo', text, 5000);
      })
      .finally(() => setUndoing(null));
  };

  const close = () => {
    if (undoing === null) setOpen(false);
  };

  const dialog = isOpen ? (
    <HistoryDialog history={history} loadError={loadError} undoError={undoError} undoing={undoing} onUndo={undo} onClose={close} />
  ) : null;
  return { open, isOpen, dialog };
}
