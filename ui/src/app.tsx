// SPDX-License-Identifier: GPL-3.0-or-later
// The page frame: sidebar, header and the one panel of the selected tab.

import { useEffect, useState } from 'preact/hooks';
import { invoke } from './bridge';
import { PANELS } from './panels';
import { Sidebar } from './sidebar';
import { FIRST_TAB, tabName, type TabId } from './tabs';
import { applyStartupTheme } from './themes';

export function App() {
  const [selected, setSelected] = useState<TabId>(FIRST_TAB);

  useEffect(() => {
    invoke('get_theme')
      .then((answer) => applyStartupTheme(answer))
      .catch(() => applyStartupTheme(null));
    // Tests and the benchmarks wait for this mark: the frame is on screen.
    document.documentElement.setAttribute('data-page-ready', 'true');
  }, []);

  // Selecting the shown tab changes nothing; another tab mounts its panel afresh.
  const Panel = PANELS[selected];
  return (
    <div class="app-shell">
      <Sidebar selected={selected} onSelect={setSelected} />
      <div class="main-column">
        <header class="header">
          <h1>{tabName(selected)}</h1>
        </header>
        <main class="main-content">
          <Panel key={selected} />
        </main>
      </div>
    </div>
  );
}
