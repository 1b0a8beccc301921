// SPDX-License-Identifier: GPL-3.0-or-later
// The Episodes panel: one season of a series from the TV source chosen in the Fetch Data
// settings, and Copy list. The back end picks the source and its credential itself.

import { useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import {
  copiedMessage,
  ENTER_SERIES_NAME,
  episodeLines,
  FIRST_NOTE,
  NO_EPISODES_NOTE,
  noEpisodesMessage,
  seasonFromText,
  steppedSeason,
} from './episodes_model';
import { COPY_FAILED, copyToClipboard, cutRemoteText, padTwo } from '../shared';
import type { EpisodeRow } from '../contract';

interface Shown {
  seriesName: string;
  season: number; // the season these rows were searched with
  rows: EpisodeRow[];
}

export function EpisodesPanel() {
  const [seriesText, setSeriesText] = useState('');
  // What the season input holds as typed; the season is read from it when it is used, so a
  // half-typed number is never replaced under the user's fingers.
  const [seasonText, setSeasonText] = useState('1');
  const [seasonFocused, setSeasonFocused] = useState(false);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const [shown, setShown] = useState<Shown | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [searched, setSearched] = useState(false);

  const season = seasonFromText(seasonText);

  const search = async (seasonToSearch: number, series = seriesText) => {
    if (busyRef.current) return;
    const query = series.trim();
    if (query === '') {
      setStatus(ENTER_SERIES_NAME);
      return;
    }
    busyRef.current = true;
    setBusy(true);
    setStatus(null);
    try {
      const outcome = await invoke('browse_episodes', { seriesQuery: query, season: seasonToSearch });
      setSearched(true);
      if (outcome.status === 'found') {
        setShown({ seriesName: outcome.seriesName, season: seasonToSearch, rows: outcome.episodes });
        if (outcome.episodes.length === 0) setStatus(noEpisodesMessage(outcome.seriesName, seasonToSearch));
      } else {
        setShown(null);
        setStatus(cutRemoteText(outcome.error));
      }
    } catch (reason) {
      setShown(null);
      setStatus(cutRemoteText(errorText(reason)));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const step = (delta: number) => {
    const next = steppedSeason(season, delta);
    setSeasonText(String(next));
    if (searched) void search(next);
  };

  const copyList = async () => {
    if (!shown || !shown.seriesName || shown.rows.length === 0) return;
    const copied = await copyToClipboard(episodeLines(shown.seriesName, shown.season, shown.rows));
    setStatus(copied ? copiedMessage(shown.rows.length) : COPY_FAILED);
  };

  const rows = shown?.rows ?? [];
  const showHeader = !!shown && shown.seriesName !== '' && rows.length > 0;

  return (
    <section class="episodes-panel" data-panel="episodes">
      <div class="episodes-search-form">
        <div class="episodes-search-row-inline">
          <div class="episodes-series-field">
            <label for="episodes-series">Series name</label>
            <input
              id="episodes-series"
              type="text"
              class="modal-text-input"
              placeholder="e.g. Breaking Bad"
              value={seriesText}
              onInput={(e) => setSeriesText(e.currentTarget.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void search(season, e.currentTarget.value);
              }}
            />
          </div>
          <div class="episodes-season-field">
            <label for="episodes-season">Season</label>
            <div class="episodes-season-stepper">
              <button type="button" class="action-button" disabled={busy || season <= 1} onClick={() => step(-1)}>
                −
              </button>
              <input
                id="episodes-season"
                type="number"
                min={1}
                class="modal-text-input episodes-season-input"
                value={seasonFocused ? seasonText : String(season)}
                onFocus={() => setSeasonFocused(true)}
                onBlur={() => {
                  setSeasonFocused(false);
                  setSeasonText(String(season));
                }}
                onInput={(e) => setSeasonText(e.currentTarget.value)}
              />
              <button type="button" class="action-button" disabled={busy} onClick={() => step(1)}>
                +
              </button>
            </div>
          </div>
          <button type="button" class="action-button primary" disabled={busy} onClick={() => void search(season)}>
            {busy ? 'Searching…' : 'Browse'}
          </button>
        </div>
        <p class="episodes-hint">
          Searches whichever TV source (TMDB, TVmaze, or OMDb) is set in the Rename panel's Fetch Data Settings — no
          separate credentials needed here.
        </p>
      </div>
      <div class="episodes-results">
        {showHeader && (
          <div class="episodes-results-header">
            <span class="episodes-series-name">{`${shown.seriesName} — Season ${shown.season}`}</span>
            <button type="button" class="action-button" onClick={() => void copyList()}>
              Copy list
            </button>
          </div>
        )}
        {rows.length === 0 && status === null && !busy && (
          <div class="episodes-empty-note">{searched ? NO_EPISODES_NOTE : FIRST_NOTE}</div>
        )}
        {rows.map((row, i) => (
          <div class="episodes-row" key={i}>
            <span class="episodes-row-number">{padTwo(row.episodeNumber)}</span>
            <span class="episodes-row-title">{row.title}</span>
            {row.airDate ? <span class="episodes-row-date">{row.airDate}</span> : null}
          </div>
        ))}
      </div>
      {status !== null && <div class="episodes-status">{status}</div>}
    </section>
  );
}
