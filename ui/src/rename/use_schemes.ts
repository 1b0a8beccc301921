// SPDX-License-Identifier: GPL-3.0-or-later
// The two naming schemes: each read once at start and stored 600 ms after each change, the
// TV/Movies toggle that picks the one being edited, and the TV scheme's first-start stepping.

import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import type { Generation } from '../shared';
import { useLatest } from './list_state';
import {
  DEFAULT_MOVIE_SCHEME,
  DEFAULT_TV_SCHEME,
  SAVE_DELAY_MS,
  stepTvScheme,
  storedScheme,
  type SchemeKind,
  type StepEvent,
} from './schemes';

// A naming scheme read once at start and stored 600 ms after each change once the read ended.
// The 600 ms count from the edit itself: a typed text reaches the panel only once the keys rest.
function useStoredScheme(
  initial: string,
  getCommand: 'get_last_naming_scheme' | 'get_last_movie_naming_scheme',
  saveCommand: 'save_last_naming_scheme' | 'save_last_movie_naming_scheme',
  answers: Generation,
) {
  const [scheme, setLatest, ref] = useLatest(initial);
  const [loaded, setLoaded] = useState(false);
  const changedAt = useRef(0);
  const setScheme = (update: string | ((previous: string) => string), editedAt = performance.now()) => {
    changedAt.current = editedAt;
    setLatest(update);
  };
  const [stored, setStored, storedRef] = useLatest(false);
  useEffect(() => {
    const generation = answers.current;
    invoke(getCommand)
      .then((answer) => {
        const text = storedScheme(answer);
        if (answers.isCurrent(generation) && text !== null) {
          setScheme(text);
          setStored(true);
        }
      })
      .catch(() => undefined)
      .finally(() => {
        if (!answers.isCurrent(generation)) return;
        changedAt.current = performance.now();
        setLoaded(true);
      });
  }, []);
  useEffect(() => {
    if (!loaded) return;
    const timer = setTimeout(
      () => {
        invoke(saveCommand, { expression: ref.current }).catch(() => undefined);
      },
      Math.max(0, SAVE_DELAY_MS - (performance.now() - changedAt.current)),
    );
    return () => clearTimeout(timer);
  }, [scheme, loaded]);
  return { scheme, setScheme, stored, storedRef };
}

export interface Schemes {
  tv: string;
  movie: string;
  kind: SchemeKind;
  setKind: (kind: SchemeKind) => void;
  // The scheme the toggle picks, and its replacement (`editedAt`: when the user made that edit).
  active: string;
  setActive: (text: string, editedAt?: number) => void;
  // Walks the TV scheme one step on the way from "{name}" to the full default.
  step: (event: StepEvent) => void;
}

export function useSchemes(answers: Generation): Schemes {
  const tv = useStoredScheme(DEFAULT_TV_SCHEME, 'get_last_naming_scheme', 'save_last_naming_scheme', answers);
  const movie = useStoredScheme(DEFAULT_MOVIE_SCHEME, 'get_last_movie_naming_scheme', 'save_last_movie_naming_scheme', answers);
  const [kind, setKind] = useState<SchemeKind>('tv');
  return {
    tv: tv.scheme,
    movie: movie.scheme,
    kind,
    setKind,
    active: kind === 'tv' ? tv.scheme : movie.scheme,
    setActive: (text, editedAt) => (kind === 'tv' ? tv.setScheme(text, editedAt) : movie.setScheme(text, editedAt)),
    step: (event) => tv.setScheme((s) => stepTvScheme(s, tv.storedRef.current, event)),
  };
}
