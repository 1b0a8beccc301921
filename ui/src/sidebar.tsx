// SPDX-License-Identifier: GPL-3.0-or-later
import { useState } from 'preact/hooks';
import { Icon, type IconName } from './icons';
import { TABS, VERSION, WORDMARK, type TabId } from './tabs';
import { ThemeDialog } from './theme_dialog';

const TAB_ICONS: Record<TabId, IconName> = {
  rename: 'rename',
  episodes: 'calendar',
  subtitles: 'captions',
  sfv: 'shield',
  filter: 'funnel',
  list: 'list',
};

export function Sidebar({ selected, onSelect }: { selected: TabId; onSelect: (id: TabId) => void }) {
  const [themeOpen, setThemeOpen] = useState(false);
  return (
    <nav class="sidebar">
      <ul class="sidebar-list">
        {TABS.map((tab) => (
          <li key={tab.id}>
            <button
              type="button"
              class={tab.id === selected ? 'sidebar-item selected' : 'sidebar-item'}
              data-tab={tab.id}
              onClick={() => onSelect(tab.id)}
            >
              {tab.id === selected && <span class="sidebar-item-accent" />}
              <Icon name={TAB_ICONS[tab.id]} />
              <span>{tab.name}</span>
            </button>
          </li>
        ))}
      </ul>
      <div class="sidebar-footer">
        <button
          type="button"
          class="sidebar-settings-button"
          title="Settings (theme)"
          onClick={() => setThemeOpen(true)}
        >
          <Icon name="palette" />
        </button>
        <span class="sidebar-wordmark">{WORDMARK}</span>
        <span class="sidebar-version">v{VERSION}</span>
      </div>
      <ThemeDialog open={themeOpen} onClose={() => setThemeOpen(false)} />
    </nav>
  );
}
