// The page's dialog frame: a dimming layer over the whole window holding one card. A click on the
// layer outside the card dismisses the dialog, except while `busy` (its own operation runs).

import type { ComponentChildren } from 'preact';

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
  return (
    <div
      class="modal-overlay"
      onClick={(e) => {
        if (e.target === e.currentTarget && !busy) onDismiss();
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
