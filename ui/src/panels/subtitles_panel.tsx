// The Subtitles panel: a video pre-fills the search form from its file name, the user searches
// OpenSubtitles and downloads one hit beside the video. Its own dialog stores the credentials;
// the page only ever learns whether each is stored.

import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { Modal } from '../modal';
import { cutRemoteText, fileDisplayName, Generation, guessEpisode, guessMovie, pickFiles } from '../shared';
import {
  credentialSave,
  DEFAULT_LANGUAGE,
  downloadLanguage,
  EMPTY_CREDENTIALS,
  EMPTY_FORM,
  formFromGuesses,
  KEY_PLACEHOLDER,
  MESSAGE_MS,
  PASSWORD_PLACEHOLDER,
  pointsToSettings,
  resultBadges,
  resultMeta,
  savedMessage,
  searchArgs,
  storedFromAnswer,
  SUBTITLE_LANGUAGES,
  TEXTS,
  USERNAME_PLACEHOLDER,
  type CredentialInputs,
  type SearchForm,
  type SubtitleDownloadOutcome,
  type SubtitleResult,
} from '../subtitles/subtitles_model';

const OPENSUBTITLES_SITE = 'https://www.opensubtitles.com/';

interface Stored {
  key: boolean;
  username: boolean;
  password: boolean;
}

const failed = () => null;

export function SubtitlesPanel() {
  const [video, setVideo] = useState<{ path: string; name: string } | null>(null);
  const [form, setForm] = useState<SearchForm>(EMPTY_FORM);
  const [language, setLanguage] = useState(DEFAULT_LANGUAGE);
  const [results, setResults] = useState<SubtitleResult[]>([]);
  const [searching, setSearching] = useState(false);
  const searchingRef = useRef(false);
  const [searched, setSearched] = useState(false);
  // Every download in flight, so one row's button cannot start a second download of its file.
  const [downloading, setDownloading] = useState<ReadonlySet<number>>(new Set());
  const downloadingRef = useRef(new Set<number>());
  const [status, setStatus] = useState<string | null>(null);
  const timers = useRef<number[]>([]);
  // A new video replaces the form; answers that were asked for the old one apply nothing.
  const loads = useRef(new Generation());

  const [dialogOpen, setDialogOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);
  const [stored, setStored] = useState<Stored>({ key: false, username: false, password: false });
  const [inputs, setInputs] = useState<CredentialInputs>(EMPTY_CREDENTIALS);
  const [dialogError, setDialogError] = useState<string | null>(null);

  // Each message goes 5 s after it was shown, unless another has replaced it by then.
  const show = (text: string) => {
    setStatus(text);
    timers.current.push(window.setTimeout(() => setStatus((now) => (now === text ? null : now)), MESSAGE_MS));
  };

  useEffect(() => {
    const mark = (field: keyof Stored) => (answer: unknown) =>
      setStored((s) => ({ ...s, [field]: storedFromAnswer(answer) }));
    invoke('get_opensubtitles_api_key').then(mark('key'), () => mark('key')(null));
    invoke('get_opensubtitles_username').then(mark('username'), () => mark('username')(null));
    invoke('has_opensubtitles_password').then(mark('password'), () => mark('password')(null));
    return () => timers.current.forEach((t) => window.clearTimeout(t));
  }, []);

  const loadVideo = async () => {
    let entries;
    try {
      entries = await pickFiles();
    } catch (reason) {
      show(`Couldn't load a file: ${errorText(reason)}`);
      return;
    }
    const entry = entries[0];
    if (!entry) return;
    const load = loads.current.next();
    const name = fileDisplayName(entry);
    setVideo({ path: entry.path, name });
    setResults([]);
    setSearched(false);
    const episode = await guessEpisode(name).catch(failed);
    if (!loads.current.isCurrent(load)) return;
    if (episode) {
      setForm(formFromGuesses(entry, episode, null));
      return;
    }
    const movie = await guessMovie(name).catch(failed);
    if (!loads.current.isCurrent(load)) return;
    setForm(formFromGuesses(entry, null, movie));
  };

  const openDialog = (fresh: boolean) => {
    if (fresh) setInputs(EMPTY_CREDENTIALS);
    setDialogError(null);
    setDialogOpen(true);
  };

  const showFailure = (text: string) => {
    show(text);
    if (pointsToSettings(text)) openDialog(false);
  };

  const search = async () => {
    if (searchingRef.current) return;
    const args = searchArgs(form, language);
    if (!args) {
      show(TEXTS.enterTitle);
      return;
    }
    const load = loads.current.current;
    searchingRef.current = true;
    setSearching(true);
    setSearched(false);
    try {
      const hits = await invoke<SubtitleResult[]>('search_subtitles', { ...args });
      if (!loads.current.isCurrent(load)) return;
      setResults(hits);
      setSearched(true);
      if (hits.length === 0) show(TEXTS.noneFoundMessage);
    } catch (reason) {
      if (!loads.current.isCurrent(load)) return;
      setResults([]);
      setSearched(true);
      showFailure(cutRemoteText(errorText(reason)));
    } finally {
      searchingRef.current = false;
      setSearching(false);
    }
  };

  const download = async (result: SubtitleResult) => {
    if (!video) {
      show(TEXTS.loadFirst);
      return;
    }
    const id = result.fileId;
    if (downloadingRef.current.has(id)) return;
    downloadingRef.current.add(id);
    setDownloading(new Set(downloadingRef.current));
    try {
      const outcome = await invoke<SubtitleDownloadOutcome>('download_subtitle', {
        fileId: id,
        videoPath: video.path,
        language: downloadLanguage(result, language),
      });
      show(savedMessage(outcome));
    } catch (reason) {
      showFailure(cutRemoteText(errorText(reason)));
    } finally {
      downloadingRef.current.delete(id);
      setDownloading(new Set(downloadingRef.current));
    }
  };

  // Runs one save or removal of the dialog; a failure is shown in the dialog and on the line.
  const whileSaving = async (work: () => Promise<void>) => {
    if (savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    setDialogError(null);
    try {
      await work();
    } catch (reason) {
      const text = `Couldn't save: ${cutRemoteText(errorText(reason))}`;
      show(text);
      setDialogError(text);
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const save = () => {
    const plan = credentialSave(inputs);
    if (!plan) {
      setDialogOpen(false);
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
      setDialogOpen(false);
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

  const field = (name: keyof SearchForm) => ({
    value: form[name],
    onInput: (e: { currentTarget: HTMLInputElement }) => {
      const value = e.currentTarget.value;
      setForm((f) => ({ ...f, [name]: value }));
    },
  });
  const credential = (name: keyof CredentialInputs) => ({
    value: inputs[name],
    onInput: (e: { currentTarget: HTMLInputElement }) => {
      const value = e.currentTarget.value;
      setInputs((c) => ({ ...c, [name]: value }));
    },
    autocomplete: 'off',
    spellcheck: false,
  });

  return (
    <section class="subtitles-panel" data-panel="subtitles">
      <div class="subtitles-toolbar">
        <button type="button" class="action-button" onClick={() => void loadVideo()}>
          Load Video File…
        </button>
        <span class="subtitles-loaded-name">{video ? video.name : TEXTS.noVideo}</span>
        <button type="button" class="action-button subtitles-settings-button" onClick={() => openDialog(true)}>
          Subtitle Settings
        </button>
      </div>
      <div class="subtitles-search-form">
        <div class="subtitles-search-row">
          <label class="modal-field-label" for="subtitles-query">
            Title
          </label>
          <input id="subtitles-query" type="text" class="modal-text-input" placeholder="Show or movie title" {...field('title')} />
        </div>
        <div class="subtitles-search-row subtitles-search-row-inline">
          <div>
            <label class="modal-field-label" for="subtitles-season">
              Season
            </label>
            <input id="subtitles-season" type="text" class="modal-text-input" placeholder="TV only" {...field('season')} />
          </div>
          <div>
            <label class="modal-field-label" for="subtitles-episode">
              Episode
            </label>
            <input id="subtitles-episode" type="text" class="modal-text-input" placeholder="TV only" {...field('episode')} />
          </div>
          <div>
            <label class="modal-field-label" for="subtitles-year">
              Year
            </label>
            <input id="subtitles-year" type="text" class="modal-text-input" placeholder="Optional" {...field('year')} />
          </div>
          <div>
            <label class="modal-field-label" for="subtitles-language">
              Language
            </label>
            <select
              id="subtitles-language"
              class="modal-text-input"
              value={language}
              onChange={(e) => setLanguage(e.currentTarget.value)}
            >
              {SUBTITLE_LANGUAGES.map((l) => (
                <option key={l.code} value={l.code}>
                  {l.label}
                </option>
              ))}
            </select>
          </div>
        </div>
        <button type="button" class="action-button primary" disabled={searching} onClick={() => void search()}>
          {searching ? 'Searching…' : 'Search Subtitles'}
        </button>
      </div>
      <div class="subtitles-results">
        {results.map((result, i) => {
          const busy = downloading.has(result.fileId);
          return (
            <div class="subtitles-result-row" key={i}>
              <div class="subtitles-result-main">
                <span class="subtitles-result-release">{result.release}</span>
                <div class="subtitles-result-badges">
                  {resultBadges(result).map((badge, j) => (
                    <span key={j} class={badge.strong ? 'subtitles-badge subtitles-badge-strong' : 'subtitles-badge'}>
                      {badge.text}
                    </span>
                  ))}
                </div>
                <span class="subtitles-result-meta">{resultMeta(result)}</span>
              </div>
              <button type="button" class="action-button" disabled={busy} onClick={() => void download(result)}>
                {busy ? 'Downloading…' : 'Download'}
              </button>
            </div>
          );
        })}
        {searched && results.length === 0 && <div class="subtitles-empty-note">{TEXTS.noneFoundNote}</div>}
        {!searched && <div class="subtitles-empty-note">{TEXTS.firstNote}</div>}
      </div>
      {status !== null && <div class="subtitles-status">{status}</div>}
      {dialogOpen && (
        <Modal label="Subtitle Settings" cardClass="modal-card-compact" busy={saving} onDismiss={() => setDialogOpen(false)}>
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
            <button type="button" class="action-button modal-inline-remove" disabled={saving} onClick={() => void removeKey()}>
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
            <button type="button" class="action-button modal-inline-remove" disabled={saving} onClick={() => void removeLogin()}>
              Remove Login
            </button>
          )}
          {dialogError !== null && <p class="modal-note modal-note-danger">{dialogError}</p>}
          <div class="modal-actions">
            <button type="button" class="action-button" disabled={saving} onClick={() => setDialogOpen(false)}>
              Cancel
            </button>
            <button type="button" class="action-button primary" disabled={saving} onClick={save}>
              {saving ? 'Saving…' : 'Save'}
            </button>
          </div>
        </Modal>
      )}
    </section>
  );
}
