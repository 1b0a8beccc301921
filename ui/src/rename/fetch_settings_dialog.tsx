// The Fetch Data Settings dialog: the TV and movie sources (stored the moment they are chosen) and
// the TMDB token and OMDb key (saved or removed; never shown back).

import type { JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { Modal } from '../modal';
import {
  isMovieSource,
  isTvSource,
  keyPlaceholder,
  MOVIE_SOURCE_ORDER,
  MOVIE_SOURCES,
  NO_TVMAZE_MOVIES,
  OMDB_KEY_PAGE,
  storedFromAnswer,
  TMDB_SITE,
  tokenPlaceholder,
  TV_SOURCE_ORDER,
  TV_SOURCES,
  type MovieSource,
  type TvSource,
} from './fetch_settings';
import type { SetState, ShowStatus } from './seams';
import { Segmented } from './segmented';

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

// What Fetch Data reads: whether each credential is stored (null until the read answers) and the
// chosen sources.
export interface FetchSettingsState {
  tmdbStored: boolean | null;
  omdbStored: boolean | null;
  tvSource: TvSource;
  movieSource: MovieSource;
  setTmdbStored: SetState<boolean | null>;
  setOmdbStored: SetState<boolean | null>;
  setTvSource: SetState<TvSource>;
  setMovieSource: SetState<MovieSource>;
}

// The four reads when the panel is shown; a failure counts as not stored, or as "tmdb".
export function useFetchSettingsState(): FetchSettingsState {
  const [tmdbStored, setTmdbStored] = useState<boolean | null>(null);
  const [omdbStored, setOmdbStored] = useState<boolean | null>(null);
  const [tvSource, setTvSource] = useState<TvSource>('tmdb');
  const [movieSource, setMovieSource] = useState<MovieSource>('tmdb');
  useEffect(() => {
    invoke('get_tmdb_token').then((a) => setTmdbStored(storedFromAnswer(a)), () => setTmdbStored(false));
    invoke('get_omdb_api_key').then((a) => setOmdbStored(storedFromAnswer(a)), () => setOmdbStored(false));
    invoke('get_tv_metadata_source').then((a) => setTvSource(isTvSource(a) ? a : 'tmdb'), () => setTvSource('tmdb'));
    invoke('get_movie_metadata_source').then((a) => setMovieSource(isMovieSource(a) ? a : 'tmdb'), () => setMovieSource('tmdb'));
  }, []);
  return { tmdbStored, omdbStored, tvSource, movieSource, setTmdbStored, setOmdbStored, setTvSource, setMovieSource };
}

export interface FetchSettingsFlow {
  // The key button: empties both fields, then opens.
  openFresh: () => void;
  // Fetch Data's missing-credential path: opens with the fields as they were.
  openAsItStands: () => void;
  isOpen: boolean;
  dialog: JSX.Element | null;
}

export function useFetchSettingsDialog({ settings, showStatus }: { settings: FetchSettingsState; showStatus: ShowStatus }): FetchSettingsFlow {
  const [isOpen, setOpen] = useState(false);
  const [token, setToken] = useState('');
  const [apiKey, setKey] = useState('');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const fail = (text: string, clearAfterMs: number | null, action = 'settings') => {
    setError(text);
    showStatus(action, text, clearAfterMs);
  };

  const chooseTv = (source: TvSource) => {
    settings.setTvSource(source);
    invoke('save_tv_metadata_source', { source }).catch((reason) =>
      fail(`Couldn't save the TV source setting: ${errorText(reason)}`, 4000, 'source'),
    );
  };
  const chooseMovie = (source: MovieSource) => {
    settings.setMovieSource(source);
    invoke('save_movie_metadata_source', { source }).catch((reason) =>
      fail(`Couldn't save the movie source setting: ${errorText(reason)}`, 4000, 'source'),
    );
  };

  const save = async () => {
    if (saving) return;
    const newToken = token.trim();
    const newKey = apiKey.trim();
    if (!newToken && !newKey) {
      setOpen(false);
      return;
    }
    setSaving(true);
    setError(null);
    try {
      if (newToken) {
        await invoke('save_tmdb_token', { token: newToken });
        settings.setTmdbStored(true);
      }
      if (newKey) {
        await invoke('save_omdb_api_key', { key: newKey });
        settings.setOmdbStored(true);
      }
      setToken('');
      setKey('');
      setOpen(false);
      showStatus('settings', 'Fetch Data settings saved.', 3000);
    } catch (reason) {
      fail(`Couldn't save: ${errorText(reason)}`, null);
    } finally {
      setSaving(false);
    }
  };

  const remove = async (which: 'token' | 'key') => {
    if (saving) return;
    setSaving(true);
    setError(null);
    try {
      if (which === 'token') {
        await invoke('save_tmdb_token', { token: '' });
        settings.setTmdbStored(false);
        setToken('');
        showStatus('settings', 'TMDB token removed.', 3000);
      } else {
        await invoke('save_omdb_api_key', { key: '' });
        settings.setOmdbStored(false);
        setKey('');
        showStatus('settings', 'OMDb API key removed.', 3000);
      }
    } catch (reason) {
      fail(`Couldn't remove the ${which}: ${errorText(reason)}`, null);
    } finally {
      setSaving(false);
    }
  };

  const close = () => {
    if (!saving) setOpen(false);
  };

  const openFresh = () => {
    setToken('');
    setKey('');
    setError(null);
    setOpen(true);
  };
  const openAsItStands = () => setOpen(true);

  const dialog = isOpen ? (
    <FetchSettingsDialog
      tvSource={settings.tvSource}
      movieSource={settings.movieSource}
      tmdbStored={settings.tmdbStored}
      omdbStored={settings.omdbStored}
      token={token}
      apiKey={apiKey}
      saving={saving}
      error={error}
      onTvSource={chooseTv}
      onMovieSource={chooseMovie}
      onToken={setToken}
      onKey={setKey}
      onRemoveToken={() => void remove('token')}
      onRemoveKey={() => void remove('key')}
      onCancel={close}
      onSave={() => void save()}
    />
  ) : null;
  return { openFresh, openAsItStands, isOpen, dialog };
}
