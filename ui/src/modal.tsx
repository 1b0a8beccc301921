// The page's dialog frame: a dimming layer over the whole window holding one card. A click on the
// layer outside the card dismisses the dialog, except while `busy` (its own operation runs).

import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';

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
      <div class={cardClass ? `modal-card ${cardClass}` : 'modal-card'} role="dialog" aria-modal="true" aria-label={label}>
        {children}
      </div>
    </div>
  );
}

// True while any dialog of the page is open, the sidebar's theme dialog included.
export function anyDialogOpen(doc: Document = document): boolean {
  return doc.querySelector('.modal-overlay') !== null;
}
