// SPDX-License-Identifier: GPL-3.0-or-later
// When the page's own process ends unexpectedly (killed for memory, a fault inside the web
// engine), the window shell loads the page again with a mark on its address. What the page held
// is gone with the old process, so the Rename panel, shown first, says why, once.

export const RELOADED_MARK = 'reloaded';
export const RELOADED_TEXT = "The window's page stopped unexpectedly and was loaded again.";

export function wasReloaded(search: string): boolean {
  return new URLSearchParams(search).has(RELOADED_MARK);
}

// The notice for a page loaded with `search`: the text the first time it is asked for, then null,
// so a panel mounted again does not tell it twice.
export function reloadNotice(search: string): () => string | null {
  let told = !wasReloaded(search);
  return () => {
    if (told) return null;
    told = true;
    return RELOADED_TEXT;
  };
}

let take: (() => string | null) | null = null;

// This document's notice, as reloadNotice tells it.
export function takeReloadNotice(): string | null {
  take ??= reloadNotice(globalThis.location?.search ?? '');
  return take();
}
