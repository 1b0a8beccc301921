// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import {
  credentialSave,
  downloadLanguage,
  formFromGuesses,
  numberOrNull,
  pointsToSettings,
  resultBadges,
  resultMeta,
  savedMessage,
  searchArgs,
  storedFromAnswer,
  SUBTITLE_LANGUAGES,
} from '../../src/subtitles/subtitles_model';
import type { SubtitleResult } from '../../src/contract';

describe('the form a loaded video fills in', () => {
  const entry = { name: 'Some.File' };
  it.each([
    ['an episode guess', { seriesName: 'Show', season: 2, episode: 5 }, null, { title: 'Show', season: '2', episode: '5', year: '' }],
    ['an episode guess without series', { seriesName: '', season: 1, episode: 3 }, null, { title: '', season: '1', episode: '3', year: '' }],
    [
      'the episode guess wins over a movie guess',
      { seriesName: 'Show', season: 1, episode: 1 },
      { title: 'Movie', year: 1999 },
      { title: 'Show', season: '1', episode: '1', year: '' },
    ],
    ['a movie guess with a year', null, { title: 'Movie', year: 1999 }, { title: 'Movie', season: '', episode: '', year: '1999' }],
    ['a movie guess without a year', null, { title: 'Movie', year: null }, { title: 'Movie', season: '', episode: '', year: '' }],
    ['a movie guess with year 0', null, { title: 'Movie', year: 0 }, { title: 'Movie', season: '', episode: '', year: '' }],
    ['no guess: the stem', null, null, { title: 'Some.File', season: '', episode: '', year: '' }],
  ])('%s', (_name, episode, movie, form) => expect(formFromGuesses(entry, episode, movie)).toEqual(form));
});

describe('search arguments', () => {
  it.each([
    ['', null],
    ['  ', null],
    ['3', 3],
    [' 3 ', 3],
    ['+4', 4],
    ['1e1', 10],
    ['0x10', 16],
    ['0o10', 8],
    ['0b11', 3],
    // sent as they are; the bridge refuses them
    ['-1', -1],
    ['2.5', 2.5],
    ['4294967296', 4294967296],
    // no number: the parameter is left out
    ['abc', null],
    ['1,000', null],
    ['Infinity', null],
    ['1e999', null],
  ])('%j is sent as %j', (text, value) => expect(numberOrNull(text)).toBe(value));

  it('trims the title and sends the selected code; a blank title sends nothing', () => {
    expect(searchArgs({ title: '  The Show ', season: '1', episode: 'x', year: '' }, 'pt-BR')).toEqual({
      query: 'The Show',
      season: 1,
      episode: null,
      year: null,
      language: 'pt-BR',
    });
    expect(searchArgs({ title: ' \t ', season: '1', episode: '2', year: '' }, 'en')).toBeNull();
  });

  it('offers the fifteen languages, English first', () => {
    expect(SUBTITLE_LANGUAGES).toHaveLength(15);
    expect(SUBTITLE_LANGUAGES[0]).toEqual({ code: 'en', label: 'English' });
    expect(new Set(SUBTITLE_LANGUAGES.map((l) => l.code)).size).toBe(15);
  });
});

describe('result rows', () => {
  const hit = (over: Partial<SubtitleResult>): SubtitleResult => ({
    fileId: 1,
    release: 'Show.S01E01.720p',
    language: 'en',
    downloadCount: 0,
    hearingImpaired: false,
    hd: false,
    moviehashMatch: false,
    uploader: null,
    ...over,
  });

  it.each([
    ['language only', hit({}), [['en', false]]],
    ['an empty language still has its badge', hit({ language: '' }), [['', false]]],
    [
      'all badges in order',
      hit({ hd: true, moviehashMatch: true, hearingImpaired: true, language: 'fr' }),
      [['fr', false], ['HD', false], ['Hash match', true], ['HI', false]],
    ],
  ])('badges: %s', (_name, result, badges) =>
    expect(resultBadges(result).map((b) => [b.text, b.strong])).toEqual(badges));

  it.each([
    [hit({ uploader: 'someone', downloadCount: 12345 }), 'by someone — 12,345 downloads'],
    [hit({ uploader: '', downloadCount: 0 }), '0 downloads'],
    [hit({ uploader: null, downloadCount: 1234567 }), '1,234,567 downloads'],
  ])('meta %#', (result, text) => expect(resultMeta(result, 'en-US')).toBe(text));

  it('groups digits as the locale does', () => expect(resultMeta(hit({ downloadCount: 12345 }), 'de-DE')).toBe('12.345 downloads'));

  it.each([
    ['fr', 'en', 'fr'],
    ['', 'de', 'de'],
  ])('a hit in %j with %j chosen downloads in %j', (own, selected, sent) =>
    expect(downloadLanguage({ language: own }, selected)).toBe(sent));

  it.each([
    ['/media/Show/Show.S01E01.en.srt', 19, 20, 'Saved Show.S01E01.en.srt (19/20 OpenSubtitles downloads left today).'],
    ['relative.en.srt', 0, 0, 'Saved relative.en.srt (0/0 OpenSubtitles downloads left today).'],
  ])('download message for %s', (savedPath, remainingDownloads, allowedDownloads, text) =>
    expect(savedMessage({ savedPath, remainingDownloads, allowedDownloads })).toBe(text));
});

describe('credentials', () => {
  it.each([
    ['Add a free OpenSubtitles API key in Subtitle Settings first.', true],
    ['OpenSubtitles login failed - check the username and password in Subtitle Settings.', true],
    ['something about SETTINGS', true],
    ['OpenSubtitles API error (status 403): forbidden', false],
  ])('%j opens the dialog: %s', (text, opens) => expect(pointsToSettings(text)).toBe(opens));

  it.each([
    ['a placeholder text', '••••', true],
    ['an empty text', '', false],
    ['null', null, false],
    ['true', true, true],
    ['false', false, false],
  ])('%s counts as stored: %s', (_name, answer, stored) => expect(storedFromAnswer(answer)).toBe(stored));

  it.each([
    ['all blank', { key: ' ', username: '', password: '\t' }, null],
    ['a key only, trimmed', { key: ' k ', username: '', password: '' }, { key: 'k', login: null, username: false, password: false }],
    [
      'only a password: the login goes with an empty user name, as typed',
      { key: '', username: '', password: ' pw ' },
      { key: null, login: { username: '', password: ' pw ' }, username: false, password: true },
    ],
    [
      'everything',
      { key: 'k', username: 'me', password: 'pw' },
      { key: 'k', login: { username: 'me', password: 'pw' }, username: true, password: true },
    ],
  ])('save: %s', (_name, inputs, plan) => expect(credentialSave(inputs)).toEqual(plan));
});
