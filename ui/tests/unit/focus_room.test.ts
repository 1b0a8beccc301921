// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { scrollForRoom } from '../../src/focus_room';

// A box showing 100 to 300; the control's top and bottom in the same coordinates.
describe('scrolling a focused control in with room for its ring', () => {
  it.each([
    ['well inside', 150, 180, 0],
    ['touching the bottom edge', 270, 300, 6],
    ['half below the view', 290, 320, 26],
    ['touching the top edge', 100, 130, -6],
    ['half above the view', 90, 120, -16],
    ['exactly the room away from both edges', 106, 294, 0],
    ['taller than the view: its top comes in', 50, 400, -56],
    ['taller than the view, starting inside: its top stays in', 120, 400, 14],
  ] as [string, number, number, number][])('%s', (_name, top, bottom, scroll) => {
    expect(scrollForRoom(top, bottom, 100, 300)).toBe(scroll);
  });
});
