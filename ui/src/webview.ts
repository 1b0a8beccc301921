// SPDX-License-Identifier: GPL-3.0-or-later
// The window shell's interface for the current web view: its native file drops. Loaded on demand
// by the panel that takes dropped files, and by nothing else.

export type DragDropPosition = { x: number; y: number };

export type DragDropEvent =
  | { type: 'enter'; paths: string[]; position: DragDropPosition }
  | { type: 'over'; position: DragDropPosition }
  | { type: 'drop'; paths: string[]; position: DragDropPosition }
  | { type: 'leave' };

// The DOM event on the window through which the shell reports drops.
export const DROP_EVENT = 'olvane-drag-drop';

export function toDragDropEvent(detail: unknown): DragDropEvent | null {
  if (!detail || typeof detail !== 'object') return null;
  const d = detail as { type?: unknown; paths?: unknown; position?: unknown };
  const paths = Array.isArray(d.paths) ? d.paths.filter((p): p is string => typeof p === 'string') : [];
  const pos = d.position as { x?: unknown; y?: unknown } | undefined;
  const position = {
    x: typeof pos?.x === 'number' ? pos.x : 0,
    y: typeof pos?.y === 'number' ? pos.y : 0,
  };
  switch (d.type) {
    case 'enter':
    case 'drop':
      return { type: d.type, paths, position };
    case 'over':
      return { type: 'over', position };
    case 'leave':
      return { type: 'leave' };
    default:
      return null;
  }
}

// Subscribes to the web view's drag-and-drop events; answers the operation that ends the
// subscription.
export async function onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<() => void> {
  const listener = (e: Event) => {
    const event = toDragDropEvent((e as CustomEvent).detail);
    if (event) handler(event);
  };
  window.addEventListener(DROP_EVENT, listener);
  return () => window.removeEventListener(DROP_EVENT, listener);
}
