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

// The page's version, equal to the application's.
export const VERSION = '0.1.0';
export const WORDMARK = 'Olvane Tamberk';
