// SPDX-License-Identifier: GPL-3.0-or-later
// What the Subtitles panel computes: the form a loaded video fills in from the file-name
// guesses, the search arguments built from the form, and the texts of result rows and messages.

import type { EpisodeGuess, FileEntry, MovieGuess, SubtitleDownloadOutcome, SubtitleResult } from '../contract';


export const SUBTITLE_LANGUAGES: readonly { code: string; label: string }[] = [
  { code: 'en', label: 'English' },
  { code: 'es', label: 'Spanish' },
  { code: 'fr', label: 'French' },
  { code: 'de', label: 'German' },
  { code: 'it', label: 'Italian' },
  { code: 'pt', label: 'Portuguese' },
  { code: 'pt-BR', label: 'Portuguese (Brazil)' },
  { code: 'nl', label: 'Dutch' },
  { code: 'sv', label: 'Swedish' },
  { code: 'pl', label: 'Polish' },
  { code: 'ru', label: 'Russian' },
  { code: 'ja', label: 'Japanese' },
  { code: 'ko', label: 'Korean' },
  { code: 'zh-CN', label: 'Chinese (Simplified)' },
  { code: 'ar', label: 'Arabic' },
];

export const DEFAULT_LANGUAGE = 'en';

export const MESSAGE_MS = 5000;

export const TEXTS = {
  noVideo: 'No video file loaded',
  enterTitle: 'Enter a title to search for first.',
  noneFoundMessage: 'No subtitles found for that search.',
  noneFoundNote: 'No subtitles found.',
  firstNote:
    'Load a video file (or just type a title) and search — OpenSubtitles searching needs a free API key, downloading also needs your OpenSubtitles account login. See Subtitle Settings above.',
  loadFirst: 'Load a video file first — a subtitle needs somewhere to be saved next to.',
  settingsSaved: 'Subtitle settings saved.',
  keyRemoved: 'OpenSubtitles API key removed.',
  loginRemoved: 'OpenSubtitles login removed.',
} as const;

export interface SearchForm {
  title: string;
  season: string;
  episode: string;
  year: string;
}

export const EMPTY_FORM: SearchForm = { title: '', season: '', episode: '', year: '' };

// The form a loaded video fills in: an episode guess wins over a movie guess; with neither the
// title is the file's stem.
export function formFromGuesses(
  entry: Pick<FileEntry, 'name'>,
  episode: EpisodeGuess | null,
  movie: MovieGuess | null,
): SearchForm {
  if (episode) {
    return { title: episode.seriesName ?? '', season: String(episode.season), episode: String(episode.episode), year: '' };
  }
  if (movie) {
    const year = movie.year !== null && movie.year !== undefined && movie.year !== 0 ? String(movie.year) : '';
    return { title: movie.title, season: '', episode: '', year };
  }
  return { title: entry.name, season: '', episode: '', year: '' };
}

// A number field's value for the search: null when blank or when it reads as no finite number
// (JavaScript's own numeric form: sign, fraction, exponent, 0x/0o/0b). Negative or fractional
// numbers are sent as they are and refused by the bridge with its own text.
export function numberOrNull(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const n = Number(trimmed);
  return Number.isFinite(n) ? n : null;
}

export interface SearchArgs {
  query: string;
  season: number | null;
  episode: number | null;
  year: number | null;
  language: string;
}

// The arguments of search_subtitles, or null when the title is blank.
export function searchArgs(form: SearchForm, language: string): SearchArgs | null {
  const query = form.title.trim();
  if (query === '') return null;
  return {
    query,
    season: numberOrNull(form.season),
    episode: numberOrNull(form.episode),
    year: numberOrNull(form.year),
    language,
  };
}

// A hit names its own language when the service gave one; otherwise the list's choice is used.
export function downloadLanguage(result: Pick<SubtitleResult, 'language'>, selected: string): string {
  return result.language ? result.language : selected;
}

export interface Badge {
  text: string;
  strong: boolean;
}

// The row's badges in their order: the language (also when empty), HD, Hash match, HI.
export function resultBadges(result: SubtitleResult): Badge[] {
  const badges: Badge[] = [{ text: result.language, strong: false }];
  if (result.hd) badges.push({ text: 'HD', strong: false });
  if (result.moviehashMatch) badges.push({ text: 'Hash match', strong: true });
  if (result.hearingImpaired) badges.push({ text: 'HI', strong: false });
  return badges;
}

// "by someone — 12,345 downloads", the count grouped as the web view's locale writes it.
export function resultMeta(result: Pick<SubtitleResult, 'uploader' | 'downloadCount'>, locale?: string): string {
  const by = result.uploader ? `by ${result.uploader} — ` : '';
  return `${by}${result.downloadCount.toLocaleString(locale)} downloads`;
}

export function savedMessage(outcome: SubtitleDownloadOutcome): string {
  const slash = outcome.savedPath.lastIndexOf('/');
  const name = slash < 0 ? outcome.savedPath : outcome.savedPath.slice(slash + 1);
  return `Saved ${name} (${outcome.remainingDownloads}/${outcome.allowedDownloads} OpenSubtitles downloads left today).`;
}

// The back end's texts about missing or refused credentials all name the settings dialog.
export function pointsToSettings(error: string): boolean {
  return error.toLowerCase().includes('settings');
}

export const KEY_PLACEHOLDER = {
  stored: '•••••••••• (already saved — enter a new key to replace it)',
  missing: 'Paste your OpenSubtitles API key here',
};
export const USERNAME_PLACEHOLDER = {
  stored: 'already saved — enter a new username to replace it',
  missing: 'Your OpenSubtitles username',
};
export const PASSWORD_PLACEHOLDER = {
  stored: '•••••••••• (already saved — enter a new password to replace it)',
  missing: 'Your OpenSubtitles password',
};

// Whether a credential getter's answer says the credential is stored.
export function storedFromAnswer(answer: unknown): boolean {
  return typeof answer === 'string' ? answer !== '' : answer === true;
}

export interface CredentialInputs {
  key: string;
  username: string;
  password: string;
}

export const EMPTY_CREDENTIALS: CredentialInputs = { key: '', username: '', password: '' };

export interface CredentialSave {
  key: string | null; // the trimmed key to store, or null to leave it
  // The login exactly as typed (the back end trims it and keeps a stored value for a blank
  // part), or null when both parts are blank.
  login: { username: string; password: string } | null;
  username: boolean; // a user name is being stored
  password: boolean; // a password is being stored
}

// What Save stores; null when every input is blank and nothing is sent.
export function credentialSave(inputs: CredentialInputs): CredentialSave | null {
  const key = inputs.key.trim();
  const username = inputs.username.trim() !== '';
  const password = inputs.password.trim() !== '';
  if (key === '' && !username && !password) return null;
  return {
    key: key === '' ? null : key,
    login: username || password ? { username: inputs.username, password: inputs.password } : null,
    username,
    password,
  };
}
