// SPDX-License-Identifier: GPL-3.0-or-later
// The Filter panel: loads files, scans them locally and lists those that pass the chosen
// extension, kind, resolution, codec, name and season filters.

import { useMemo, useState } from 'preact/hooks';
import {
  chipRows,
  copiedStatus,
  filterRowSubtitle,
  lowerText,
  matchingFiles,
  scanRecord,
  scanStatus,
  selectEverything,
  toggled,
  type Chip,
  type FilterScanRecord,
  type FilterState,
} from './model';
import {
  COPY_FAILED,
  copyToClipboard,
  fileDisplayName,
  loadedCountText,
  pickSomeFiles,
  scanFilesLocally,
  useGeneration,
} from '../shared';
import { rowPlacement, StableRow, VirtualRows } from '../virtual_rows';
import type { FileEntry } from '../contract';

type Selection = Pick<FilterState, 'extensions' | 'kinds' | 'resolutions' | 'videoCodecs'>;

const NOTHING_SELECTED: Selection = {
  extensions: new Set(),
  kinds: new Set(),
  resolutions: new Set(),
  videoCodecs: new Set(),
};

const EMPTY_NOTE =
  'Load files to filter them by extension, kind, name, season, or (when real container probing or a filename tag finds one) resolution and video codec.';

export function FilterPanel() {
  const [files, setFiles] = useState<FileEntry[]>([]);
  const [records, setRecords] = useState<ReadonlyMap<string, FilterScanRecord>>(new Map());
  const [scanning, setScanning] = useState(false);
  const [selection, setSelection] = useState<Selection>(NOTHING_SELECTED);
  const [name, setName] = useState('');
  const [season, setSeason] = useState('');
  const [status, setStatus] = useState<string | null>(null);
  // Scans for files since replaced, or for a panel since left, apply nothing.
  const loads = useGeneration();

  const load = async () => {
    const picked = await pickSomeFiles();
    if (!picked) return;
    const generation = loads.next();
    setFiles(picked);
    setRecords(new Map());
    setName('');
    setSeason('');
    setStatus(null);
    setScanning(true);

    const scan = await scanFilesLocally(picked);
    if (!loads.isCurrent(generation)) return;
    const next = new Map<string, FilterScanRecord>();
    let probed = 0;
    picked.forEach((file, i) => {
      const record = scanRecord(scan.guesses[i], scan.probes.get(file.path));
      if (record.probed) probed += 1;
      next.set(file.path, record);
    });
    setRecords(next);
    setSelection(selectEverything(picked, next));
    setStatus(scanStatus(picked.length, probed));
    setScanning(false);
  };

  const lowerNames = useMemo(() => files.map((f) => lowerText(fileDisplayName(f))), [files]);
  const chips = useMemo(() => chipRows(files, records), [files, records]);
  const matching = useMemo(
    () => matchingFiles(files, records, { ...selection, name, season }, lowerNames),
    [files, records, selection, name, season, lowerNames],
  );

  const toggle = (row: keyof Selection, value: string) => {
    const next = toggled(selection[row], value);
    setSelection({ ...selection, [row]: next });
    // The season field belongs to TV files: it goes, emptied, with the TV chip.
    if (row === 'kinds' && value === 'tv' && !next.has('tv')) setSeason('');
  };

  const copyPaths = async () => {
    if (matching.length === 0) return;
    const count = matching.length;
    const copied = await copyToClipboard(matching.map((f) => f.path).join('\n'));
    setStatus(copied ? copiedStatus(count) : COPY_FAILED);
  };

  const chipRow = (label: string, ariaLabel: string, row: keyof Selection, values: Chip[]) => (
    <div class="filter-criteria-row">
      <span class="filter-criteria-label">{label}</span>
      <div class="filter-chip-row" role="group" aria-label={ariaLabel}>
        {values.map((chip) => (
          <button
            key={chip.value}
            type="button"
            class={selection[row].has(chip.value) ? 'filter-chip selected' : 'filter-chip'}
            data-value={chip.value}
            onClick={() => toggle(row, chip.value)}
          >
            {chip.label}
          </button>
        ))}
      </div>
    </div>
  );

  const loaded = files.length > 0;
  return (
    <section class="filter-panel" data-panel="filter">
      <div class="filter-toolbar">
        <button type="button" class="action-button" onClick={load}>
          Load Files…
        </button>
        <span class="filter-loaded-count">{loadedCountText(files.length)}</span>
      </div>

      {loaded && (
        <div class="filter-criteria">
          {chipRow('Extension', 'Filter by extension', 'extensions', chips.extensions)}
          {chips.kinds.length > 0 && chipRow('Kind', 'Filter by media kind', 'kinds', chips.kinds)}
          {chips.resolutions.length > 0 && chipRow('Resolution', 'Filter by resolution', 'resolutions', chips.resolutions)}
          {chips.videoCodecs.length > 0 && chipRow('Video codec', 'Filter by video codec', 'videoCodecs', chips.videoCodecs)}
          <div class="filter-criteria-row">
            <span class="filter-criteria-label">Filename contains</span>
            <input
              type="text"
              class="modal-text-input filter-name-input"
              placeholder="e.g. director's cut"
              value={name}
              onInput={(e) => setName(e.currentTarget.value)}
            />
          </div>
          {selection.kinds.has('tv') && (
            <div class="filter-criteria-row">
              <span class="filter-criteria-label">Season</span>
              <input
                type="number"
                min={1}
                class="modal-text-input filter-season-input"
                placeholder="any"
                value={season}
                onInput={(e) => setSeason(e.currentTarget.value)}
              />
            </div>
          )}
        </div>
      )}

      <div class="filter-results">
        {!loaded && <p class="filter-empty-note">{EMPTY_NOTE}</p>}
        {loaded && (
          <div class="filter-results-header">
            <span class="filter-match-count">
              {scanning ? 'Scanning…' : `${matching.length} of ${files.length} files match`}
            </span>
            <button type="button" class="action-button" disabled={matching.length === 0} onClick={copyPaths}>
              Copy File Paths
            </button>
          </div>
        )}
        {loaded && !scanning && matching.length === 0 && <p class="filter-empty-note">No files match the current filters.</p>}
        {!scanning && (
          <VirtualRows
            count={matching.length}
            renderRow={(i, { top }) => {
              const file = matching[i];
              return <FilterRow key={file.path} file={file} record={records.get(file.path)!} top={top} />;
            }}
          />
        )}
      </div>

      {status !== null && <p class="filter-status">{status}</p>}
    </section>
  );
}

interface RowProps {
  file: FileEntry;
  record: FilterScanRecord;
  top: number;
}

class FilterRow extends StableRow<RowProps> {
  render({ file, record, top }: RowProps) {
    return (
      <div class="filter-row" style={rowPlacement(top)}>
        <span class="filter-row-name">{fileDisplayName(file)}</span>
        <span class="filter-row-subtitle">{filterRowSubtitle(record)}</span>
      </div>
    );
  }
}
