// SPDX-License-Identifier: GPL-3.0-or-later
// Hash Files: the naming hashes of every real file, applied by id when they arrive.

import { useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { applyHashes, hashMessage, NO_FILES_TO_HASH } from './hashes';
import type { PanelCore } from './panel_api';
import { CLEAR_AFTER } from './status';

export function useHashFiles({ list, status, answers }: PanelCore) {
  const [hashing, setHashing] = useState(false);

  const hashFiles = async () => {
    const real = list.current().items.filter((item) => !item.isSample);
    if (real.length === 0) {
      status.show('hash', NO_FILES_TO_HASH, CLEAR_AFTER.noFiles);
      return;
    }
    const generation = answers.current;
    const current = () => answers.isCurrent(generation);
    setHashing(true);
    try {
      const outcomes = await invoke('compute_naming_hashes', { paths: real.map((i) => i.id) });
      if (!current()) return;
      list.updateItems((items) => applyHashes(items, outcomes ?? []));
      status.show('hash', hashMessage(real.length, outcomes ?? []), CLEAR_AFTER.hashResult);
    } catch (e) {
      if (current()) status.show('hash', `Hashing failed: ${errorText(e)}`, CLEAR_AFTER.hashResult);
    } finally {
      if (current()) setHashing(false);
    }
  };

  return { hashing, hashFiles };
}
