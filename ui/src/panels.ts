// SPDX-License-Identifier: GPL-3.0-or-later
import type { FunctionComponent } from 'preact';
import type { TabId } from './tabs';
import { EpisodesPanel } from './episodes/episodes_panel';
import { FilterPanel } from './filter/filter_panel';
import { ListPanel } from './list/list_panel';
import { RenamePanel } from './rename/rename_panel';
import { SfvPanel } from './sfv/sfv_panel';
import { SubtitlesPanel } from './subtitles/subtitles_panel';

// Every tab id has its panel, so the main area never shows anything else.
export const PANELS: Record<TabId, FunctionComponent> = {
  rename: RenamePanel,
  episodes: EpisodesPanel,
  subtitles: SubtitlesPanel,
  sfv: SfvPanel,
  filter: FilterPanel,
  list: ListPanel,
};
