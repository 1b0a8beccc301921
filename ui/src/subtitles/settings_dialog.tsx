// SPDX-License-Identifier: GPL-3.0-or-later
// The Subtitle Settings dialog: the OpenSubtitles API key and account login, saved or removed;
// the page only ever learns whether each is stored.

import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { Modal } from '../modal';
import { cutRemoteText } from '../shared';
import {
  credentialSave,
  EMPTY_CREDENTIALS,
  KEY_PLACEHOLDER,
  PASSWORD_PLACEHOLDER,
  storedFromAnswer,
  TEXTS,
  USERNAME_PLACEHOLDER,
  type CredentialInputs,
} from './subtitles_model';

const OPENSUBTITLES_SITE = 'https://www.opensubtitles.com/';

export interface Stored {
  key: boolean;
  username: boolean;
  password: boolean;
}

export function SubtitleSettingsDialog({
  stored,
  inputs,
  saving,
  error,
  onInput,
  onRemoveKey,
  onRemoveLogin,
  onCancel,
  onSave,
}: {
  stored: Stored;
  inputs: CredentialInputs;
  saving: boolean;
  error: string | null;
  onInput: (name: keyof CredentialInputs, value: string) => void;
  onRemoveKey: () => void;
  onRemoveLogin: () => void;
  onCancel: () => void;
  onSave: () => void;
}) {
  const credential = (name: keyof CredentialInputs) => ({
    value: inputs[name],
    onInput: (e: { currentTarget: HTMLInputElement }) => onInput(name, e.currentTarget.value),
    autocomplete: 'off',
    spellcheck: false,
  });
  return (
    <Modal label="Subtitle Settings" cardClass="modal-card-compact" busy={saving} onDismiss={onCancel}>
      <h2 class="modal-title">Subtitle Settings</h2>
      <p class="modal-subtitle">
        Get a free API key by creating an account at{' '}
        <a href={OPENSUBTITLES_SITE} target="_blank" rel="noopener noreferrer">
          OpenSubtitles
        </a>{' '}
        and registering an app under Account → API Consumers — needed just to search. Downloading a subtitle
        additionally needs your own OpenSubtitles account login below, and is limited to a daily quota that
        OpenSubtitles sets per account (shown after each download).
      </p>
      <label class="modal-field-label" for="opensubtitles-key">
        OpenSubtitles API Key
      </label>
      <input
        id="opensubtitles-key"
        type="password"
        class="modal-text-input"
        placeholder={stored.key ? KEY_PLACEHOLDER.stored : KEY_PLACEHOLDER.missing}
        {...credential('key')}
      />
      {stored.key && (
        <button type="button" class="action-button modal-inline-remove" disabled={saving} onClick={onRemoveKey}>
          Remove API Key
        </button>
      )}
      <label class="modal-field-label" for="opensubtitles-username">
        OpenSubtitles Username
      </label>
      <input
        id="opensubtitles-username"
        type="text"
        class="modal-text-input"
        placeholder={stored.username ? USERNAME_PLACEHOLDER.stored : USERNAME_PLACEHOLDER.missing}
        {...credential('username')}
      />
      <label class="modal-field-label" for="opensubtitles-password">
        OpenSubtitles Password
      </label>
      <input
        id="opensubtitles-password"
        type="password"
        class="modal-text-input"
        placeholder={stored.password ? PASSWORD_PLACEHOLDER.stored : PASSWORD_PLACEHOLDER.missing}
        {...credential('password')}
      />
      {(stored.username || stored.password) && (
        <button type="button" class="action-button modal-inline-remove" disabled={saving} onClick={onRemoveLogin}>
          Remove Login
        </button>
      )}
      {error !== null && <p class="modal-note modal-note-danger">{error}</p>}
      <div class="modal-actions">
        <button type="button" class="action-button" disabled={saving} onClick={onCancel}>
          Cancel
        </button>
        <button type="button" class="action-button primary" disabled={saving} onClick={onSave}>
          {saving ? 'Saving…' : 'Save'}
        </button>
      </div>
    </Modal>
  );
}

export interface SubtitleSettings {
  // Opens the dialog; `fresh` empties what was typed in it before.
  open: (fresh: boolean) => void;
  dialog: JSX.Element | null;
}

// What is stored is read when the panel is shown and follows each save and removal. A failure
// shows inside the dialog as well as on the panel's line.
export function useSubtitleSettings(show: (text: string) => void): SubtitleSettings {
  const [isOpen, setOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);
  const [stored, setStored] = useState<Stored>({ key: false, username: false, password: false });
  const [inputs, setInputs] = useState<CredentialInputs>(EMPTY_CREDENTIALS);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    const mark = (field: keyof Stored) => (answer: unknown) =>
      setStored((s) => ({ ...s, [field]: storedFromAnswer(answer) }));
    invoke('get_opensubtitles_api_key').then(mark('key'), () => mark('key')(null));
    invoke('get_opensubtitles_username').then(mark('username'), () => mark('username')(null));
    invoke('has_opensubtitles_password').then(mark('password'), () => mark('password')(null));
  }, []);

  const open = (fresh: boolean) => {
    if (fresh) setInputs(EMPTY_CREDENTIALS);
    setError(null);
    setOpen(true);
  };

  // Runs one save or removal; a failure is shown in the dialog and on the line.
  const whileSaving = async (work: () => Promise<void>) => {
    if (savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    setError(null);
    try {
      await work();
    } catch (reason) {
      const text = `Couldn't save: ${cutRemoteText(errorText(reason))}`;
      show(text);
      setError(text);
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const save = () => {
    const plan = credentialSave(inputs);
    if (!plan) {
      setOpen(false);
      return;
    }
    void whileSaving(async () => {
      if (plan.key !== null) {
        await invoke('save_opensubtitles_api_key', { key: plan.key });
        setStored((s) => ({ ...s, key: true }));
      }
      if (plan.login) {
        await invoke('save_opensubtitles_login', plan.login);
        setStored((s) => ({ ...s, username: s.username || plan.username, password: s.password || plan.password }));
      }
      setInputs(EMPTY_CREDENTIALS);
      setOpen(false);
      show(TEXTS.settingsSaved);
    });
  };

  const removeKey = () =>
    whileSaving(async () => {
      await invoke('save_opensubtitles_api_key', { key: '' });
      setStored((s) => ({ ...s, key: false }));
      show(TEXTS.keyRemoved);
    });

  const removeLogin = () =>
    whileSaving(async () => {
      await invoke('save_opensubtitles_login', { username: '', password: '' });
      setStored((s) => ({ ...s, username: false, password: false }));
      show(TEXTS.loginRemoved);
    });

  const dialog = isOpen ? (
    <SubtitleSettingsDialog
      stored={stored}
      inputs={inputs}
      saving={saving}
      error={error}
      onInput={(name, value) => setInputs((c) => ({ ...c, [name]: value }))}
      onRemoveKey={() => void removeKey()}
      onRemoveLogin={() => void removeLogin()}
      onCancel={() => setOpen(false)}
      onSave={save}
    />
  ) : null;

  return { open, dialog };
}
