// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import {
  BATCH_GONE,
  batchSize,
  batchWhen,
  HISTORY_RESTARTS,
  PIECES_AT_ONCE,
  readHistory,
  type ListedBatch,
} from '../../src/rename/history';
import type { HistoryBatch } from '../../src/contract';

describe('history formatting', () => {
  it.each([
    ['move', 1, '1 file'],
    ['move', 3, '3 files'],
    ['copy', 1, '1 file · Copy'],
    ['symlink', 2, '2 files · Symlink'],
  ] as const)('a %s batch of %i', (action, n, text) => expect(batchSize({ action, entryCount: n })).toBe(text));

  // 2024-03-05 14:07:09 UTC, shown in the locale (and the zone) the page runs in.
  const when = Date.UTC(2024, 2, 5, 14, 7, 9);
  it.each([
    ['en-US', /Mar 5, 2024/],
    ['de-DE', /05\.03\.2024/],
    ['ja-JP', /2024\/03\/05/],
  ])('local date and time in %s', (locale, date) => {
    const text = batchWhen(when, locale);
    expect(text).toMatch(date);
    const local = new Date(when);
    expect(text).toContain(String(local.getMinutes()).padStart(2, '0'));
    expect(text).toContain(String(local.getSeconds()).padStart(2, '0'));
  });

  it('without a locale it follows the one the page runs in', () => {
    expect(batchWhen(when)).toBe(batchWhen(when, Intl.DateTimeFormat().resolvedOptions().locale));
  });
});

describe('reading the log in pieces', () => {
  const batch = (id: string, n: number): HistoryBatch => ({
    id,
    timestamp: n,
    action: 'move',
    entries: Array.from({ length: n }, (_, i) => ({ source: `/${id}/a${i}`, newPath: `/${id}/b${i}` })),
  });
  const OLD = [batch('b3', 2), batch('b2', 1), batch('b1', 3)];
  const NEW = [batch('b4', 1), ...OLD];
  const LONG = Array.from({ length: PIECES_AT_ONCE + 3 }, (_, i) => batch(`l${i}`, 1));
  const listed = (log: HistoryBatch[]): ListedBatch[] => log.map(({ entries, ...head }, index) => ({ ...head, entryCount: entries.length, index, entries }));

  // A back end over a log that turns into the next of `logs` after `changeAfter` pieces, the way
  // the real one answers: a piece is the entries of the batch at that place with that id.
  function backEnd(logs: HistoryBatch[][], { changeAfter = Infinity, failPiece = -1 } = {}) {
    let log = 0;
    let pieces = 0;
    const calls: string[] = [];
    return {
      calls,
      listBatches: async () => {
        calls.push('batches');
        return logs[log].map(({ entries, ...head }) => ({ ...head, entryCount: entries.length }));
      },
      listEntries: async (index: number, batchId: string) => {
        calls.push(`${index}:${batchId}`);
        if (pieces === failPiece) throw 'the background work ended abnormally';
        if (++pieces > changeAfter && log < logs.length - 1) log++;
        const b = logs[log][index];
        if (!b || b.id !== batchId) throw BATCH_GONE;
        return b.entries;
      },
    };
  }

  async function run(back: ReturnType<typeof backEnd>, { stopAfter = Infinity, start = null as ListedBatch[] | null } = {}) {
    let list = start;
    const shown: (ListedBatch[] | null)[] = [];
    let updates = 0;
    const outcome = await readHistory({
      listBatches: back.listBatches,
      listEntries: back.listEntries,
      current: () => updates < stopAfter,
      update: (change) => {
        list = change(list);
        updates++;
        shown.push(list);
      },
    }).then(
      () => 'read',
      (reason) => `failed: ${reason}`,
    );
    return { outcome, list, shown };
  }

  it.each([
    { name: 'an unchanged log', logs: [OLD], changeAfter: Infinity, want: OLD, calls: ['batches', '0:b3', '1:b2', '2:b1'] },
    // The second piece finds the log changed: the pieces already asked for are dropped.
    { name: 'a log changed while read starts over', logs: [OLD, NEW], changeAfter: 1, want: NEW, calls: ['batches', '0:b3', '1:b2', '2:b1', 'batches', '0:b4', '1:b3', '2:b2', '3:b1'] },
    { name: 'an empty log', logs: [[]], changeAfter: Infinity, want: [], calls: ['batches'] },
  ])('$name gives the whole log, newest first', async ({ logs, changeAfter, want, calls }) => {
    const back = backEnd(logs, { changeAfter });
    const { outcome, list, shown } = await run(back);
    expect(outcome).toBe('read');
    expect(list).toEqual(listed(want));
    expect(back.calls).toEqual(calls);
    // The first answer shows every batch at once, its entries not yet read.
    expect(shown[0]?.map((b) => [b.id, b.entryCount, b.entries])).toEqual(logs[0].map((b) => [b.id, b.entries.length, null]));
  });

  it('gives up on a log that keeps changing, and fails with any other failure at once', async () => {
    const logs = Array.from({ length: 4 * HISTORY_RESTARTS }, (_, i) => [batch(`b${i}`, 1), batch('old', 1)]);
    const changing = backEnd(logs, { changeAfter: 0 });
    expect((await run(changing)).outcome).toBe(`failed: ${BATCH_GONE}`);
    expect(changing.calls.filter((c) => c === 'batches')).toHaveLength(HISTORY_RESTARTS + 1);

    // Only the pieces asked for before the failure came back are asked for.
    const failing = backEnd([LONG], { failPiece: 0 });
    expect((await run(failing)).outcome).toBe('failed: the background work ended abnormally');
    expect(failing.calls).toEqual(['batches', ...LONG.slice(0, PIECES_AT_ONCE).map((b, i) => `${i}:${b.id}`)]);
  });

  it('stops once it is no longer wanted, and keeps what changed the list meanwhile', async () => {
    // Unwanted after the listing and the first piece: the pieces asked for meanwhile are dropped.
    const stopped = backEnd([LONG]);
    const { outcome, list } = await run(stopped, { stopAfter: 2 });
    expect(outcome).toBe('read');
    expect(stopped.calls).toEqual(['batches', ...LONG.slice(0, PIECES_AT_ONCE).map((b, i) => `${i}:${b.id}`)]);
    expect(list?.map((b) => b.entries !== null)).toEqual(LONG.map((_, i) => i === 0));

    // A batch undone while the pieces come in stays out of the list.
    const back = backEnd([OLD]);
    let list2: ListedBatch[] | null = null;
    await readHistory({
      ...back,
      current: () => true,
      update: (change) => {
        list2 = change(list2)?.filter((b) => b.id !== 'b2') ?? null;
      },
    });
    expect(list2).toEqual(listed(OLD).filter((b) => b.id !== 'b2'));
  });
});
