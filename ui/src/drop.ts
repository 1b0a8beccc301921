// SPDX-License-Identifier: GPL-3.0-or-later
// Loads the web view interface on demand and keeps a drop subscription for the life of a panel.

import { useEffect, useRef } from 'preact/hooks';
import type { DragDropEvent } from './webview';

export function useFileDrop(handler: (event: DragDropEvent) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let ended = false;
    let unsubscribe: (() => void) | null = null;
    import('./webview')
      .then((webview) => webview.onDragDropEvent((event) => latest.current(event)))
      .then((stop) => {
        // A panel left before the subscription answered ends it at once.
        if (ended) stop();
        else unsubscribe = stop;
      })
      .catch(() => {
        // Without the web view interface the panel simply takes no drops.
      });
    return () => {
      ended = true;
      unsubscribe?.();
    };
  }, []);
}
