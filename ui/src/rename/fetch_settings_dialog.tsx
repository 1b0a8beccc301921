// SPDX-License-Identifier: GPL-3.0-or-later
// The Fetch Data Settings dialog: the TV and movie sources (stored the moment they are chosen) and
// the TMDB token and OMDb key (saved or removed; never shown back).

import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { Modal } from '../modal';
import {
  keyPlaceholder,
  MOVIE_SOURCE_ORDER,
  MOVIE_SOURCES,
  NO_TVMAZE_MOVIES,
  OMDB_KEY_PAGE,
  TMDB_SITE,
  tokenPlaceholder,
  TV_SOURCE_ORDER,
  TV_SOURCES,
} from './fetch_settings';
import type { CredentialsStored, Sources } from './fetch';
import type { DialogSlot, ShowStatus } from './seams';
import { Segmented } from './segmented';
import { CLEAR_AFTER } from './status';
import type { MovieSource, TvSource } from '../contract';

const TV_OPTIONS = TV_SOURCE_ORDER.map((value) => ({ value, text: TV_SOURCES[value].button }));
const MOVIE_OPTIONS = MOVIE_SOURCE_ORDER.map((value) => ({ value, text: MOVIE_SOURCES[value].button }));

export function FetchSettingsDialog({
  tvSource,
  movieSource,
  tmdbStored,
  omdbStored,
  token,
  apiKey,
  saving,
  error,
  onTvSource,
  onMovieSource,
  onToken,
  onKey,
  onRemoveToken,
  onRemoveKey,
  onCancel,
  onSave,
}: {
  tvSource: TvSource;
  movieSource: MovieSource;
  tmdbStored: boolean | null;
  omdbStored: boolean | null;
  token: string;
  apiKey: string;
  saving: boolean;
  error: string | null;
  onTvSource: (source: TvSource) => void;
  onMovieSource: (source: MovieSource) => void;
  onToken: (text: string) => void;
  onKey: (text: string) => void;
  onRemoveToken: () => void;
  onRemoveKey: () => void;
  onCancel: () => void;
  onSave: () => void;
}) {
  return (
    <Modal label="Fetch Data Settings" cardClass="modal-card-compact" busy={saving} onDismiss={onCancel}>
      <h2 class="modal-title">Fetch Data Settings</h2>
      <label class="modal-field-label">TV episode source</label>
      <Segmented label="Which source Fetch Data uses for TV episodes" options={TV_OPTIONS} value={tvSource} onChange={onTvSource} />
      <p class="modal-subtitle">{TV_SOURCES[tvSource].description}</p>
      <label class="modal-field-label">Movie source</label>
      <Segmented label="Which source Fetch Data uses for movies" options={MOVIE_OPTIONS} value={movieSource} onChange={onMovieSource} />
      <p class="modal-subtitle">
        {MOVIE_SOURCES[movieSource].description}
        {NO_TVMAZE_MOVIES}
      </p>
      <p class="modal-subtitle">
        Get a free <b>API Read Access Token</b> from your{' '}
        <a href={TMDB_SITE} target="_blank" rel="noreferrer">
          TMDB
        </a>{' '}
        account under Settings → API, and/or a free API key from{' '}
        <a href={OMDB_KEY_PAGE} target="_blank" rel="noreferrer">
          OMDb
        </a>
        , then paste whichever one(s) you need below. Each credential is stored locally on this machine and never leaves it except to
        call that source directly.
      </p>
      {error && <p class="modal-note modal-note-danger">{error}</p>}
      <label class="modal-field-label" for="tmdb-token">
        TMDB API Read Access Token
      </label>
      <input
        id="tmdb-token"
        class="modal-text-input"
        type="password"
        autoComplete="off"
        spellcheck={false}
        value={token}
        placeholder={tokenPlaceholder(tmdbStored)}
        onInput={(e) => onToken((e.currentTarget as HTMLInputElement).value)}
      />
      {tmdbStored === true && (
        <button type="button" class="action-button modal-inline-remove" disabled={saving} onClick={onRemoveToken}>
          Remove TMDB Token
        </button>
      )}
      <label class="modal-field-label" for="omdb-key">
        OMDb API Key
      </label>
      <input
        id="omdb-key"
        class="modal-text-input"
        type="password"
        autoComplete="off"
        spellcheck={false}
        value={apiKey}
        placeholder={keyPlaceholder(omdbStored)}
        onInput={(e) => onKey((e.currentTarget as HTMLInputElement).value)}
      />
      {omdbStored === true && (
        <button type="button" class="action-button modal-inline-remove" disabled={saving} onClick={onRemoveKey}>
          Remove OMDb Key
        </button>
      )}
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

// What Fetch Data reads, kept by the panel: whether each credential is stored (null until its
// read answers), the chosen sources, and the dialog's typed texts, which outlive the dialog.
export interface FetchSettingsAccess {
  credentials: CredentialsStored;
  setCredentials: (update: Partial<CredentialsStored>) => void;
  sources: Sources;
  setSources: (update: Partial<Sources>) => void;
  fields: { token: string; key: string };
  setFields: (fields: { token: string; key: string }) => void;
}

// The panel's key button empties the fields before it opens the dialog; Fetch Data's
// missing-credential path opens it as it stands.
export function useFetchSettingsDialog({
  settings,
  showStatus,
  slot,
}: {
  settings: FetchSettingsAccess;
  showStatus: ShowStatus;
  slot: DialogSlot;
}): JSX.Element | null {
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef(settings);
  latest.current = settings;
  const setFields = (update: Partial<{ token: string; key: string }>) =>
    latest.current.setFields({ ...latest.current.fields, ...update });

  // Cleared as the dialog closes, so reopening never shows the last failure, not even for a frame.
  useEffect(() => {
    if (!slot.isOpen) setError(null);
  }, [slot.isOpen]);

  const fail = (text: string, action: string, clearAfterMs?: number) => {
    setError(text);
    showStatus(action, text, clearAfterMs);
  };

  const chooseTv = (tv: TvSource) => {
    settings.setSources({ tv });
    invoke('save_tv_metadata_source', { source: tv }).catch((reason) =>
      fail(`Couldn't save the TV source setting: ${errorText(reason)}`, 'source', CLEAR_AFTER.sourceSaveFailed),
    );
  };
  const chooseMovie = (movie: MovieSource) => {
    settings.setSources({ movie });
    invoke('save_movie_metadata_source', { source: movie }).catch((reason) =>
      fail(`Couldn't save the movie source setting: ${errorText(reason)}`, 'source', CLEAR_AFTER.sourceSaveFailed),
    );
  };

  const save = async () => {
    const token = settings.fields.token.trim();
    const key = settings.fields.key.trim();
    if (!token && !key) {
      slot.setOpen(false);
      return;
    }
    setSaving(true);
    setError(null);
    try {
      if (token) {
        await invoke('save_tmdb_token', { token });
        latest.current.setCredentials({ tmdb: true });
      }
      if (key) {
        await invoke('save_omdb_api_key', { key });
        latest.current.setCredentials({ omdb: true });
      }
      latest.current.setFields({ token: '', key: '' });
      slot.setOpen(false);
      showStatus('settings', 'Fetch Data settings saved.', CLEAR_AFTER.settingsSaved);
    } catch (reason) {
      fail(`Couldn't save: ${errorText(reason)}`, 'settings');
    } finally {
      setSaving(false);
    }
  };

  const remove = async (which: 'token' | 'key') => {
    setSaving(true);
    setError(null);
    try {
      if (which === 'token') {
        await invoke('save_tmdb_token', { token: '' });
        latest.current.setCredentials({ tmdb: false });
        setFields({ token: '' });
        showStatus('settings', 'TMDB token removed.', CLEAR_AFTER.settingsSaved);
      } else {
        await invoke('save_omdb_api_key', { key: '' });
        latest.current.setCredentials({ omdb: false });
        setFields({ key: '' });
        showStatus('settings', 'OMDb API key removed.', CLEAR_AFTER.settingsSaved);
      }
    } catch (reason) {
      fail(`Couldn't remove the ${which}: ${errorText(reason)}`, 'settings');
    } finally {
      setSaving(false);
    }
  };

  const close = () => {
    if (!saving) slot.setOpen(false);
  };

  return slot.isOpen ? (
    <FetchSettingsDialog
      tvSource={settings.sources.tv}
      movieSource={settings.sources.movie}
      tmdbStored={settings.credentials.tmdb}
      omdbStored={settings.credentials.omdb}
      token={settings.fields.token}
      apiKey={settings.fields.key}
      saving={saving}
      error={error}
      onTvSource={chooseTv}
      onMovieSource={chooseMovie}
      onToken={(token) => setFields({ token })}
      onKey={(key) => setFields({ key })}
      onRemoveToken={() => void remove('token')}
      onRemoveKey={() => void remove('key')}
      onCancel={close}
      onSave={() => void save()}
    />
  ) : null;
}
