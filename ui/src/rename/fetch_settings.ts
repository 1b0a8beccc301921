// SPDX-License-Identifier: GPL-3.0-or-later
// The online sources Fetch Data uses and the texts of the Fetch Data Settings dialog.

import type { MovieSource, TvSource } from '../contract';


export const TV_SOURCES: Record<TvSource, { button: string; description: string }> = {
  tmdb: {
    button: 'TMDB',
    description: 'Uses TheMovieDB for TV episode titles and air dates — needs the TMDB API token below.',
  },
  tvmaze: {
    button: 'TVmaze',
    description: 'Uses TVmaze for TV episode titles and air dates — free, no API token needed at all.',
  },
  omdb: {
    button: 'OMDb',
    description: 'Uses OMDb for TV episode titles and air dates — needs the OMDb API key below.',
  },
};
export const TV_SOURCE_ORDER: TvSource[] = ['tmdb', 'tvmaze', 'omdb'];

export const MOVIE_SOURCES: Record<MovieSource, { button: string; description: string }> = {
  tmdb: {
    button: 'TMDB',
    description: 'Uses TheMovieDB for movie titles and release dates — needs the TMDB API token below.',
  },
  omdb: {
    button: 'OMDb',
    description: 'Uses OMDb for movie titles and release dates — needs the OMDb API key below.',
  },
};
export const MOVIE_SOURCE_ORDER: MovieSource[] = ['tmdb', 'omdb'];
export const NO_TVMAZE_MOVIES = " TVmaze isn't an option here — it has no movie catalog.";

export const TMDB_SITE = 'https://www.themoviedb.org/';
export const OMDB_KEY_PAGE = 'https://www.omdbapi.com/apikey.aspx';

// A stored credential never comes back to the page: only whether one is stored (null: not known
// yet), shown as the empty field's placeholder.
export function tokenPlaceholder(stored: boolean | null): string {
  return stored === true ? '•••••••••• (already saved — enter a new token to replace it)' : 'Paste your TMDB token here';
}
export function keyPlaceholder(stored: boolean | null): string {
  return stored === true ? '•••••••••• (already saved — enter a new key to replace it)' : 'Paste your OMDb key here';
}
