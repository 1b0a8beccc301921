// SPDX-License-Identifier: GPL-3.0-or-later
// What the Rename panel hands to its dialogs (its state and the setters they may call) and to
// its own steps.

import type { Generation } from '../shared';
import type { CredentialsStored, Sources } from './fetch';
import type { RenameItem } from './items';
import type { RenameList } from './list_state';
import type { SchemeKind, StepEvent } from './schemes';
import type { StatusLine } from './status';

export type RenameDialog = null | 'rename' | 'history' | 'presets' | 'fetchSettings';

export interface SettingsFields {
  token: string;
  key: string;
}

export interface RenamePanelApi {
  items: readonly RenameItem[];
  // Applied to the list as it stands when called (answers arrive in any order).
  updateItems: (update: (items: RenameItem[]) => RenameItem[]) => void;
  selected: string | null;
  setSelected: (id: string | null) => void;
  previews: ReadonlyMap<string, string>;
  previewError: string | null;

  tvScheme: string;
  movieScheme: string;
  schemeKind: SchemeKind;
  setSchemeKind: (kind: SchemeKind) => void;
  activeScheme: string;
  setActiveScheme: (text: string) => void;

  // show(action, text, clearAfterMs?) — see status.ts for the clear rules and CLEAR_AFTER.
  status: StatusLine;

  dialog: RenameDialog;
  setDialog: (dialog: RenameDialog) => void;

  // Read at panel start; Fetch Data checks them before it fetches.
  credentials: CredentialsStored;
  setCredentials: (update: Partial<CredentialsStored>) => void;
  sources: Sources;
  setSources: (update: Partial<Sources>) => void;
  // The Fetch Data Settings dialog's typed texts; they outlive the dialog within the panel's life.
  settingsFields: SettingsFields;
  setSettingsFields: (fields: SettingsFields) => void;

  matching: boolean;
  fetching: boolean;
  hashing: boolean;
}

// What the panel's own steps (loading, Match, Fetch Data, Hash Files) share.
export interface PanelCore {
  list: RenameList;
  status: StatusLine;
  // Taken when a step starts; its answers apply only while it is current.
  answers: Generation;
  step: (event: StepEvent) => void;
}
