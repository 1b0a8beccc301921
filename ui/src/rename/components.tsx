// SPDX-License-Identifier: GPL-3.0-or-later
// The Rename panel's building blocks: icon buttons, the load-files menu, the list cards and rows.

import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { Icon, type IconName } from '../icons';
import { visibleWindow, WINDOW_FROM } from './window';

export function IconButton({
  icon,
  label,
  onClick,
  disabled = false,
}: {
  icon: IconName;
  label: string;
  onClick: () => void;
  disabled?: boolean;
}) {
  return (
    <button type="button" class="list-icon-button" title={label} aria-label={label} disabled={disabled} onClick={onClick}>
      <Icon name={icon} />
    </button>
  );
}

export function LoadFilesMenu({ onFiles, onFolder }: { onFiles: () => void; onFolder: () => void }) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    // Watched only while the popup is open: a press outside the menu closes it.
    const onPress = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [open]);
  const choose = (run: () => void) => () => {
    setOpen(false);
    run();
  };
  return (
    <div class="load-menu" ref={root}>
      <IconButton icon="tray" label="Load Files" onClick={() => setOpen((o) => !o)} />
      {open && (
        <div class="load-menu-popup">
          <button type="button" onClick={choose(onFiles)}>
            Select Files…
          </button>
          <button type="button" onClick={choose(onFolder)}>
            Select Folder…
          </button>
        </div>
      )}
    </div>
  );
}

export function ListRow({
  text,
  badge,
  selected,
  muted,
  onClick,
}: {
  text: string;
  badge: string;
  selected: boolean;
  muted: boolean;
  onClick: () => void;
}) {
  let cls = 'list-row';
  if (selected) cls += ' selected';
  if (muted) cls += ' muted';
  return (
    <div class={cls} onClick={onClick}>
      <span class="list-row-text">{text}</span>
      {badge !== '' && <span class="list-row-badge">{badge}</span>}
    </div>
  );
}

// A titled list. Long lists render only the rows in view (plus a margin) between two spacers, so
// ten thousand files load without building ten thousand rows per card.
export function ListCard({
  title,
  count,
  row,
  emptyHint,
  buttons,
  name,
}: {
  title: string;
  count: number;
  row: (index: number) => ComponentChildren;
  emptyHint: string;
  buttons: ComponentChildren;
  name: string;
}) {
  const body = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 800 });
  const windowed = count >= WINDOW_FROM;
  useEffect(() => {
    const el = body.current;
    if (!el || !windowed) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      setView((v) => (v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight }));
    };
    const onScroll = () => {
      if (!frame) frame = requestAnimationFrame(measure);
    };
    measure();
    el.addEventListener('scroll', onScroll, { passive: true });
    window.addEventListener('resize', onScroll);
    return () => {
      el.removeEventListener('scroll', onScroll);
      window.removeEventListener('resize', onScroll);
      if (frame) cancelAnimationFrame(frame);
    };
  }, [windowed]);

  let content: ComponentChildren;
  if (count === 0) {
    content = <div class="list-empty-hint">{emptyHint}</div>;
  } else if (!windowed) {
    content = Array.from({ length: count }, (_, i) => row(i));
  } else {
    const w = visibleWindow(count, view.top, view.height);
    const rows: ComponentChildren[] = [];
    for (let i = w.first; i < w.last; i += 1) rows.push(row(i));
    content = [
      w.before > 0 && <div key="before" aria-hidden="true" style={{ height: `${w.before}px`, flex: 'none' }} />,
      ...rows,
      w.after > 0 && <div key="after" aria-hidden="true" style={{ height: `${w.after}px`, flex: 'none' }} />,
    ];
  }
  return (
    <div class="list-card" data-card={name}>
      <div class="list-card-title">{title}</div>
      <div class="list-card-body" ref={body} data-rows={count}>
        {content}
      </div>
      <div class="list-button-row">{buttons}</div>
    </div>
  );
}
