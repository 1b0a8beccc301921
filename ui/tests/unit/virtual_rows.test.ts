// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { visibleRange } from '../../src/virtual_rows';

describe('visibleRange', () => {
  // offset, view height, pitch, count, overscan -> [from, to)
  it.each([
    ['the top of a long list', 0, 400, 40, 10000, 5, [0, 15]],
    ['scrolled into the middle', 4000, 400, 40, 10000, 5, [95, 115]],
    ['a part-shown row at each edge', 4020, 400, 40, 10000, 0, [100, 111]],
    ['the end of the list', 399_600, 400, 40, 10000, 5, [9985, 10000]],
    ['scrolled past the end (the list just shrank)', 399_600, 400, 40, 100, 5, [100, 100]],
    ['the list starts below the view', -300, 400, 40, 10000, 0, [0, 3]],
    ['the list is below the view', -900, 400, 40, 10000, 0, [0, 0]],
    ['a short list', 0, 400, 40, 3, 20, [0, 3]],
    ['no rows', 0, 400, 40, 0, 20, [0, 0]],
  ])('%s', (_name, offset, viewport, pitch, count, overscan, range) => {
    expect(visibleRange(offset, viewport, pitch, count, overscan)).toEqual(range);
  });
});
