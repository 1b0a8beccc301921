// SPDX-License-Identifier: GPL-3.0-or-later
// The two naming schemes: defaults, the first-start stepping of the TV scheme, and chip insertion.

export const DEFAULT_TV_SCHEME = '{show name} - {season number}x{episode number} - {episode name}';
export const DEFAULT_MOVIE_SCHEME = '{movie name} ({year})';
export const TV_STEP_NAME = '{name}';
export const TV_STEP_EPISODE = '{show name} - {season number}x{episode number}';
export const TV_STEP_TITLE = DEFAULT_TV_SCHEME;

export const SAVE_DELAY_MS = 600;

export type SchemeKind = 'tv' | 'movie';

// The TV scheme walks from "{name}" towards the full default as files arrive, Match recognises an
// episode and Fetch Data finds one — only while nothing is stored and only from the exact texts,
// so any edit of the user's stops it.
export type StepEvent = 'arrival' | 'match' | 'fetch';

const STEPS: Record<StepEvent, [from: string, to: string]> = {
  arrival: [DEFAULT_TV_SCHEME, TV_STEP_NAME],
  match: [TV_STEP_NAME, TV_STEP_EPISODE],
  fetch: [TV_STEP_EPISODE, TV_STEP_TITLE],
};

export function stepTvScheme(scheme: string, storedScheme: boolean, event: StepEvent): string {
  if (storedScheme) return scheme;
  const [from, to] = STEPS[event];
  return scheme === from ? to : scheme;
}

// The scheme with `token` replacing the selection, and the caret right after the token.
export function insertToken(
  text: string,
  start: number | null,
  end: number | null,
  token: string,
): { text: string; caret: number } {
  const from = start ?? text.length;
  const to = end ?? from;
  const before = text.slice(0, Math.min(from, to));
  return { text: before + token + text.slice(Math.max(from, to)), caret: before.length + token.length };
}

// The stored text when it is not blank (kept exactly as stored), else none.
export function storedScheme(answer: unknown): string | null {
  return typeof answer === 'string' && answer.trim() !== '' ? answer : null;
}
