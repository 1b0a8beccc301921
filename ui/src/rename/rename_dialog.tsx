// SPDX-License-Identifier: GPL-3.0-or-later
// The rename confirmation: the plan's rows, the action and conflict choices, and the run through
// `execute_rename`, whose results are applied by id to the list as it is when they arrive.

import type { JSX } from 'preact';
import { useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { Icon } from '../icons';
import { Modal } from '../modal';
import {
  ACTION_ORDER,
  ACTIONS,
  applyMoves,
  buildPlan,
  confirmButtonText,
  historyNotSavedMessage,
  historyUnknownMessage,
  planExplanation,
  planItems,
  POLICIES,
  POLICY_ORDER,
  renamedPaths,
  renameMessage,
  type PlannableItem,
  type PlanRow,
  type Previews,
} from './rename_plan';
import { rowPlacement, StableRow, VirtualRows } from '../virtual_rows';
import { Segmented } from './segmented';
import { CLEAR_AFTER } from './status';
import type { DialogSlot, ListAccess, ShowStatus } from './seams';
import type { ConflictPolicy, RenameAction } from '../contract';

const ACTION_OPTIONS = ACTION_ORDER.map((value) => ({ value, text: ACTIONS[value].button }));
const POLICY_OPTIONS = POLICY_ORDER.map((value) => ({ value, text: POLICIES[value].button }));

export function RenameDialog({
  rows,
  excluded,
  action,
  conflict,
  renaming,
  onAction,
  onConflict,
  onRemoveRow,
  onCancel,
  onConfirm,
}: {
  rows: readonly PlanRow[];
  excluded: number;
  action: RenameAction;
  conflict: ConflictPolicy;
  renaming: boolean;
  onAction: (action: RenameAction) => void;
  onConflict: (conflict: ConflictPolicy) => void;
  onRemoveRow: (id: string) => void;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <Modal label="Confirm Rename" busy={renaming} onDismiss={onCancel}>
      <h2 class="modal-title">Confirm Rename</h2>
      <Segmented label="What to do with these files" options={ACTION_OPTIONS} value={action} disabled={renaming} onChange={onAction} />
      <label class="modal-field-label">On conflict</label>
      <Segmented
        label="What to do when the computed name already exists"
        options={POLICY_OPTIONS}
        value={conflict}
        disabled={renaming}
        optionClass={(value) => (value === 'override' ? 'action-segmented-option-danger' : '')}
        onChange={onConflict}
      />
      <p class="modal-subtitle">{planExplanation(action, rows, excluded)}</p>
      <div class="modal-plan-list">
        {rows.length === 0 ? (
          <div class="list-empty-hint">Every file was excluded — nothing left to rename.</div>
        ) : (
          <VirtualRows
            count={rows.length}
            renderRow={(i, { top }) => (
              <PlanRowView key={rows[i].id} row={rows[i]} renaming={renaming} onRemoveRow={onRemoveRow} top={top} />
            )}
          />
        )}
      </div>
      <p class={conflict === 'override' ? 'modal-note modal-note-danger' : 'modal-note'}>{POLICIES[conflict].description}</p>
      <div class="modal-actions">
        <button type="button" class="action-button" disabled={renaming} onClick={onCancel}>
          Cancel
        </button>
        <button type="button" class="action-button primary" disabled={renaming || rows.length === 0} onClick={onConfirm}>
          {confirmButtonText(action, rows.length, renaming)}
        </button>
      </div>
    </Modal>
  );
}

interface PlanRowProps {
  row: PlanRow;
  renaming: boolean;
  onRemoveRow: (id: string) => void;
  top: number;
}

// Only the rows in and near view are drawn: a plan of ten thousand files opens, turns busy and
// closes without laying out every row.
class PlanRowView extends StableRow<PlanRowProps> {
  render({ row, renaming, onRemoveRow, top }: PlanRowProps) {
    return (
      <div class="modal-plan-row" style={rowPlacement(top)}>
        <span class="modal-plan-old" title={row.currentName}>
          {row.currentName}
        </span>
        <span class="modal-plan-arrow">→</span>
        <span class="modal-plan-new" title={row.newName}>
          {row.newName}
        </span>
        <button
          type="button"
          class="modal-plan-remove"
          title="Exclude this file from the rename"
          aria-label="Exclude this file from the rename"
          disabled={renaming}
          onClick={() => onRemoveRow(row.id)}
        >
          <Icon name="cross" size={12} />
        </button>
      </div>
    );
  }
}

export interface RenameFlow {
  // The "Rename" button: builds the plan and opens the confirmation, or says why not.
  start: () => void;
  dialog: JSX.Element | null;
}

// The confirmation's state and the run. The action and policy keep the user's last choice for
// the life of the panel.
export function useRenameFlow<T extends PlannableItem>({
  items,
  previews,
  list,
  showStatus,
  slot,
}: {
  items: readonly T[];
  previews: Previews;
  list: ListAccess<T>;
  showStatus: ShowStatus;
  slot: DialogSlot;
}): RenameFlow {
  const [plan, setPlan] = useState<PlanRow[] | null>(null);
  const [excluded, setExcluded] = useState(0);
  const [renaming, setRenaming] = useState(false);
  const [action, setAction] = useState<RenameAction>('move');
  const [conflict, setConflict] = useState<ConflictPolicy>('skip');

  const start = () => {
    const outcome = buildPlan(items, previews);
    if (outcome.kind === 'message') {
      showStatus('rename', outcome.text, outcome.clearAfterMs);
      return;
    }
    setExcluded(outcome.excluded);
    setPlan(outcome.rows);
    slot.setOpen(true);
  };

  const confirm = () => {
    if (!plan || plan.length === 0 || renaming) return;
    const runAction = action;
    setRenaming(true);
    // The dialog closes in the same update that puts the results on the list and the status
    // line: one render of the panel for both, not a second one just to take the dialog away.
    const close = () => {
      setRenaming(false);
      setPlan(null);
      slot.setOpen(false);
    };
    invoke('execute_rename', { items: planItems(plan), action: runAction, conflict })
      .then((results) => {
        close();
        const moves = renamedPaths(runAction, results);
        if (moves.size > 0) {
          list.updateItems((current) => applyMoves(current, moves));
          list.moveSelection(moves);
        }
        const message = renameMessage(runAction, results);
        showStatus('rename', message, CLEAR_AFTER.renameResult);
        // A batch the history couldn't take can't be undone; the user must not think it can.
        if (results.some(({ outcome }) => outcome.status === 'renamed')) {
          invoke('rename_history_error', {})
            .then((error) => {
              if (error) showStatus('rename', historyNotSavedMessage(message, error), CLEAR_AFTER.renameResult);
            })
            .catch((reason) => showStatus('rename', historyUnknownMessage(message, errorText(reason)), CLEAR_AFTER.renameResult));
        }
      })
      .catch((reason) => {
        close();
        showStatus('rename', `Rename failed: ${errorText(reason)}`, CLEAR_AFTER.renameResult);
      });
  };

  const cancel = () => {
    if (renaming) return;
    setPlan(null);
    slot.setOpen(false);
  };

  const dialog = slot.isOpen && plan ? (
    <RenameDialog
      rows={plan}
      excluded={excluded}
      action={action}
      conflict={conflict}
      renaming={renaming}
      onAction={setAction}
      onConflict={setConflict}
      onRemoveRow={(id) => setPlan((rows) => (rows ? rows.filter((row) => row.id !== id) : rows))}
      onCancel={cancel}
      onConfirm={confirm}
    />
  ) : null;

  return { start, dialog };
}
