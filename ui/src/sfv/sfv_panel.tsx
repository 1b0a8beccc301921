// SPDX-License-Identifier: GPL-3.0-or-later
// The SFV panel: compute checksums of loaded files, save them as a checksum file, verify a
// checksum file against the files beside it.

import { useState } from 'preact/hooks';
import { errorText } from '../bridge';
import { pickFiles, useGeneration } from '../shared';
import {
  CHECKSUM_KINDS,
  checksumDefaultName,
  computeAnswered,
  computeChecksums,
  filesLoaded,
  hasChecksum,
  INITIAL_STATE,
  loadedCountText,
  mismatchText,
  rowsToSave,
  savedMessage,
  saveChecksumFile,
  verifyAnswered,
  verifyChecksumFile,
  VERIFY_BADGES,
  type SfvState,
} from './model';

export function SfvPanel() {
  const [state, setState] = useState<SfvState>(INITIAL_STATE);
  // Each load takes a generation; a computation started for files since replaced applies nothing.
  const loads = useGeneration();
  // Answers that arrive after the tab was left have nowhere to go.
  const update = (change: (s: SfvState) => SfvState) => {
    if (loads.live) setState(change);
  };
  const setMessage = (message: string) => update((s) => ({ ...s, message }));

  const load = async () => {
    let files;
    try {
      files = await pickFiles();
    } catch {
      return; // a failed dialog changes nothing
    }
    if (files.length === 0) return;
    loads.next();
    update((s) => filesLoaded(s, files));
  };

  const compute = async () => {
    const load = loads.current;
    const kind = state.kind;
    update((s) => ({ ...s, computing: true, verification: null }));
    try {
      const rows = await computeChecksums(
        state.files.map((f) => f.path),
        kind,
      );
      if (loads.isCurrent(load)) update((s) => computeAnswered(s, rows, kind));
    } catch (reason) {
      if (loads.isCurrent(load)) setMessage(errorText(reason));
    } finally {
      update((s) => ({ ...s, computing: false }));
    }
  };

  const save = async () => {
    const toSave = rowsToSave(state.computed?.rows ?? []);
    if ('message' in toSave) {
      setMessage(toSave.message);
      return;
    }
    update((s) => ({ ...s, saving: true }));
    try {
      // The kind the rows were computed with, whatever is selected now.
      const path = await saveChecksumFile(checksumDefaultName(state.files), toSave.rows, state.computed!.kind);
      setMessage(savedMessage(path));
    } catch (reason) {
      setMessage(errorText(reason));
    } finally {
      update((s) => ({ ...s, saving: false }));
    }
  };

  const verify = async () => {
    let picked;
    try {
      picked = await pickFiles();
    } catch {
      return;
    }
    const checksumFile = picked[0];
    if (!checksumFile) return;
    const kind = state.kind;
    update((s) => ({ ...s, verifying: true, computed: null }));
    try {
      const outcome = await verifyChecksumFile(checksumFile.path, kind);
      update((s) => verifyAnswered(s, outcome));
    } catch (reason) {
      setMessage(errorText(reason));
    } finally {
      update((s) => ({ ...s, verifying: false }));
    }
  };

  const { files, computed, verification } = state;
  return (
    <section class="sfv-panel" data-panel="sfv">
      <div class="sfv-toolbar">
        <button type="button" class="action-button" onClick={load}>
          Load Files…
        </button>
        <span class="sfv-loaded-count">{loadedCountText(files.length)}</span>
        <div class="action-segmented" role="radiogroup" aria-label="Checksum type">
          {CHECKSUM_KINDS.map(({ value, label }) => (
            <button
              key={value}
              type="button"
              role="radio"
              aria-checked={state.kind === value}
              class={state.kind === value ? 'action-segmented-option selected' : 'action-segmented-option'}
              onClick={() => update((s) => ({ ...s, kind: value }))}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
      <div class="sfv-actions">
        <button
          type="button"
          class="action-button primary"
          disabled={state.computing || files.length === 0}
          onClick={compute}
        >
          {state.computing ? 'Computing…' : 'Compute'}
        </button>
        <button type="button" class="action-button" disabled={state.saving || computed === null} onClick={save}>
          {state.saving ? 'Saving…' : 'Save Checksum File…'}
        </button>
        <button type="button" class="action-button" disabled={state.verifying} onClick={verify}>
          {state.verifying ? 'Verifying…' : 'Verify Checksum File…'}
        </button>
      </div>
      <div class="sfv-results">
        {computed === null && verification === null && (
          <div class="sfv-empty-note">Load files and Compute, or pick an existing checksum file to Verify.</div>
        )}
        {computed?.rows.map((row, i) => (
          <div class="sfv-row" key={`c${i}:${row.path}`}>
            <span class="sfv-row-name" title={row.name}>
              {row.name}
            </span>
            {hasChecksum(row) ? (
              <span class="sfv-row-checksum">{row.checksum}</span>
            ) : (
              <span class="sfv-badge sfv-badge-missing">ERROR</span>
            )}
          </div>
        ))}
        {verification?.results.map((result, i) => {
          const badge = VERIFY_BADGES[result.status] ?? VERIFY_BADGES.missing;
          const mismatch = mismatchText(result);
          return (
            <div class="sfv-row" key={`v${i}:${result.fileName}`}>
              <span class="sfv-row-name" title={result.fileName}>
                {result.fileName}
              </span>
              {mismatch !== null && <span class="sfv-row-checksum sfv-row-checksum-muted">{mismatch}</span>}
              <span class={`sfv-badge ${badge.className}`}>{badge.text}</span>
            </div>
          );
        })}
      </div>
      {state.message !== null && <div class="sfv-status">{state.message}</div>}
    </section>
  );
}
