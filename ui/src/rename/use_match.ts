// SPDX-License-Identifier: GPL-3.0-or-later
// Match: the local scan of every real file (what its name says, what its header says), applied
// by id to the list as it stands when the scan ends, then Fetch Data for what it recognised.

import { useState } from 'preact/hooks';
import { scanLocally } from '../shared';
import { applyScan, matchMessage, NO_FILES_TO_MATCH, scanCounts, type ScanAnswer } from './match';
import type { PanelCore } from './panel_api';
import { CLEAR_AFTER } from './status';
import type { FetchData } from './use_fetch';

export function useMatch({ list, status, answers, step }: PanelCore, { fetchData }: FetchData) {
  const [matching, setMatching] = useState(false);

  const match = async () => {
    const real = list.current().items.filter((item) => !item.isSample);
    if (real.length === 0) {
      status.show('match', NO_FILES_TO_MATCH, CLEAR_AFTER.noFiles);
      return;
    }
    const generation = answers.current;
    const current = () => answers.isCurrent(generation);
    setMatching(true);
    try {
      // The real name, not the one rebuilt from the lower-cased extension.
      const scan = await scanLocally(real.map((item) => ({ path: item.id, filename: item.originalName })));
      if (!current()) return;
      const byId = new Map<string, ScanAnswer>();
      real.forEach((item, i) => {
        const { episode, movie, release } = scan.guesses[i];
        const guess = episode ? ({ kind: 'tv', guess: episode } as const) : movie ? ({ kind: 'movie', guess: movie } as const) : null;
        byId.set(item.id, { guess, release, probe: scan.probes.get(item.id) ?? null });
      });
      const counts = scanCounts([...byId.values()], [...scan.probes.values()]);
      list.updateItems((items) => applyScan(items, byId));
      if (counts.tv > 0) step('match');
      status.show('match', matchMessage(counts));
      const fetched = await fetchData(list.current().items, false);
      if (!fetched && current()) status.clearLater('match', CLEAR_AFTER.matchNothingToFetch);
    } finally {
      if (current()) setMatching(false);
    }
  };

  return { matching, match };
}
