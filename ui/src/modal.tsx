// SPDX-License-Identifier: GPL-3.0-or-later
// The page's dialog frame: a dimming layer over the whole window holding one card. A click on the
// layer outside the card dismisses the dialog, except while `busy` (its own operation runs);
// `onDismiss` is what the dialog's Cancel or Close button does, and Escape does it too. While it
// is open the dialog holds the keyboard's focus, and gives it back to where it was when it closes.

import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { dialogKeyAction, focusableControls, keyName } from './dialog_keys';

export function Modal({
  label,
  cardClass = '',
  busy = false,
  onDismiss,
  children,
}: {
  label: string;
  cardClass?: string;
  busy?: boolean;
  onDismiss: () => void;
  children: ComponentChildren;
}) {
  // A press begun inside the card and released on the layer (selecting a field's text past the
  // card's edge), or the other way round, reaches the layer as a click too: only a press and a
  // release both on the layer dismiss.
  const onLayer = useRef({ pressed: false, released: false });
  const card = useRef<HTMLDivElement>(null);
  const latest = useRef({ busy, onDismiss });
  latest.current = { busy, onDismiss };

  useLayoutEffect(() => {
    const el = card.current;
    if (!el) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    // Otherwise Enter and Space would still act on the control behind the layer.
    (focusableControls(el)[0] ?? el).focus();
    const onKey = (event: KeyboardEvent) => {
      const controls = focusableControls(el);
      const action = dialogKeyAction({
        key: keyName(event.key, event.keyCode),
        shiftKey: event.shiftKey,
        busy: latest.current.busy,
        focused: controls.indexOf(document.activeElement as HTMLElement),
        controls: controls.length,
      });
      if (action === null) return;
      event.preventDefault();
      event.stopPropagation();
      if (action.kind === 'dismiss') latest.current.onDismiss();
      else if (action.kind === 'focus') controls[action.index].focus();
      else if (!el.contains(document.activeElement)) el.focus();
    };
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      if (opener?.isConnected) opener.focus();
    };
  }, []);

  return (
    <div
      class="modal-overlay"
      onMouseDown={(e) => {
        onLayer.current.pressed = e.target === e.currentTarget;
      }}
      onMouseUp={(e) => {
        onLayer.current.released = e.target === e.currentTarget;
      }}
      onClick={(e) => {
        const { pressed, released } = onLayer.current;
        onLayer.current = { pressed: false, released: false };
        if (e.target === e.currentTarget && pressed && released && !busy) onDismiss();
      }}
    >
      <div
        ref={card}
        class={cardClass ? `modal-card ${cardClass}` : 'modal-card'}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
      >
        {children}
      </div>
    </div>
  );
}

// True while any dialog of the page is open, the sidebar's theme dialog included.
export function anyDialogOpen(doc: Document = document): boolean {
  return doc.querySelector('.modal-overlay') !== null;
}
