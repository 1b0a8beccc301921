// SPDX-License-Identifier: GPL-3.0-or-later
// The video and the search: a loaded video fills the form from its file name, Search asks
// OpenSubtitles. A new video replaces the form; answers asked for the old one apply nothing.

import { useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { cutRemoteText, fileDisplayName, guessEpisode, guessMovie, pickFiles, useGeneration } from '../shared';
import { DEFAULT_LANGUAGE, EMPTY_FORM, formFromGuesses, searchArgs, TEXTS, type SearchForm } from './subtitles_model';
import type { SubtitleResult } from '../contract';

export interface Video {
  path: string;
  name: string;
}

const failed = () => null;

export function useSubtitleSearch(show: (text: string) => void, showFailure: (text: string) => void) {
  const [video, setVideo] = useState<Video | null>(null);
  const [form, setFormState] = useState<SearchForm>(EMPTY_FORM);
  // What Search reads: the form as it stands, also when a field handed its text over in the
  // same click, before the panel rendered it.
  const formRef = useRef(form);
  const setForm = (update: SearchForm | ((f: SearchForm) => SearchForm)) => {
    formRef.current = typeof update === 'function' ? update(formRef.current) : update;
    setFormState(formRef.current);
  };
  const [language, setLanguage] = useState(DEFAULT_LANGUAGE);
  const [results, setResults] = useState<SubtitleResult[]>([]);
  const [searching, setSearching] = useState(false);
  const searchingRef = useRef(false);
  const [searched, setSearched] = useState(false);
  const loads = useGeneration();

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
    const load = loads.next();
    const name = fileDisplayName(entry);
    setVideo({ path: entry.path, name });
    setResults([]);
    setSearched(false);
    const episode = await guessEpisode(name).catch(failed);
    if (!loads.isCurrent(load)) return;
    if (episode) {
      setForm(formFromGuesses(entry, episode, null));
      return;
    }
    const movie = await guessMovie(name).catch(failed);
    if (!loads.isCurrent(load)) return;
    setForm(formFromGuesses(entry, null, movie));
  };

  const search = async () => {
    if (searchingRef.current) return;
    const args = searchArgs(formRef.current, language);
    if (!args) {
      show(TEXTS.enterTitle);
      return;
    }
    const load = loads.current;
    searchingRef.current = true;
    setSearching(true);
    setSearched(false);
    try {
      const hits = await invoke('search_subtitles', { ...args });
      if (!loads.isCurrent(load)) return;
      setResults(hits);
      setSearched(true);
      if (hits.length === 0) show(TEXTS.noneFoundMessage);
    } catch (reason) {
      if (!loads.isCurrent(load)) return;
      setResults([]);
      setSearched(true);
      showFailure(cutRemoteText(errorText(reason)));
    } finally {
      searchingRef.current = false;
      setSearching(false);
    }
  };

  // A form field's text and its replacement (which the field hands over once the keys rest).
  const field = (name: keyof SearchForm) => ({
    value: form[name],
    onValue: (value: string) => setForm((f) => ({ ...f, [name]: value })),
  });

  return { video, field, language, setLanguage, results, searching, searched, loadVideo, search };
}
