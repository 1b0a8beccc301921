// SPDX-License-Identifier: GPL-3.0-or-later
// The naming-scheme presets: nine slots, read when the panel is shown and at each opening of the
// dialog; applied from the dialog or with the digit keys, to the scheme the TV/Movies toggle picks.

import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { Icon } from '../icons';
import { Modal } from '../modal';
import { PRESET_SLOTS, usePresetKeys } from './preset_keys';
import type { DialogSlot, ShowStatus } from './seams';
import { CLEAR_AFTER } from './status';
import type { PresetMap } from '../contract';

export function PresetsDialog({
  presets,
  busy,
  error,
  onApply,
  onSave,
  onClear,
  onClose,
}: {
  presets: PresetMap | null;
  busy: string | null;
  error: string | null;
  onApply: (slot: string) => void;
  onSave: (slot: string) => void;
  onClear: (slot: string) => void;
  onClose: () => void;
}) {
  return (
    <Modal label="Naming Scheme Presets" busy={busy !== null} onDismiss={onClose}>
      <h2 class="modal-title">Naming Scheme Presets</h2>
      <p class="modal-subtitle">
        Save up to 9 naming schemes and jump between them instantly — click a saved one below, or just press its number key (
        <code>1</code>-<code>9</code>) anywhere in the app while no text field is focused. <b>Save Current</b> stores whatever naming
        scheme is active right now into that slot, overwriting anything already there.
      </p>
      {error && <p class="modal-note modal-note-danger">{error}</p>}
      <div class="modal-plan-list history-batch-list">
        {PRESET_SLOTS.map((slot) => {
          const scheme = presets?.[slot];
          const slotBusy = busy === slot;
          return (
            <div key={slot} class="preset-row" data-slot={slot}>
              <span class="preset-slot-badge">{slot}</span>
              {scheme !== undefined ? (
                <button type="button" class="preset-expression" title={`Apply: ${scheme}`} disabled={slotBusy} onClick={() => onApply(slot)}>
                  {scheme}
                </button>
              ) : (
                <span class="preset-expression preset-expression-empty">Unused</span>
              )}
              <div class="preset-row-actions">
                <button type="button" class="action-button preset-save-button" disabled={slotBusy} onClick={() => onSave(slot)}>
                  {slotBusy ? '…' : 'Save Current'}
                </button>
                {scheme !== undefined && (
                  <button
                    type="button"
                    class="list-icon-button preset-clear-button"
                    title={`Clear preset ${slot}`}
                    aria-label={`Clear preset ${slot}`}
                    disabled={slotBusy}
                    onClick={() => onClear(slot)}
                  >
                    <Icon name="cross" size={13} />
                  </button>
                )}
              </div>
            </div>
          );
        })}
      </div>
      <div class="modal-actions">
        <button type="button" class="action-button" disabled={busy !== null} onClick={onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}


// `activeScheme` is the scheme the toggle selects; `applyScheme` replaces it. Both are read at the
// moment of use, so a digit key goes to whatever the toggle shows then.
export function usePresetsDialog({
  activeScheme,
  applyScheme,
  showStatus,
  slot: dialog,
}: {
  activeScheme: string;
  applyScheme: (scheme: string) => void;
  showStatus: ShowStatus;
  slot: DialogSlot;
}): JSX.Element | null {
  const [presets, setPresets] = useState<PresetMap | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  // A read still out when a save or clear succeeds may carry what that change replaced: it is
  // dropped and the map read again.
  const reads = useRef(0);
  const reading = useRef(false);
  const latest = useRef({ presets, activeScheme, applyScheme, showStatus });
  latest.current = { presets, activeScheme, applyScheme, showStatus };

  const read = () => {
    const generation = ++reads.current;
    reading.current = true;
    const answered = (map: PresetMap) => {
      if (generation !== reads.current) return;
      reading.current = false;
      setPresets(map);
    };
    invoke('list_presets')
      .then((map) => answered(map ?? {}))
      .catch(() => answered({}));
  };
  // Read when the panel is shown, and again at each opening of the dialog.
  useEffect(read, []);
  useEffect(() => {
    if (!dialog.isOpen) return;
    setError(null);
    read();
  }, [dialog.isOpen]);

  const apply = (slot: string) => {
    const { presets: map, applyScheme: applyNow, showStatus: show } = latest.current;
    const scheme = map?.[slot];
    if (scheme === undefined) return;
    applyNow(scheme);
    show('presetApply', `Applied preset ${slot}.`, CLEAR_AFTER.presetApplied);
  };
  usePresetKeys(apply);

  const change = (slot: string, verb: 'save' | 'clear') => {
    setBusy(slot);
    setError(null);
    const expression = latest.current.activeScheme;
    const call = verb === 'save' ? invoke('save_preset', { slot, expression }) : invoke('delete_preset', { slot });
    call
      .then(() => {
        setPresets((map) => {
          const next = { ...(map ?? {}) };
          if (verb === 'save') next[slot] = expression;
          else delete next[slot];
          return next;
        });
        if (reading.current) read();
      })
      .catch((reason) => {
        const text = `Couldn't ${verb} preset ${slot}: ${errorText(reason)}`;
        setError(text);
        latest.current.showStatus('preset', text);
      })
      .finally(() => setBusy(null));
  };

  const close = () => {
    if (busy === null) dialog.setOpen(false);
  };

  return dialog.isOpen ? (
    <PresetsDialog
      presets={presets}
      busy={busy}
      error={error}
      onApply={apply}
      onSave={(slot) => change(slot, 'save')}
      onClear={(slot) => change(slot, 'clear')}
      onClose={close}
    />
  ) : null;
}
