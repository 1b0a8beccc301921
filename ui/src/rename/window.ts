// SPDX-License-Identifier: GPL-3.0-or-later
// Which rows of a long list to build: those in view and a margin around them. Rows are 32 px high
// with 2 px between them; the spacers stand in for the rows not built, gap included.

import { visibleRange } from '../virtual_rows';

export const ROW_HEIGHT = 32;
export const ROW_GAP = 2;
export const ROW_PITCH = ROW_HEIGHT + ROW_GAP;
// Short lists are built whole.
export const WINDOW_FROM = 300;
const MARGIN_ROWS = 40;
const BODY_PADDING = 8;

export interface RowWindow {
  first: number;
  last: number; // one past the last built row
  before: number; // spacer heights in px
  after: number;
}

export function visibleWindow(count: number, scrollTop: number, viewHeight: number): RowWindow {
  const top = Math.max(0, scrollTop - BODY_PADDING);
  const [first, last] = visibleRange(top, viewHeight, ROW_PITCH, count, MARGIN_ROWS);
  // A spacer takes the place of its rows and of the gaps between them; the flex gap next to the
  // spacer stands for the gap that separated those rows from the first (or last) built row.
  const span = (rows: number) => (rows > 0 ? rows * ROW_PITCH - ROW_GAP : 0);
  return { first, last, before: span(first), after: span(count - last) };
}
