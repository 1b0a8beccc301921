// SPDX-License-Identifier: GPL-3.0-or-later
// The rename batch: the plan built from the previews, the confirmation dialog's texts, and the
// results of a run (or an undo) applied to the list by item id.

import { counted, plural } from '../shared';
import { CLEAR_AFTER } from './status';
import type { ConflictPolicy, RenameAction, RenamePlanItem, RenameResult, RevertResult } from '../contract';

// What the plan and the result handling read of a list item.
export interface PlannableItem {
  id: string;
  originalName: string;
  ext: string;
  bindings: Record<string, string> | null;
  isSample: boolean;
}

export interface PlanRow {
  id: string;
  source: string;
  currentName: string;
  newName: string;
}

export const ACTIONS: Record<RenameAction, { button: string; verb: string; pastTense: string; progressive: string }> = {
  move: { button: 'Rename', verb: 'rename', pastTense: 'Renamed', progressive: 'Renaming…' },
  copy: { button: 'Copy', verb: 'copy', pastTense: 'Copied', progressive: 'Copying…' },
  symlink: { button: 'Symlink', verb: 'create symlinks for', pastTense: 'Symlinked', progressive: 'Creating symlinks…' },
};
export const ACTION_ORDER: RenameAction[] = ['move', 'copy', 'symlink'];

export const POLICIES: Record<ConflictPolicy, { button: string; description: string }> = {
  skip: {
    button: 'Skip',
    description: 'If a computed name already exists on disk, that file is left alone and skipped.',
  },
  autoNumber: {
    button: 'Auto-number',
    description:
      'If a computed name already exists on disk, the new one is saved alongside it as "Name (1).ext" instead (counting up until a free name is found).',
  },
  override: {
    button: 'Override',
    description:
      "If a computed name already exists on disk, it's replaced outright. This can't be undone — undoing this batch later can restore the source file, but not whatever got overwritten.",
  },
};
export const POLICY_ORDER: ConflictPolicy[] = ['skip', 'autoNumber', 'override'];

export const NO_REAL_FILES = 'Load some real files first — Rename needs files on disk to work with.';
export const NOTHING_COMPUTED =
  "Nothing to rename yet — the naming scheme couldn't be computed for those files (check the naming scheme for errors).";
export const NOTHING_TO_RENAME = 'Nothing to rename — the computed names already match the current filenames.';

export type PlanOutcome =
  | { kind: 'message'; text: string; clearAfterMs: number }
  | { kind: 'plan'; rows: PlanRow[]; excluded: number };

// Real items only; an item without a preview is excluded (and counted), one whose preview is its
// current name is left out without being counted.
export type Previews = ReadonlyMap<string, string> | Readonly<Record<string, string>>;

function previewOf(previews: Previews, id: string): string | undefined {
  if (previews instanceof Map) return previews.get(id);
  const record = previews as Readonly<Record<string, string>>;
  return Object.prototype.hasOwnProperty.call(record, id) ? record[id] : undefined;
}

export function buildPlan(items: readonly PlannableItem[], previews: Previews): PlanOutcome {
  const real = items.filter((item) => !item.isSample);
  if (real.length === 0) return { kind: 'message', text: NO_REAL_FILES, clearAfterMs: CLEAR_AFTER.noFiles };
  let excluded = 0;
  const rows: PlanRow[] = [];
  for (const item of real) {
    const preview = previewOf(previews, item.id);
    if (preview === undefined) excluded += 1;
    else if (preview !== item.originalName)
      rows.push({ id: item.id, source: item.id, currentName: item.originalName, newName: preview });
  }
  if (rows.length === 0)
    return { kind: 'message', text: excluded > 0 ? NOTHING_COMPUTED : NOTHING_TO_RENAME, clearAfterMs: CLEAR_AFTER.nothingToRename };
  return { kind: 'plan', rows, excluded };
}

export function planItems(rows: readonly PlanRow[]): RenamePlanItem[] {
  return rows.map((row) => ({ source: row.source, newName: row.newName }));
}

export function planExplanation(action: RenameAction, rows: readonly PlanRow[], excluded: number): string {
  let text =
    `This will ${ACTIONS[action].verb} ${counted(rows.length, 'file')} on disk right now. Review the list below before continuing — ` +
    'use the ✕ on any row to drop just that file from this batch, or undo the whole batch afterward from the History panel.';
  if (action !== 'move') text += ' The original file is left exactly where it is; only the new copy/symlink is created.';
  if (excluded > 0) text += ` (${excluded} other ${plural(excluded, 'file')} excluded: no valid preview.)`;
  if (rows.some((row) => row.newName.includes('/')))
    text += ` Some of these also ${action === 'move' ? 'move' : 'place'} the file into a new subfolder — any missing folders are created automatically.`;
  return text;
}

export function confirmButtonText(action: RenameAction, count: number, renaming: boolean): string {
  return renaming ? ACTIONS[action].progressive : `${ACTIONS[action].button} ${count} ${plural(count, 'File')}`;
}

export function renameMessage(action: RenameAction, results: readonly RenameResult[]): string {
  let renamed = 0;
  let skipped = 0;
  let failed = 0;
  for (const { outcome } of results) {
    if (outcome.status === 'renamed') renamed += 1;
    else if (outcome.status === 'skippedConflict') skipped += 1;
    else if (outcome.status === 'failed') failed += 1;
  }
  let text = `${ACTIONS[action].pastTense} ${counted(renamed, 'file')}`;
  if (skipped > 0) text += `, ${skipped} skipped (name already exists)`;
  if (failed > 0) text += `, ${failed} failed`;
  return `${text}.`;
}

// The rename's message, with the reason its batch can't be undone when the history couldn't
// take it.
export function historyNotSavedMessage(message: string, error: string): string {
  return `${message} The undo history couldn't be saved: ${error.replace(/\.$/, '')}.`;
}

// When even the question whether the history took the batch fails.
export function historyUnknownMessage(message: string, error: string): string {
  return `${message} The undo history may not hold this batch: ${error.replace(/\.$/, '')}.`;
}

export function undoMessage(results: readonly RevertResult[]): string {
  let reverted = 0;
  let skipped = 0;
  let failed = 0;
  for (const { outcome } of results) {
    if (outcome.status === 'reverted') reverted += 1;
    else if (outcome.status === 'skippedConflict') skipped += 1;
    else failed += 1;
  }
  let text = `Reverted ${counted(reverted, 'file')}`;
  if (skipped > 0) text += `, ${skipped} skipped (something else is there now)`;
  if (failed > 0) text += `, ${failed} failed`;
  return `${text}.`;
}

// Old path -> new path of every file that a run moved (only a move run moves list items).
export function renamedPaths(action: RenameAction, results: readonly RenameResult[]): Map<string, string> {
  const moves = new Map<string, string>();
  if (action !== 'move') return moves;
  for (const { source, outcome } of results) if (outcome.status === 'renamed') moves.set(source, outcome.newPath);
  return moves;
}

// Path before the undo -> restored path of every reverted file.
export function revertedPaths(results: readonly RevertResult[]): Map<string, string> {
  const moves = new Map<string, string>();
  for (const { source, outcome } of results) if (outcome.status === 'reverted') moves.set(source, outcome.restoredPath);
  return moves;
}

// Each item whose id was moved takes the new path as id, its last component as name and that
// name's extension (lower-cased, as file intake gives it); its "name" and "ext" bindings follow,
// every other binding stays. A listed item that stood at a path a moved item now takes (the file
// there was replaced, or an undone copy's original) leaves the list, so ids stay unique.
//
// A run's answer can move every file of a long list, and this runs once per run, before the list
// shows the results: one look-up per item, the name parts cut straight from the new path (as
// lastPathComponent and splitNameExt would give them), and the taken paths checked only when
// some listed item did not move.
export function applyMoves<T extends PlannableItem>(items: readonly T[], moves: ReadonlyMap<string, string>): T[] {
  if (moves.size === 0) return items as T[];
  const targets: (string | undefined)[] = new Array(items.length);
  let unmoved: Set<string> | null = null;
  for (let i = 0; i < items.length; i += 1) {
    const to = moves.get(items[i].id);
    targets[i] = to;
    if (to === undefined) (unmoved ??= new Set()).add(items[i].id);
  }
  let taken: Set<string> | null = null;
  if (unmoved) for (const to of targets) if (to !== undefined && unmoved.has(to)) (taken ??= new Set()).add(to);
  const next: T[] = [];
  for (let i = 0; i < items.length; i += 1) {
    const item = items[i];
    const to = targets[i];
    if (to === undefined) {
      if (!taken?.has(item.id)) next.push(item);
      continue;
    }
    const start = Math.max(to.lastIndexOf('/'), to.lastIndexOf('\\')) + 1;
    const dot = to.lastIndexOf('.');
    const hasExt = dot > start; // a dot that is not the name's first character
    const originalName = to.substring(start);
    const stem = hasExt ? to.substring(start, dot) : originalName;
    const ext = hasExt ? to.substring(dot + 1).toLowerCase() : '';
    next.push({
      ...item,
      id: to,
      originalName,
      ext,
      bindings: item.bindings ? { ...item.bindings, name: stem, ext } : item.bindings,
    });
  }
  return next;
}

export function followSelection(selected: string | null, moves: ReadonlyMap<string, string>): string | null {
  return selected !== null ? moves.get(selected) ?? selected : selected;
}
