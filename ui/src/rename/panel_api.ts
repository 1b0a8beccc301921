// SPDX-License-Identifier: GPL-3.0-or-later
// What the Rename panel's dialogs and its own steps share of it.

import type { Generation } from '../shared';
import type { RenameList } from './list_state';
import type { StepEvent } from './schemes';
import type { StatusLine } from './status';

export type RenameDialog = null | 'rename' | 'history' | 'presets' | 'fetchSettings';

export interface SettingsFields {
  token: string;
  key: string;
}

// What the panel's own steps (loading, Match, Fetch Data, Hash Files) share.
export interface PanelCore {
  list: RenameList;
  status: StatusLine;
  // Taken when a step starts; its answers apply only while it is current.
  answers: Generation;
  step: (event: StepEvent) => void;
}
