// SPDX-License-Identifier: GPL-3.0-or-later
// The Rename panel's dialogs (rename confirmation, History, Presets, Fetch Data Settings) and what
// the "Rename" button does. The panel calls this hook once per render and mounts `dialogs` after its
// status line; everything these dialogs need of the panel comes through `panel`, and each dialog
// gets only what it uses of that.

import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { useFetchSettingsDialog, type FetchSettingsAccess } from './fetch_settings_dialog';
import { useHistoryDialog } from './history_dialog';
import type { RenameItem } from './items';
import type { RenameDialog } from './panel_api';
import { usePresetsDialog } from './presets_dialog';
import { useRenameFlow } from './rename_dialog';
import { followSelection } from './rename_plan';
import type { DialogSlot, ListAccess, ShowStatus } from './seams';
import type { StatusLine } from './status';

// What the dialogs take of the Rename panel.
export interface RenameExtrasPanel {
  // The list and its previews (the rename dialog), changed as it stands when an answer arrives.
  items: readonly RenameItem[];
  previews: ReadonlyMap<string, string>;
  updateItems: (update: (items: RenameItem[]) => RenameItem[]) => void;
  selected: string | null;
  setSelected: (id: string | null) => void;
  status: Pick<StatusLine, 'show'>;
  // The panel's one open dialog.
  dialog: RenameDialog;
  setDialog: (dialog: RenameDialog) => void;
  // The scheme the TV/Movies toggle picks (the Presets dialog).
  activeScheme: string;
  setActiveScheme: (text: string) => void;
  // The Fetch Data Settings dialog's credentials, sources and typed texts.
  settings: FetchSettingsAccess;
}

export interface RenameExtras {
  onRename: () => void;
  dialogs: ComponentChildren;
}

export function useRenameExtras(panel: RenameExtrasPanel): RenameExtras {
  // Answers arrive after later renders: they act on the panel as it is then.
  const latest = useRef(panel);
  latest.current = panel;

  const slot = (name: Exclude<RenameDialog, null>): DialogSlot => ({
    isOpen: panel.dialog === name,
    setOpen: (open) => {
      const now = latest.current;
      if (open) now.setDialog(name);
      else if (now.dialog === name) now.setDialog(null);
    },
  });
  const list: ListAccess<RenameItem> = {
    updateItems: (update) => latest.current.updateItems(update),
    moveSelection: (moves) => {
      const now = latest.current;
      const next = followSelection(now.selected, moves);
      if (next !== now.selected) now.setSelected(next);
    },
  };
  const showStatus: ShowStatus = (action, text, clearAfterMs) => latest.current.status.show(action, text, clearAfterMs);

  const rename = useRenameFlow({ items: panel.items, previews: panel.previews, list, showStatus, slot: slot('rename') });
  const history = useHistoryDialog({ list, showStatus, slot: slot('history') });
  const presets = usePresetsDialog({
    activeScheme: panel.activeScheme,
    applyScheme: panel.setActiveScheme,
    showStatus,
    slot: slot('presets'),
  });
  const settings = useFetchSettingsDialog({
    settings: panel.settings,
    showStatus,
    slot: slot('fetchSettings'),
  });

  return {
    onRename: rename.start,
    dialogs: (
      <>
        {rename.dialog}
        {history}
        {presets}
        {settings}
      </>
    ),
  };
}
