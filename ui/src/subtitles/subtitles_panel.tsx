// SPDX-License-Identifier: GPL-3.0-or-later
// The Subtitles panel: a video pre-fills the search form from its file name, the user searches
// OpenSubtitles and downloads one hit beside the video. Its own dialog stores the credentials.

import { QuietInput } from '../quiet_input';
import { pointsToSettings, resultBadges, resultMeta, SUBTITLE_LANGUAGES, TEXTS } from './subtitles_model';
import { useSubtitleSettings } from './settings_dialog';
import { useDownloads } from './use_downloads';
import { useSubtitleSearch } from './use_search';
import { useTimedStatus } from './use_status';

export function SubtitlesPanel() {
  const { status, show } = useTimedStatus();
  const settings = useSubtitleSettings(show);
  // A failure that points at the settings opens them as they stand.
  const showFailure = (text: string) => {
    show(text);
    if (pointsToSettings(text)) settings.open(false);
  };
  const { video, field, language, setLanguage, results, searching, searched, loadVideo, search } = useSubtitleSearch(
    show,
    showFailure,
  );
  const { downloading, download } = useDownloads(video, language, show, showFailure);

  return (
    <section class="subtitles-panel" data-panel="subtitles">
      <div class="subtitles-toolbar">
        <button type="button" class="action-button" onClick={() => void loadVideo()}>
          Load Video File…
        </button>
        <span class="subtitles-loaded-name">{video ? video.name : TEXTS.noVideo}</span>
        <button type="button" class="action-button subtitles-settings-button" onClick={() => settings.open(true)}>
          Subtitle Settings
        </button>
      </div>
      <div class="subtitles-search-form">
        <div class="subtitles-search-row">
          <label class="modal-field-label" for="subtitles-query">
            Title
          </label>
          <QuietInput id="subtitles-query" placeholder="Show or movie title" {...field('title')} />
        </div>
        <div class="subtitles-search-row subtitles-search-row-inline">
          <div>
            <label class="modal-field-label" for="subtitles-season">
              Season
            </label>
            <QuietInput id="subtitles-season" placeholder="TV only" {...field('season')} />
          </div>
          <div>
            <label class="modal-field-label" for="subtitles-episode">
              Episode
            </label>
            <QuietInput id="subtitles-episode" placeholder="TV only" {...field('episode')} />
          </div>
          <div>
            <label class="modal-field-label" for="subtitles-year">
              Year
            </label>
            <QuietInput id="subtitles-year" placeholder="Optional" {...field('year')} />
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
      {settings.dialog}
    </section>
  );
}
