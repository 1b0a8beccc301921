// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import {
  align,
  arrive,
  exclude,
  itemFromEntry,
  lastPathComponent,
  newNameRow,
  SAMPLE_ITEMS,
  splitNameExt,
  type RenameItem,
} from '../../src/rename/items';

const entry = (path: string, name: string, ext: string) => ({ path, name, ext });
const item = (id: string) => itemFromEntry(entry(id, id.replace(/^\//, ''), ''));
const ids = (items: readonly RenameItem[]) => items.map((i) => i.id);

describe('rename list model', () => {
  it.each([
    ['a/b/c.mkv', 'c.mkv'],
    ['/m/Back\\slash.avi', 'Back\\slash.avi'],
    ['plain', 'plain'],
    ['dir/', ''],
  ])('lastPathComponent(%s)', (path, last) => expect(lastPathComponent(path)).toBe(last));

  it.each([
    ['Show - 1x02.mkv', ['Show - 1x02', 'mkv']],
    ['noext', ['noext', '']],
    ['.hidden', ['.hidden', '']],
    ['a.b.C', ['a.b', 'C']],
    ['Show/Season 1/Ep.one.mkv', ['Show/Season 1/Ep.one', 'mkv']],
    ['trailing.', ['trailing', '']],
  ])('splitNameExt(%s)', (name, parts) => expect(splitNameExt(name)).toEqual(parts));

  it('an item from a file entry shows the real name and keeps the lower-cased ext binding', () => {
    expect(itemFromEntry(entry('/m/Movie.MKV', 'Movie', 'mkv'))).toEqual({
      id: '/m/Movie.MKV',
      originalName: 'Movie.MKV',
      ext: 'mkv',
      bindings: { name: 'Movie', ext: 'mkv' },
      isSample: false,
      mediaKind: null,
    });
  });

  const a = entry('/a', 'a', '');
  const b = entry('/b', 'b', '');
  const c = entry('/c', 'c', '');
  it.each([
    ['samples leave with the first arrival', { items: SAMPLE_ITEMS.slice(), selected: 'sample-1' }, [a, b], ['/a', '/b'], '/a'],
    ['an empty answer changes nothing', { items: SAMPLE_ITEMS.slice(), selected: 'sample-2' }, [], ids(SAMPLE_ITEMS), 'sample-2'],
    ['only new entries are appended', { items: [item('/a')], selected: '/a' }, [b, a, c, b], ['/a', '/b', '/c'], '/b'],
    ['nothing new keeps the selection', { items: [item('/a'), item('/b')], selected: '/b' }, [a], ['/a', '/b'], '/b'],
    ['arrival into an empty list', { items: [], selected: null }, [c], ['/c'], '/c'],
  ])('arrive: %s', (_, state, entries, expectedIds, selected) => {
    const next = arrive(state, entries);
    expect(ids(next.items)).toEqual(expectedIds);
    expect(next.selected).toBe(selected);
  });

  const three = [item('/a'), item('/b'), item('/c')];
  it.each([
    ['/b', 'up', ['/b', '/a', '/c']],
    ['/b', 'down', ['/a', '/c', '/b']],
    ['/a', 'up', ['/a', '/b', '/c']],
    ['/c', 'down', ['/a', '/b', '/c']],
    [null, 'up', ['/a', '/b', '/c']],
    ['/gone', 'down', ['/a', '/b', '/c']],
  ] as const)('align %s %s', (selected, direction, expected) => {
    expect(ids(align(three, selected, direction))).toEqual(expected);
  });

  it.each([
    ['/b', ['/a', '/c'], '/c'],
    ['/c', ['/a', '/b'], '/b'],
    ['/a', ['/b', '/c'], '/b'],
    [null, ['/a', '/b', '/c'], null],
  ])('exclude %s', (selected, expected, next) => {
    const state = exclude({ items: three, selected });
    expect(ids(state.items)).toEqual(expected);
    expect(state.selected).toBe(next);
  });

  it('excluding the only item leaves nothing selected', () => {
    expect(exclude({ items: [item('/a')], selected: '/a' })).toEqual({ items: [], selected: null });
  });

  it.each([
    [SAMPLE_ITEMS[3], undefined, { text: 'No data', badge: 'mp4' }],
    [SAMPLE_ITEMS[0], undefined, { text: '…', badge: 'mkv' }],
    [SAMPLE_ITEMS[0], 'Show/S01/Ep.mkv', { text: 'Show/S01/Ep', badge: 'mkv' }],
    [item('/x'), 'a.b', { text: 'a', badge: 'b' }],
  ])('new name row %#', (it_, preview, row) => expect(newNameRow(it_, preview)).toEqual(row));
});
