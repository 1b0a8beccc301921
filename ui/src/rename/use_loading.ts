// SPDX-License-Identifier: GPL-3.0-or-later
// Loading files into the list: the file and folder pickers and files dropped on the window.

import { errorText } from '../bridge';
import { useFileDrop } from '../drop';
import { expandDroppedPaths, pickFiles, pickFolder } from '../shared';
import { arrive } from './items';
import type { PanelCore } from './panel_api';
import type { FileEntry } from '../contract';

export function useLoading({ list, status, answers, step }: PanelCore) {
  const load = (pick: () => Promise<FileEntry[]>, failure: string) => () => {
    const generation = answers.current;
    pick().then(
      (entries) => {
        if (!answers.isCurrent(generation) || entries.length === 0) return;
        step('arrival');
        list.setList((s) => {
          const next = arrive(s, entries);
          return next.added === 0 ? s : { items: next.items, selected: next.selected };
        });
      },
      (e) => answers.isCurrent(generation) && status.show('load', failure + errorText(e)),
    );
  };
  useFileDrop((event) => {
    if (event.type !== 'drop') return;
    load(() => expandDroppedPaths(event.paths), "Couldn't read dropped files: ")();
  });
  return {
    selectFiles: load(pickFiles, "Couldn't open the file picker: "),
    selectFolder: load(pickFolder, "Couldn't open the folder picker: "),
  };
}
