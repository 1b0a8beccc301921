// SPDX-License-Identifier: GPL-3.0-or-later
// Fetch Data: the stored credentials and chosen sources it checks first (read at panel start,
// changed by the Fetch Data Settings dialog), then one batch per kind of what Match recognised.

import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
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
  type Sources,
} from './fetch';
import type { FetchSettingsAccess } from './fetch_settings_dialog';
import type { RenameItem } from './items';
import { useLatest } from './list_state';
import type { PanelCore, RenameDialog, SettingsFields } from './panel_api';
import { CLEAR_AFTER } from './status';

export interface FetchSettingsState extends FetchSettingsAccess {
  // Read when an answer arrives.
  currentCredentials: () => CredentialsStored;
  currentSources: () => Sources;
}

export function useFetchSettingsState({ answers }: Pick<PanelCore, 'answers'>): FetchSettingsState {
  const [credentials, setCredentials, credentialsRef] = useLatest<CredentialsStored>({ tmdb: null, omdb: null });
  const [sources, setSources, sourcesRef] = useLatest<Sources>({ tv: 'tmdb', movie: 'tmdb' });
  const [fields, setFields] = useState<SettingsFields>({ token: '', key: '' });

  useEffect(() => {
    const generation = answers.current;
    const current = () => answers.isCurrent(generation);
    const presence = (answer: unknown) => typeof answer === 'string' && answer !== '';
    invoke('get_tmdb_token')
      .then((a) => presence(a), () => false)
      .then((tmdb) => current() && setCredentials((c) => ({ ...c, tmdb })));
    invoke('get_omdb_api_key')
      .then((a) => presence(a), () => false)
      .then((omdb) => current() && setCredentials((c) => ({ ...c, omdb })));
    invoke('get_tv_metadata_source')
      .then((a) => (a === 'tvmaze' || a === 'omdb' ? a : 'tmdb'), () => 'tmdb' as const)
      .then((source) => current() && setSources((s) => ({ ...s, tv: source })));
    invoke('get_movie_metadata_source')
      .then((a) => (a === 'omdb' ? a : 'tmdb'), () => 'tmdb' as const)
      .then((source) => current() && setSources((s) => ({ ...s, movie: source })));
  }, []);

  return {
    credentials,
    setCredentials: (update) => setCredentials((c) => ({ ...c, ...update })),
    sources,
    setSources: (update) => setSources((s) => ({ ...s, ...update })),
    fields,
    setFields,
    currentCredentials: () => credentialsRef.current,
    currentSources: () => sourcesRef.current,
  };
}

export interface FetchData {
  fetching: boolean;
  // Answers whether there was anything to fetch (Match clears its own message when not).
  fetchData: (input: readonly RenameItem[], fromButton: boolean) => Promise<boolean>;
}

export function useFetchData(
  { list, status, answers, step }: PanelCore,
  settings: FetchSettingsState,
  setDialog: (dialog: RenameDialog) => void,
): FetchData {
  const [fetching, setFetching] = useState(false);

  const fetchData = async (input: readonly RenameItem[], fromButton: boolean): Promise<boolean> => {
    const plan = planFetch(input);
    if (plan.tv.length + plan.movies.length === 0) {
      if (fromButton) status.show('fetch', NOTHING_TO_FETCH, CLEAR_AFTER.fetchNotice);
      return false;
    }
    const missing = missingCredentials(plan, settings.currentSources(), settings.currentCredentials());
    if (missing !== null) {
      status.show('fetch', missing, CLEAR_AFTER.fetchNotice);
      if (fromButton) setDialog('fetchSettings');
      return true;
    }
    const generation = answers.current;
    const current = () => answers.isCurrent(generation);
    setFetching(true);
    try {
      const [tvResults, movieResults] = await bothAnswered(
        plan.tv.length > 0 ? invoke('fetch_metadata', { items: plan.tv }) : Promise.resolve([]),
        plan.movies.length > 0
          ? invoke('fetch_movie_metadata', { items: plan.movies })
          : Promise.resolve([]),
      );
      if (!current()) return true;
      list.updateItems((items) => applyFetch(items, tvResults ?? [], movieResults ?? []));
      const counts = fetchCounts(plan.tv.length + plan.movies.length, tvResults ?? [], movieResults ?? []);
      if (counts.found > 0) step('fetch');
      status.show('fetch', fetchMessage(counts), CLEAR_AFTER.fetchResult);
    } catch (e) {
      if (current()) status.show('fetch', fetchFailedMessage(errorText(e)), CLEAR_AFTER.fetchResult);
    } finally {
      if (current()) setFetching(false);
    }
    return true;
  };

  return { fetching, fetchData };
}
