// SPDX-License-Identifier: GPL-3.0-or-later
// The Rename panel: the file list with its two cards, Match, Fetch Data, Hash Files, the naming
// schemes with their live preview, and the status line. Each action keeps its state in a hook of
// its own; the dialogs hang off `useRenameExtras`.

import { useEffect, useMemo, useState } from 'preact/hooks';
import { takeReloadNotice } from '../reloaded';
import { useGeneration } from '../shared';
import { IconButton, ListCard, ListRow, LoadFilesMenu } from './components';
import { useRenameExtras } from './dialogs';
import { FormatEditor } from './editor';
import { newNameRow } from './items';
import { useRenameList } from './list_state';
import type { PanelCore, RenameDialog } from './panel_api';
import { CLEAR_AFTER, StatusLine } from './status';
import { useFetchData, useFetchSettingsState } from './use_fetch';
import { useHashFiles } from './use_hashes';
import { useLoading } from './use_loading';
import { useMatch } from './use_match';
import { usePreview } from './use_preview';
import { useSchemes } from './use_schemes';

export function RenamePanel() {
  const answers = useGeneration();
  const [message, setMessage] = useState<string | null>(null);
  const status = useMemo(() => new StatusLine(setMessage), []);
  useEffect(() => () => status.dispose(), []);
  // It stays until the user is back (the first click or key), then clears like any result: the
  // user may look only later, and while it shows it covers the cards' button rows.
  useEffect(() => {
    const notice = takeReloadNotice();
    if (!notice) return;
    status.show('reloaded', notice);
    const back = () => {
      removeEventListener('pointerdown', back, true);
      removeEventListener('keydown', back, true);
      if (status.message === notice) status.clearLater('reloaded', CLEAR_AFTER.reloadedSeen);
    };
    addEventListener('pointerdown', back, true);
    addEventListener('keydown', back, true);
    return () => {
      removeEventListener('pointerdown', back, true);
      removeEventListener('keydown', back, true);
    };
  }, []);
  const list = useRenameList(status);
  const schemes = useSchemes(answers);
  const core: PanelCore = { list, status, answers, step: schemes.step };
  const settings = useFetchSettingsState(core);
  const preview = usePreview(list.items, schemes.tv, schemes.movie, answers);
  const [editorOpen, setEditorOpen] = useState(false);
  const [dialog, setDialog] = useState<RenameDialog>(null);
  const { selectFiles, selectFolder } = useLoading(core);
  const fetch = useFetchData(core, settings, setDialog);
  const { matching, match } = useMatch(core, fetch);
  const { hashing, hashFiles } = useHashFiles(core);
  const { fetching, fetchData } = fetch;
  const { items, selected, select } = list;

  // ---- What the dialogs see ----
  const extras = useRenameExtras({
    items,
    previews: preview.previews,
    updateItems: list.updateItems,
    selected,
    setSelected: select,
    status,
    dialog,
    setDialog,
    activeScheme: schemes.active,
    setActiveScheme: schemes.setActive,
    settings,
  });

  const busy = matching || fetching || hashing;
  const alignButtons = (
    <>
      <IconButton icon="chevronDown" label="Align Down" onClick={list.alignSelected('down')} />
      <IconButton icon="chevronUp" label="Align Up" onClick={list.alignSelected('up')} />
      <LoadFilesMenu onFiles={selectFiles} onFolder={selectFolder} />
      <div class="list-button-gap" />
    </>
  );
  const originalRow = (i: number) => {
    const item = items[i];
    return (
      <ListRow
        key={item.id}
        text={item.originalName}
        badge={item.ext}
        selected={item.id === selected}
        muted={!item.bindings}
        onClick={() => select(item.id)}
      />
    );
  };
  const newRow = (i: number) => {
    const item = items[i];
    const { text, badge } = newNameRow(item, preview.previews.get(item.id));
    return (
      <ListRow
        key={item.id}
        text={text}
        badge={badge}
        selected={item.id === selected}
        muted={!item.bindings}
        onClick={() => select(item.id)}
      />
    );
  };

  return (
    <div class="rename-panel" data-panel="rename" data-dialog={dialog ?? ''}>
      <div class="rename-lists">
        <ListCard
          name="original"
          title="Original Files"
          count={items.length}
          row={originalRow}
          emptyHint="Drop files or folders here, or click Load"
          buttons={
            <>
              {alignButtons}
              <IconButton icon="cross" label="Exclude Selected" onClick={list.excludeSelected} />
              <IconButton icon="bin" label="Clear" onClick={list.clear} />
              <IconButton icon="history" label="History" onClick={() => setDialog('history')} />
              <IconButton icon="presets" label="Presets" onClick={() => setDialog('presets')} />
            </>
          }
        />
        <div class="rename-actions">
          <button
            type="button"
            class="action-button"
            title="Scans filenames locally, then automatically fetches real online metadata for anything recognized - no separate Fetch Data click needed."
            disabled={busy}
            onClick={() => void match()}
          >
            {matching ? 'Matching…' : 'Match'}
          </button>
          <button type="button" class="action-button primary" onClick={extras.onRename}>
            Rename
          </button>
        </div>
        <ListCard
          name="new"
          title="New Names"
          count={items.length}
          row={newRow}
          emptyHint="Naming-scheme preview appears here"
          buttons={
            <>
              {alignButtons}
              <IconButton
                icon="magnifier"
                label="Fetch Data (Match already runs this automatically - use this to re-fetch)"
                disabled={busy}
                onClick={() => void fetchData(list.current().items, true)}
              />
              <IconButton
                icon="hash"
                label="Hash Files (computes real CRC32/MD5/SHA-1 for {crc32}/{md5}/{sha1} - reads the whole file, can be slow)"
                disabled={busy}
                onClick={() => void hashFiles()}
              />
              <IconButton
                icon="key"
                label="Fetch Data Settings"
                onClick={() => {
                  settings.setFields({ token: '', key: '' });
                  setDialog('fetchSettings');
                }}
              />
              <IconButton icon="sun" label="Naming Scheme" onClick={() => setEditorOpen((open) => !open)} />
            </>
          }
        />
      </div>
      {editorOpen && (
        <FormatEditor
          kind={schemes.kind}
          onKind={schemes.setKind}
          scheme={schemes.active}
          onScheme={schemes.setActive}
          error={preview.error}
          withBindings={items.filter((item) => item.bindings).length}
          total={items.length}
        />
      )}
      {message !== null && <div class="status-bar">{message}</div>}
      {extras.dialogs}
    </div>
  );
}
