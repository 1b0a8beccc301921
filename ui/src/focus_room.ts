// SPDX-License-Identifier: GPL-3.0-or-later
// A control that takes the keyboard's focus is scrolled into view with room for its focus ring,
// which is drawn outside it: focusing alone leaves a control at a scrolling list's edge with the
// ring cut off there.

// The ring's width and its distance from the control.
const RING_ROOM = 6;

// How far to scroll a box so that a control, `top` to `bottom` in the same coordinates as the
// box's visible `viewTop` to `viewBottom`, shows with the room around it: positive scrolls down.
export function scrollForRoom(top: number, bottom: number, viewTop: number, viewBottom: number, room = RING_ROOM): number {
  const below = bottom + room - viewBottom;
  if (below > 0) return Math.min(below, top - room - viewTop);
  const above = viewTop - (top - room);
  return above > 0 ? -above : 0;
}

function reveal(el: Element) {
  for (let box = el.parentElement; box; box = box.parentElement) {
    const overflow = getComputedStyle(box).overflowY;
    if (overflow !== 'auto' && overflow !== 'scroll') continue;
    const r = el.getBoundingClientRect();
    const viewTop = box.getBoundingClientRect().top + box.clientTop;
    box.scrollTop += scrollForRoom(r.top, r.bottom, viewTop, viewTop + box.clientHeight);
  }
}

export function keepRoomForFocusRings(doc: Document = document): void {
  doc.addEventListener('focusin', (event) => {
    if (event.target instanceof Element) reveal(event.target);
  });
}
