// SPDX-License-Identifier: GPL-3.0-or-later
// The page's icon set: inline drawings on a 24 x 24 grid, stroked in the text colour of the
// element that holds them, so they follow hover and theme colours by themselves.

import type { JSX } from 'preact';

export type IconName =
  | 'rename'
  | 'calendar'
  | 'captions'
  | 'shield'
  | 'funnel'
  | 'list'
  | 'palette'
  | 'sun'
  | 'tray'
  | 'chevronUp'
  | 'chevronDown'
  | 'cross'
  | 'bin'
  | 'history'
  | 'presets'
  | 'magnifier'
  | 'key'
  | 'hash';

type Shape =
  | { path: string }
  | { rect: { x: number; y: number; width: number; height: number; rx: number } }
  | { circle: { cx: number; cy: number; r: number } }
  | { dot: { cx: number; cy: number; r: number } };

interface IconDef {
  size: number;
  shapes: Shape[];
}

const dots = (r: number, points: [number, number][]): Shape[] =>
  points.map(([cx, cy]) => ({ dot: { cx, cy, r } }));

export const ICONS: Record<IconName, IconDef> = {
  rename: { size: 18, shapes: [{ path: 'M4 7h9l3 3-3 3H4z' }, { path: 'M20 17h-9l-3-3 3-3h9' }] },
  calendar: {
    size: 18,
    shapes: [{ rect: { x: 3.5, y: 5, width: 17, height: 15, rx: 2 } }, { path: 'M3.5 9.5h17M8 3v4M16 3v4' }],
  },
  captions: {
    size: 18,
    shapes: [{ rect: { x: 3, y: 5.5, width: 18, height: 13, rx: 2 } }, { path: 'M7 14h4M13 14h4M7 10.5h10' }],
  },
  shield: {
    size: 18,
    shapes: [{ path: 'M12 3l7 3v6c0 4.5-3 7.5-7 9-4-1.5-7-4.5-7-9V6z' }, { path: 'M9 12l2 2 4-4' }],
  },
  funnel: { size: 18, shapes: [{ path: 'M4 5h16l-6 7.5V19l-4 2v-8.5z' }] },
  list: {
    size: 18,
    shapes: [{ path: 'M8 6h12M8 12h12M8 18h12' }, ...dots(1.2, [[4, 6], [4, 12], [4, 18]])],
  },
  palette: {
    size: 16,
    shapes: [
      {
        path: 'M12 3.5c-4.7 0-8.5 3.8-8.5 8.5s3.8 8.5 8.5 8.5c1 0 1.7-.8 1.7-1.7 0-.45-.17-.86-.46-1.16-.29-.31-.46-.72-.46-1.17 0-.94.76-1.7 1.7-1.7h2c2.6 0 4.7-2.1 4.7-4.7 0-4.15-4.1-7.55-9.19-7.55Z',
      },
      ...dots(1.15, [[7.7, 11], [10.2, 7.3], [14.4, 7.6], [16.6, 11.2]]),
    ],
  },
  sun: {
    size: 16,
    shapes: [
      { circle: { cx: 12, cy: 12, r: 3 } },
      { path: 'M12 3v2.5M12 18.5V21M21 12h-2.5M5.5 12H3M18.4 5.6l-1.8 1.8M7.4 16.6l-1.8 1.8M18.4 18.4l-1.8-1.8M7.4 7.4 5.6 5.6' },
    ],
  },
  tray: { size: 15, shapes: [{ path: 'M4 15v3a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-3M12 3v12M7 10l5 5 5-5' }] },
  chevronUp: { size: 13, shapes: [{ path: 'M6 15l6-6 6 6' }] },
  chevronDown: { size: 13, shapes: [{ path: 'M6 9l6 6 6-6' }] },
  cross: { size: 15, shapes: [{ path: 'M5 5l14 14M19 5L5 19' }] },
  bin: {
    size: 15,
    shapes: [{ path: 'M4 7h16M9 7V5a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12' }],
  },
  history: { size: 15, shapes: [{ path: 'M4 12a8 8 0 1 0 2.6-5.9' }, { path: 'M4 4v4h4M12 8v4l3 2' }] },
  presets: { size: 15, shapes: [{ path: 'M4 6h16M4 12h10M4 18h7' }, { circle: { cx: 19, cy: 15, r: 2.5 } }] },
  magnifier: { size: 15, shapes: [{ circle: { cx: 11, cy: 11, r: 6.5 } }, { path: 'M20 20l-4.3-4.3' }] },
  key: { size: 15, shapes: [{ circle: { cx: 8, cy: 15, r: 4 } }, { path: 'M11 12l9-9M16 5l3 3M13 8l3 3' }] },
  hash: { size: 15, shapes: [{ path: 'M9 3.5L6.5 20.5M17.5 3.5L15 20.5M4 8.5h16M3 15.5h16' }] },
};

function shape(s: Shape, key: number): JSX.Element {
  if ('path' in s) return <path key={key} d={s.path} />;
  if ('rect' in s) return <rect key={key} {...s.rect} />;
  if ('circle' in s) return <circle key={key} {...s.circle} />;
  return <circle key={key} {...s.dot} fill="currentColor" stroke="none" />;
}

export function Icon({ name, size }: { name: IconName; size?: number }) {
  const def = ICONS[name];
  const px = size ?? def.size;
  return (
    <svg
      width={px}
      height={px}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width={1.8}
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {def.shapes.map(shape)}
    </svg>
  );
}
