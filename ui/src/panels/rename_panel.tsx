// The Rename panel: the file list with its two cards, Match, Fetch Data, Hash Files, the naming
// schemes with their live preview, and the status line. The dialogs hang off `useRenameExtras`.

import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { useFileDrop } from '../drop';
import {
  expandDroppedPaths,
  guessEpisode,
  guessMovie,
  guessReleaseInfo,
  pickFiles,
  pickFolder,
  probeMediaFiles,
  renderExpression,
  type FileEntry,
  type MediaProbe,
  type ProbeOutcome,
} from '../shared';
import { IconButton, ListCard, ListRow, LoadFilesMenu } from '../rename/components';
import { useRenameExtras } from '../rename/dialogs';
import { FormatEditor } from '../rename/editor';
import {
  applyFetch,
  bothAnswered,
  fetchCounts,
  fetchFailedMessage,
  fetchMessage,
  missingCredentials,
  NOTHING_TO_FETCH,
  planFetch,
  type CredentialsStored,
  type FetchResult,
  type MovieFetchResult,
  type Sources,
} from '../rename/fetch';
import { applyHashes, hashMessage, NO_FILES_TO_HASH, type NamingHashOutcome } from '../rename/hashes';
import {
  align,
  arrive,
  exclude,
  FIRST_SELECTED,
  newNameRow,
  SAMPLE_ITEMS,
  type ListState,
  type RenameItem,
} from '../rename/items';
import { applyScan, matchMessage, NO_FILES_TO_MATCH, scanCounts, type ScanAnswer } from '../rename/match';
import type { RenameDialog, RenamePanelApi, SettingsFields } from '../rename/panel_api';
import { PreviewRunner } from '../rename/preview';
import {
  DEFAULT_MOVIE_SCHEME,
  DEFAULT_TV_SCHEME,
  SAVE_DELAY_MS,
  stepTvScheme,
  storedScheme,
  type SchemeKind,
  type StepEvent,
} from '../rename/schemes';
import { CLEAR_AFTER, StatusLine } from '../rename/status';

const ALIGN_NOTICE = 'Select a file first, then Align Up/Down moves it within the list.';
const EXCLUDE_NOTICE = 'Select a file first, then Exclude Selected removes it from the list.';

// State whose latest value the panel's async steps read when their answers arrive.
function useLatest<T>(initial: T | (() => T)) {
  const [value, setValue] = useState<T>(initial);
  const ref = useRef<T>(value);
  const set = (update: T | ((previous: T) => T)) => {
    const next = typeof update === 'function' ? (update as (previous: T) => T)(ref.current) : update;
    if (Object.is(next, ref.current)) return;
    ref.current = next;
    setValue(next);
  };
  return [value, set, ref] as const;
}

// A naming scheme read once at start and stored 600 ms after each change once the read ended.
function useStoredScheme(initial: string, getCommand: string, saveCommand: string) {
  const [scheme, setScheme, ref] = useLatest(initial);
  const [loaded, setLoaded] = useState(false);
  const [stored, setStored, storedRef] = useLatest(false);
  useEffect(() => {
    let alive = true;
    invoke(getCommand)
      .then((answer) => {
        const text = storedScheme(answer);
        if (alive && text !== null) {
          setScheme(text);
          setStored(true);
        }
      })
      .catch(() => undefined)
      .finally(() => alive && setLoaded(true));
    return () => {
      alive = false;
    };
  }, []);
  useEffect(() => {
    if (!loaded) return;
    const timer = setTimeout(() => {
      invoke(saveCommand, { expression: ref.current }).catch(() => undefined);
    }, SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [scheme, loaded]);
  return { scheme, setScheme, ref, stored, storedRef };
}

export function RenamePanel() {
  const [list, setList, listRef] = useLatest<ListState>(() => ({ items: SAMPLE_ITEMS.slice(), selected: FIRST_SELECTED }));
  const [message, setMessage] = useState<string | null>(null);
  const status = useMemo(() => new StatusLine(setMessage), []);
  const [previews, setPreviews] = useState<ReadonlyMap<string, string>>(() => new Map());
  const [previewError, setPreviewError] = useState<string | null>(null);
  const tv = useStoredScheme(DEFAULT_TV_SCHEME, 'get_last_naming_scheme', 'save_last_naming_scheme');
  const movie = useStoredScheme(DEFAULT_MOVIE_SCHEME, 'get_last_movie_naming_scheme', 'save_last_movie_naming_scheme');
  const [schemeKind, setSchemeKind] = useState<SchemeKind>('tv');
  const [editorOpen, setEditorOpen] = useState(false);
  const [matching, setMatching] = useState(false);
  const [fetching, setFetching] = useState(false);
  const [hashing, setHashing] = useState(false);
  const [dialog, setDialog] = useState<RenameDialog>(null);
  const [credentials, setCredentialsState, credentialsRef] = useLatest<CredentialsStored>({ tmdb: null, omdb: null });
  const [sources, setSourcesState, sourcesRef] = useLatest<Sources>({ tv: 'tmdb', movie: 'tmdb' });
  const [settingsFields, setSettingsFields] = useState<SettingsFields>({ token: '', key: '' });
  const alive = useRef(true);

  const { items, selected } = list;
  const updateItems = (update: (items: RenameItem[]) => RenameItem[]) =>
    setList((s) => {
      const next = update(s.items);
      return next === s.items ? s : { ...s, items: next };
    });
  const step = (event: StepEvent) => tv.setScheme((s) => stepTvScheme(s, tv.storedRef.current, event));

  // ---- Start and end of the panel ----
  useEffect(() => {
    const presence = (answer: unknown) => typeof answer === 'string' && answer !== '';
    invoke('get_tmdb_token')
      .then((a) => presence(a), () => false)
      .then((tmdb) => alive.current && setCredentialsState((c) => ({ ...c, tmdb })));
    invoke('get_omdb_api_key')
      .then((a) => presence(a), () => false)
      .then((omdb) => alive.current && setCredentialsState((c) => ({ ...c, omdb })));
    invoke<string>('get_tv_metadata_source')
      .then((a) => (a === 'tvmaze' || a === 'omdb' ? a : 'tmdb'), () => 'tmdb' as const)
      .then((source) => alive.current && setSourcesState((s) => ({ ...s, tv: source })));
    invoke<string>('get_movie_metadata_source')
      .then((a) => (a === 'omdb' ? a : 'tmdb'), () => 'tmdb' as const)
      .then((source) => alive.current && setSourcesState((s) => ({ ...s, movie: source })));
    return () => {
      alive.current = false;
      status.dispose();
    };
  }, []);

  // ---- Live preview ----
  const runner = useMemo(
    () =>
      new PreviewRunner(renderExpression, (outcome) => {
        if (!alive.current) return;
        if ('error' in outcome) {
          setPreviewError(outcome.error);
        } else {
          setPreviews(outcome.previews);
          setPreviewError(null);
        }
      }),
    [],
  );
  useEffect(() => runner.start(items, tv.scheme, movie.scheme), [items, tv.scheme, movie.scheme]);
  useEffect(() => () => runner.stop(), []);

  // ---- Loading ----
  const arrived = (entries: FileEntry[]) => {
    if (!alive.current || entries.length === 0) return;
    step('arrival');
    setList((s) => {
      const next = arrive(s, entries);
      return next.added === 0 ? s : { items: next.items, selected: next.selected };
    });
  };
  const load = (pick: () => Promise<FileEntry[]>, failure: string) => () => {
    pick().then(arrived, (e) => alive.current && status.show('load', failure + errorText(e)));
  };
  const selectFiles = load(pickFiles, "Couldn't open the file picker: ");
  const selectFolder = load(pickFolder, "Couldn't open the folder picker: ");
  useFileDrop((event) => {
    if (event.type !== 'drop') return;
    load(() => expandDroppedPaths(event.paths), "Couldn't read dropped files: ")();
  });

  // ---- List buttons ----
  const alignSelected = (direction: 'up' | 'down') => () => {
    const s = listRef.current;
    if (s.selected === null) {
      status.show('align', ALIGN_NOTICE, CLEAR_AFTER.notice);
      return;
    }
    updateItems((current) => align(current, s.selected, direction));
  };
  const excludeSelected = () => {
    if (listRef.current.selected === null) {
      status.show('exclude', EXCLUDE_NOTICE, CLEAR_AFTER.notice);
      return;
    }
    setList((s) => exclude(s));
  };
  const clear = () => setList({ items: [], selected: null });
  const select = (id: string) => setList((s) => (s.selected === id ? s : { ...s, selected: id }));

  // ---- Fetch Data ----
  // Answers whether there was anything to fetch (Match clears its own message when not).
  const fetchData = async (input: readonly RenameItem[], fromButton: boolean): Promise<boolean> => {
    const plan = planFetch(input);
    if (plan.tv.length + plan.movies.length === 0) {
      if (fromButton) status.show('fetch', NOTHING_TO_FETCH, CLEAR_AFTER.fetchNotice);
      return false;
    }
    const missing = missingCredentials(plan, sourcesRef.current, credentialsRef.current);
    if (missing !== null) {
      status.show('fetch', missing, CLEAR_AFTER.fetchNotice);
      if (fromButton) setDialog('fetchSettings');
      return true;
    }
    setFetching(true);
    try {
      const [tvResults, movieResults] = await bothAnswered(
        plan.tv.length > 0 ? invoke<FetchResult[]>('fetch_metadata', { items: plan.tv }) : Promise.resolve([]),
        plan.movies.length > 0
          ? invoke<MovieFetchResult[]>('fetch_movie_metadata', { items: plan.movies })
          : Promise.resolve([]),
      );
      if (!alive.current) return true;
      updateItems((current) => applyFetch(current, tvResults ?? [], movieResults ?? []));
      const counts = fetchCounts(plan.tv.length + plan.movies.length, tvResults ?? [], movieResults ?? []);
      if (counts.found > 0) step('fetch');
      status.show('fetch', fetchMessage(counts), CLEAR_AFTER.fetchResult);
    } catch (e) {
      if (alive.current) status.show('fetch', fetchFailedMessage(errorText(e)), CLEAR_AFTER.fetchResult);
    } finally {
      if (alive.current) setFetching(false);
    }
    return true;
  };

  // ---- Match ----
  const match = async () => {
    const real = listRef.current.items.filter((item) => !item.isSample);
    if (real.length === 0) {
      status.show('match', NO_FILES_TO_MATCH, CLEAR_AFTER.noFiles);
      return;
    }
    setMatching(true);
    try {
      const probing = probeMediaFiles(real.map((item) => item.id)).catch(() => [] as ProbeOutcome[]);
      const guessing = Promise.all(
        real.map(async (item): Promise<[string, Omit<ScanAnswer, 'probe'>]> => {
          const release = guessReleaseInfo(item.originalName).catch(() => null);
          const episode = await guessEpisode(item.originalName).catch(() => null);
          const movieGuess = episode ? null : await guessMovie(item.originalName).catch(() => null);
          const guess = episode
            ? ({ kind: 'tv', guess: episode } as const)
            : movieGuess
              ? ({ kind: 'movie', guess: movieGuess } as const)
              : null;
          return [item.id, { guess, release: await release }];
        }),
      );
      const [outcomes, guesses] = await Promise.all([probing, guessing]);
      if (!alive.current) return;
      const probeByPath = new Map<string, MediaProbe>();
      for (const o of outcomes ?? []) if (o && o.probe) probeByPath.set(o.path, o.probe);
      const answers = new Map<string, ScanAnswer>();
      for (const [id, answer] of guesses) answers.set(id, { ...answer, probe: probeByPath.get(id) ?? null });
      const counts = scanCounts([...answers.values()], (outcomes ?? []).map((o) => o?.probe ?? null));
      updateItems((current) => applyScan(current, answers));
      if (counts.tv > 0) step('match');
      status.show('match', matchMessage(counts));
      const fetched = await fetchData(listRef.current.items, false);
      if (!fetched && alive.current) status.clearLater('match', CLEAR_AFTER.matchNothingToFetch);
    } finally {
      if (alive.current) setMatching(false);
    }
  };

  // ---- Hash Files ----
  const hashFiles = async () => {
    const real = listRef.current.items.filter((item) => !item.isSample);
    if (real.length === 0) {
      status.show('hash', NO_FILES_TO_HASH, CLEAR_AFTER.noFiles);
      return;
    }
    setHashing(true);
    try {
      const outcomes = await invoke<NamingHashOutcome[]>('compute_naming_hashes', { paths: real.map((i) => i.id) });
      if (!alive.current) return;
      updateItems((current) => applyHashes(current, outcomes ?? []));
      status.show('hash', hashMessage(real.length, outcomes ?? []), CLEAR_AFTER.hashResult);
    } catch (e) {
      if (alive.current) status.show('hash', `Hashing failed: ${errorText(e)}`, CLEAR_AFTER.hashResult);
    } finally {
      if (alive.current) setHashing(false);
    }
  };

  // ---- What the dialogs see ----
  const activeScheme = schemeKind === 'tv' ? tv.scheme : movie.scheme;
  const setActiveScheme = (text: string) => (schemeKind === 'tv' ? tv.setScheme(text) : movie.setScheme(text));
  const api: RenamePanelApi = {
    items,
    updateItems,
    selected,
    setSelected: (id) => setList((s) => (s.selected === id ? s : { ...s, selected: id })),
    previews,
    previewError,
    tvScheme: tv.scheme,
    movieScheme: movie.scheme,
    schemeKind,
    setSchemeKind,
    activeScheme,
    setActiveScheme,
    status,
    dialog,
    setDialog,
    credentials,
    setCredentials: (update) => setCredentialsState((c) => ({ ...c, ...update })),
    sources,
    setSources: (update) => setSourcesState((s) => ({ ...s, ...update })),
    settingsFields,
    setSettingsFields,
    matching,
    fetching,
    hashing,
  };
  const extras = useRenameExtras(api);

  const busy = matching || fetching || hashing;
  const alignButtons = (
    <>
      <IconButton icon="chevronDown" label="Align Down" onClick={alignSelected('down')} />
      <IconButton icon="chevronUp" label="Align Up" onClick={alignSelected('up')} />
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
    const { text, badge } = newNameRow(item, previews.get(item.id));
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
              <IconButton icon="cross" label="Exclude Selected" onClick={excludeSelected} />
              <IconButton icon="bin" label="Clear" onClick={clear} />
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
                onClick={() => void fetchData(listRef.current.items, true)}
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
                  setSettingsFields({ token: '', key: '' });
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
          kind={schemeKind}
          onKind={setSchemeKind}
          scheme={activeScheme}
          onScheme={setActiveScheme}
          error={previewError}
          withBindings={items.filter((item) => item.bindings).length}
          total={items.length}
        />
      )}
      {message !== null && <div class="status-bar">{message}</div>}
      {extras.dialogs}
    </div>
  );
}
