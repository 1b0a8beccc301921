// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { toDragDropEvent } from '../../src/webview';
import { FIRST_TAB, TABS, tabName } from '../../src/tabs';

describe('drop events from the shell', () => {
  const cases: [string, unknown, unknown][] = [
    [
      'drop with paths',
      { type: 'drop', paths: ['/a.mkv', 3, '/b.mp4'], position: { x: 1, y: 2 } },
      { type: 'drop', paths: ['/a.mkv', '/b.mp4'], position: { x: 1, y: 2 } },
    ],
    ['enter without position', { type: 'enter', paths: [] }, { type: 'enter', paths: [], position: { x: 0, y: 0 } }],
    ['over', { type: 'over', position: { x: 5, y: 6 } }, { type: 'over', position: { x: 5, y: 6 } }],
    ['leave', { type: 'leave', paths: ['/x'] }, { type: 'leave' }],
    ['unknown kind', { type: 'hover' }, null],
    ['no detail', null, null],
  ];
  it.each(cases)('%s', (_name, detail, expected) => {
    expect(toDragDropEvent(detail)).toEqual(expected);
  });
});

describe('tab table', () => {
  it('lists the six panels in sidebar order, Rename first', () => {
    expect(TABS.map((t) => [t.id, t.name])).toEqual([
      ['rename', 'Rename'],
      ['episodes', 'Episodes'],
      ['subtitles', 'Subtitles'],
      ['sfv', 'SFV'],
      ['filter', 'Filter'],
      ['list', 'List'],
    ]);
    expect(FIRST_TAB).toBe('rename');
    expect(tabName('sfv')).toBe('SFV');
  });
});
