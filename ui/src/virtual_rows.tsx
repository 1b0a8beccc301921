// SPDX-License-Identifier: GPL-3.0-or-later
// A long list of equal rows of which only those in and near the scrolled view are in the
// document: lists of ten thousand files stay quick to change and to lay out. The rows keep their
// own classes; each is placed by its index, one row pitch (its height and the list's gap) apart.

import { Component, type ComponentChildren } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

export interface RowPlacement {
  top: number; // pixels from the list's top
}

// The style that puts a row in its place.
export function rowPlacement(top: number) {
  return { position: 'absolute', top, left: 0, right: 0 } as const;
}

// Rows drawn above and below the view, so a short scroll shows no gap before the next update.
const OVERSCAN = 20;
// Before the first row has been measured.
const GUESSED_PITCH = 40;

// The rows to draw, [from, to), for a view `viewport` pixels high whose top is `offset` pixels
// below the list's top (negative while the list starts below the view's top).
export function visibleRange(offset: number, viewport: number, pitch: number, count: number, overscan = OVERSCAN): [number, number] {
  if (count === 0 || pitch <= 0) return [0, 0];
  const from = Math.max(0, Math.min(count, Math.floor(offset / pitch) - overscan));
  const to = Math.max(from, Math.min(count, Math.ceil((offset + Math.max(viewport, 0)) / pitch) + overscan));
  return [from, to];
}

function scrollParent(el: HTMLElement): HTMLElement {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return p;
  }
  return document.documentElement;
}

export function VirtualRows({
  count,
  renderRow,
  measureFirst = false,
}: {
  count: number;
  renderRow: (index: number, placement: RowPlacement) => ComponentChildren;
  // Draws no row until it has measured where it is (still before the first paint): for one of
  // many lists shown at once, which would otherwise each draw a view's worth of rows first.
  measureFirst?: boolean;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [pitch, setPitch] = useState(GUESSED_PITCH);
  const [gap, setGap] = useState(0);
  const [range, setRange] = useState<[number, number]>(() =>
    measureFirst ? [0, 0] : visibleRange(0, 1000, GUESSED_PITCH, count),
  );

  // Measures the row pitch and the rows in view; runs after every change and on every scroll.
  const update = useRef(() => {});
  update.current = () => {
    const el = box.current;
    if (!el) return;
    const scroller = scrollParent(el);
    const listGap = parseFloat(getComputedStyle(el.parentElement ?? el).rowGap) || 0;
    const row = el.firstElementChild as HTMLElement | null;
    const measured = row ? row.offsetHeight + listGap : pitch;
    if (measured > 0 && measured !== pitch) setPitch(measured);
    if (listGap !== gap) setGap(listGap);
    const offset = scroller.getBoundingClientRect().top - el.getBoundingClientRect().top;
    const next = visibleRange(offset, scroller.clientHeight, measured || pitch, count);
    if (next[0] !== range[0] || next[1] !== range[1]) setRange(next);
  };

  useLayoutEffect(() => update.current());

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const scroller = scrollParent(el);
    const onChange = () => update.current();
    scroller.addEventListener('scroll', onChange, { passive: true });
    window.addEventListener('resize', onChange);
    return () => {
      scroller.removeEventListener('scroll', onChange);
      window.removeEventListener('resize', onChange);
    };
  }, []);

  const [from, to] = [Math.min(range[0], count), Math.min(range[1], count)];
  const rows: ComponentChildren[] = [];
  for (let i = from; i < to; i++) rows.push(renderRow(i, { top: i * pitch }));
  const height = count > 0 ? count * pitch - gap : 0;
  return (
    <div ref={box} style={{ position: 'relative', flexShrink: 0, height }}>
      {rows}
    </div>
  );
}

// A row that redraws only when one of its props changes (compared by identity), so a change of
// the list touches only the rows that come, go or move.
export abstract class StableRow<P extends { top: number }> extends Component<P> {
  shouldComponentUpdate(next: P) {
    const now = this.props as Record<string, unknown>;
    return Object.entries(next).some(([key, value]) => now[key] !== value);
  }
}
