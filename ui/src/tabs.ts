// SPDX-License-Identifier: GPL-3.0-or-later
// The six panels, in sidebar order; the first is shown at start.

export type TabId = 'rename' | 'episodes' | 'subtitles' | 'sfv' | 'filter' | 'list';

export interface Tab {
  id: TabId;
  name: string;
}

export const TABS: readonly Tab[] = [
  { id: 'rename', name: 'Rename' },
  { id: 'episodes', name: 'Episodes' },
  { id: 'subtitles', name: 'Subtitles' },
  { id: 'sfv', name: 'SFV' },
  { id: 'filter', name: 'Filter' },
  { id: 'list', name: 'List' },
];

export const FIRST_TAB: TabId = 'rename';

export function tabName(id: TabId): string {
  return TABS.find((t) => t.id === id)?.name ?? '';
}

// The application's version, which the page build takes from the project's CMakeLists.txt.
export const VERSION: string = __OT_VERSION__;
export const WORDMARK = 'Olvane Tamberk';
