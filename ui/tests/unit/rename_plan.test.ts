// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import {
  applyMoves,
  buildPlan,
  confirmButtonText,
  followSelection,
  NO_REAL_FILES,
  NOTHING_COMPUTED,
  NOTHING_TO_RENAME,
  planExplanation,
  renamedPaths,
  renameMessage,
  revertedPaths,
  undoMessage,
  type PlannableItem,
  type PlanRow,
} from '../../src/rename/rename_plan';
import type { RenameResult, RevertResult } from '../../src/contract';

const item = (id: string, originalName: string, extra: Partial<PlannableItem> = {}): PlannableItem => ({
  id,
  originalName,
  ext: originalName.includes('.') ? originalName.slice(originalName.lastIndexOf('.') + 1) : '',
  bindings: { name: originalName.replace(/\.[^.]*$/, ''), ext: 'mkv' },
  isSample: false,
  ...extra,
});
const sample = item('sample-1', 'Breaking.Bad.S05E14.mkv', { isSample: true });
const a = item('/m/a.mkv', 'a.mkv');
const b = item('/m/b.mkv', 'b.mkv');
const c = item('/m/c.mkv', 'c.mkv');
const row = (it: PlannableItem, newName: string): PlanRow => ({ id: it.id, source: it.id, currentName: it.originalName, newName });

describe('plan building', () => {
  it.each([
    ['only samples', [sample], { 'sample-1': 'X.mkv' }, { kind: 'message', text: NO_REAL_FILES, clearAfterMs: 3200 }],
    ['no real items at all', [], {}, { kind: 'message', text: NO_REAL_FILES, clearAfterMs: 3200 }],
    ['every preview equals the name', [a, b], { '/m/a.mkv': 'a.mkv', '/m/b.mkv': 'b.mkv' }, { kind: 'message', text: NOTHING_TO_RENAME, clearAfterMs: 4000 }],
    ['no previews', [a, b], {}, { kind: 'message', text: NOTHING_COMPUTED, clearAfterMs: 4000 }],
    ['unchanged and unpreviewed: excluded wins the message', [a, b], { '/m/a.mkv': 'a.mkv' }, { kind: 'message', text: NOTHING_COMPUTED, clearAfterMs: 4000 }],
    [
      'samples skipped, unchanged left out uncounted, unpreviewed counted',
      [sample, a, b, c],
      { 'sample-1': 'S.mkv', '/m/a.mkv': 'A.mkv', '/m/b.mkv': 'b.mkv' },
      { kind: 'plan', rows: [row(a, 'A.mkv')], excluded: 1 },
    ],
    [
      'subfolder names kept whole, list order kept',
      [c, a],
      { '/m/a.mkv': 'Show/Season 1/A.mkv', '/m/c.mkv': 'C.mkv' },
      { kind: 'plan', rows: [row(c, 'C.mkv'), row(a, 'Show/Season 1/A.mkv')], excluded: 0 },
    ],
  ])('%s', (_name, items, previews, expected) => {
    expect(buildPlan(items as PlannableItem[], previews)).toEqual(expected);
    expect(buildPlan(items as PlannableItem[], new Map(Object.entries(previews)))).toEqual(expected);
  });

  it('a preview named like an inherited property is still no preview', () => {
    const odd = item('constructor', 'constructor');
    expect(buildPlan([odd], {})).toEqual({ kind: 'message', text: NOTHING_COMPUTED, clearAfterMs: 4000 });
  });

  const intro = 'Review the list below before continuing — use the ✕ on any row to drop just that file from this batch, or undo the whole batch afterward from the History panel.';
  it.each([
    ['move', [row(a, 'A.mkv')], 0, `This will rename 1 file on disk right now. ${intro}`],
    [
      'copy',
      [row(a, 'A.mkv'), row(b, 'B.mkv')],
      1,
      `This will copy 2 files on disk right now. ${intro} The original file is left exactly where it is; only the new copy/symlink is created. (1 other file excluded: no valid preview.)`,
    ],
    [
      'symlink',
      [row(a, 'S/A.mkv')],
      3,
      `This will create symlinks for 1 file on disk right now. ${intro} The original file is left exactly where it is; only the new copy/symlink is created. (3 other files excluded: no valid preview.) Some of these also place the file into a new subfolder — any missing folders are created automatically.`,
    ],
    ['move', [], 0, `This will rename 0 files on disk right now. ${intro}`],
    [
      'move',
      [row(a, 'S/A.mkv')],
      0,
      `This will rename 1 file on disk right now. ${intro} Some of these also move the file into a new subfolder — any missing folders are created automatically.`,
    ],
  ] as const)('explanation for %s', (action, rows, excluded, text) => {
    expect(planExplanation(action, rows, excluded)).toBe(text);
  });

  it.each([
    ['move', 1, false, 'Rename 1 File'],
    ['move', 0, false, 'Rename 0 Files'],
    ['copy', 3, false, 'Copy 3 Files'],
    ['symlink', 2, false, 'Symlink 2 Files'],
    ['move', 2, true, 'Renaming…'],
    ['copy', 2, true, 'Copying…'],
    ['symlink', 2, true, 'Creating symlinks…'],
  ] as const)('confirm button for %s of %i (renaming %s)', (action, n, renaming, text) => {
    expect(confirmButtonText(action, n, renaming)).toBe(text);
  });
});

const renamed = (source: string, newPath: string): RenameResult => ({ source, outcome: { status: 'renamed', newPath } });
const skipped = (source: string): RenameResult => ({ source, outcome: { status: 'skippedConflict', existingPath: `${source}~` } });
const failed = (source: string): RenameResult => ({ source, outcome: { status: 'failed', error: 'no' } });
const unchanged = (source: string): RenameResult => ({ source, outcome: { status: 'unchanged' } });

describe('run results', () => {
  it.each([
    ['move', [renamed('/a', '/b')], 'Renamed 1 file.'],
    ['copy', [renamed('/a', '/b'), renamed('/c', '/d'), unchanged('/e')], 'Copied 2 files.'],
    ['symlink', [skipped('/a'), failed('/b'), failed('/c')], 'Symlinked 0 files, 1 skipped (name already exists), 2 failed.'],
    ['move', [renamed('/a', '/b'), skipped('/c'), skipped('/d')], 'Renamed 1 file, 2 skipped (name already exists).'],
  ] as const)('%s message', (action, results, text) => expect(renameMessage(action, results)).toBe(text));

  it.each([
    [[{ source: '/n', outcome: { status: 'reverted', restoredPath: '/o' } }], 'Reverted 1 file.'],
    [
      [
        { source: '/n', outcome: { status: 'skippedConflict', existingPath: '/o' } },
        { source: '/m', outcome: { status: 'failed', error: 'x' } },
      ],
      'Reverted 0 files, 1 skipped (something else is there now), 1 failed.',
    ],
  ] as [RevertResult[], string][])('undo message %#', (results, text) => expect(undoMessage(results)).toBe(text));

  it('only a move run moves list items', () => {
    const results = [renamed('/m/a.mkv', '/m/A.mkv'), skipped('/m/b.mkv')];
    expect([...renamedPaths('move', results)]).toEqual([['/m/a.mkv', '/m/A.mkv']]);
    expect(renamedPaths('copy', results).size).toBe(0);
    expect(renamedPaths('symlink', results).size).toBe(0);
  });

  it('only reverted entries move back', () => {
    const results: RevertResult[] = [
      { source: '/m/A.mkv', outcome: { status: 'reverted', restoredPath: '/m/a.mkv' } },
      { source: '/m/B.mkv', outcome: { status: 'failed', error: 'gone' } },
    ];
    expect([...revertedPaths(results)]).toEqual([['/m/A.mkv', '/m/a.mkv']]);
  });

  const tv = item('/m/show.s01e02.mkv', 'show.s01e02.mkv', {
    ext: 'mkv',
    bindings: { name: 'show.s01e02', ext: 'mkv', n: 'Show', s00e00: 'S01E02' },
    mediaKind: 'tv',
  } as Partial<PlannableItem>);
  it.each([
    [
      'renamed into a subfolder: id, name, ext and the name/ext bindings follow, the rest stays',
      [tv, b],
      [['/m/show.s01e02.mkv', '/m/Show/Show - 1x02.MKV']],
      [
        { ...tv, id: '/m/Show/Show - 1x02.MKV', originalName: 'Show - 1x02.MKV', ext: 'mkv', bindings: { name: 'Show - 1x02', ext: 'mkv', n: 'Show', s00e00: 'S01E02' } },
        b,
      ],
    ],
    [
      'a new name without extension and an item without bindings',
      [item('/m/x.mkv', 'x.mkv', { bindings: null })],
      [['/m/x.mkv', '/m/.hidden']],
      [{ ...item('/m/x.mkv', 'x.mkv', { bindings: null }), id: '/m/.hidden', originalName: '.hidden', ext: '' }],
    ],
    [
      'a name after a backslash, a leading-dot name with an extension, a trailing dot, a dot only in the folder',
      [a, b, c, item('/m/d.mkv', 'd.mkv')],
      [
        ['/m/a.mkv', '/m/sub\\Back.Slash.MKV'],
        ['/m/b.mkv', '/m/.hidden.Mkv'],
        ['/m/c.mkv', '/m.d/trailing.'],
        ['/m/d.mkv', '/m.d/plain'],
      ],
      [
        { ...a, id: '/m/sub\\Back.Slash.MKV', originalName: 'Back.Slash.MKV', ext: 'mkv', bindings: { name: 'Back.Slash', ext: 'mkv' } },
        { ...b, id: '/m/.hidden.Mkv', originalName: '.hidden.Mkv', ext: 'mkv', bindings: { name: '.hidden', ext: 'mkv' } },
        { ...c, id: '/m.d/trailing.', originalName: 'trailing.', ext: '', bindings: { name: 'trailing', ext: '' } },
        { ...item('/m/d.mkv', 'd.mkv'), id: '/m.d/plain', originalName: 'plain', ext: '', bindings: { name: 'plain', ext: '' } },
      ],
    ],
    ['a result for an item that left the list changes nothing', [b], [['/m/gone.mkv', '/m/new.mkv']], [b]],
    [
      'a listed file replaced by a move leaves the list (ids stay unique)',
      [a, b],
      [['/m/a.mkv', '/m/b.mkv']],
      [{ ...a, id: '/m/b.mkv', originalName: 'b.mkv', ext: 'mkv', bindings: { name: 'b', ext: 'mkv' } }],
    ],
    [
      'moves within one batch that free and take paths',
      [a, b],
      [['/m/b.mkv', '/m/c.mkv'], ['/m/a.mkv', '/m/b.mkv']],
      [
        { ...a, id: '/m/b.mkv', originalName: 'b.mkv', ext: 'mkv', bindings: { name: 'b', ext: 'mkv' } },
        { ...b, id: '/m/c.mkv', originalName: 'c.mkv', ext: 'mkv', bindings: { name: 'c', ext: 'mkv' } },
      ],
    ],
  ])('%s', (_name, items, moves, expected) => {
    expect(applyMoves(items as PlannableItem[], new Map(moves as [string, string][]))).toEqual(expected);
  });

  it.each([
    ['/m/a.mkv', '/m/A.mkv'],
    ['/m/b.mkv', '/m/b.mkv'],
    [null, null],
  ])('selection %s follows to %s', (selected, expected) => {
    expect(followSelection(selected, new Map([['/m/a.mkv', '/m/A.mkv']]))).toBe(expected);
  });
});
