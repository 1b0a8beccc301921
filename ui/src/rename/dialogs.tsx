// The Rename panel's dialogs (rename confirmation, History, Presets, Fetch Data Settings) and what
// the "Rename" button does. The panel calls this hook once per render and mounts `dialogs` after its
// status line; everything these dialogs need of the panel comes through `panel`.

import type { ComponentChildren } from 'preact';
import type { RenamePanelApi } from './panel_api';

export interface RenameExtras {
  onRename: () => void;
  dialogs: ComponentChildren;
}

export function useRenameExtras(panel: RenamePanelApi): RenameExtras {
  return { onRename: () => panel.setDialog('rename'), dialogs: null };
}
