// SPDX-License-Identifier: GPL-3.0-or-later
// The List panel: one line per loaded file, rendered from a naming template with the bindings the
// file's name and header give; copied or exported as a text list.

import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../bridge';
import { baseBindings, DEFAULT_FORMAT, fileBindings, scanStatus, type Bindings } from './bindings';
import { LineRenderer, listLines, renderedCount } from './renderer';
import {
  COPY_FAILED,
  copyToClipboard,
  counted,
  exportTextList,
  fileDisplayName,
  loadedCountText,
  pickSomeFiles,
  scanFilesLocally,
  useGeneration,
} from '../shared';
import { rowPlacement, StableRow, VirtualRows } from '../virtual_rows';
import type { FileEntry } from '../contract';

const HINT =
  "Same { } syntax as the naming scheme. {name}/{ext} always work; {show name}/{season number}/{episode number}, {movie name}/{year}, and release tags fill in once a file is recognized - local matching only, no Fetch Data step. Files also get real container probing the same as the Rename panel's Match step: {width}/{height}/{fps}/{duration}/{file size} come straight from the file's own header, and a probed {resolution}/{video codec}/{audio codec} fills in whenever the filename itself didn't already carry that tag.";

// Each braced item of the hint as code, the text between as it is.
const HINT_PARTS = HINT.split(/(\{[^}]*\})/).map((part, i) => (i % 2 === 1 ? <code>{part}</code> : part));

export function ListPanel() {
  const [files, setFiles] = useState<FileEntry[]>([]);
  const [bindings, setBindings] = useState<ReadonlyMap<string, Bindings>>(new Map());
  const [scanning, setScanning] = useState(false);
  const [format, setFormat] = useState(DEFAULT_FORMAT);
  const [lines, setLines] = useState<ReadonlyMap<string, string>>(new Map());
  const [renderError, setRenderError] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  // Scans for files since replaced, or for a panel since left, apply nothing; the renderer does
  // the same for its batches.
  const loads = useGeneration();
  const renderer = useRef(new LineRenderer()).current;
  useEffect(() => () => renderer.abandon(), []);

  // Every change of the format, the files or the bindings starts a new batch at once.
  useEffect(() => {
    renderer.run(files, bindings, format).then((batch) => {
      if (!batch) return;
      setLines(batch.lines);
      setRenderError(batch.error);
    });
  }, [files, bindings, format]);

  const load = async () => {
    const picked = await pickSomeFiles();
    if (!picked) return;
    const generation = loads.next();
    setFiles(picked);
    setBindings(new Map(picked.map((f) => [f.path, baseBindings(f)])));
    setStatus(null);
    setScanning(true);

    const scan = await scanFilesLocally(picked);
    if (!loads.isCurrent(generation)) return;
    const next = new Map<string, Bindings>();
    let matched = 0;
    let probed = 0;
    picked.forEach((file, i) => {
      const probe = scan.probes.get(file.path);
      const own = fileBindings(file, scan.guesses[i], probe);
      if (own['n']) matched += 1;
      if (probe?.container) probed += 1;
      next.set(file.path, own);
    });
    setBindings(next);
    setStatus(scanStatus(picked.length, matched, probed));
    setScanning(false);
  };

  const shown = listLines(files, lines);

  const copyList = async () => {
    const count = files.length;
    const copied = await copyToClipboard(shown.join('\n'));
    setStatus(copied ? `Copied ${counted(count, 'line')} to the clipboard.` : COPY_FAILED);
  };

  const exportList = async () => {
    if (exporting) return;
    setExporting(true);
    try {
      const path = await exportTextList('list', shown.join('\n'));
      setStatus(path == null ? 'Export cancelled.' : `Saved to ${path}`);
    } catch (reason) {
      setStatus(errorText(reason));
    } finally {
      setExporting(false);
    }
  };

  const loaded = files.length > 0;
  return (
    <section class="list-panel" data-panel="list">
      <div class="list-toolbar">
        <button type="button" class="action-button" onClick={load}>
          Load Files…
        </button>
        <span class="list-loaded-count">{loadedCountText(files.length)}</span>
      </div>

      <div class="list-format">
        <label class="list-format-label" for="list-format-input">
          Format
        </label>
        <input
          id="list-format-input"
          type="text"
          class="modal-text-input list-format-input"
          spellcheck={false}
          value={format}
          onInput={(e) => setFormat(e.currentTarget.value)}
        />
      </div>
      <p class="list-format-hint">{HINT_PARTS}</p>

      <div class="list-results">
        {!loaded && <p class="list-empty-note">Load files to build a formatted list from them.</p>}
        {loaded && (
          <div class="list-results-header">
            <span class="list-match-count">
              {scanning ? 'Scanning…' : `${renderedCount(shown)} of ${files.length} lines rendered`}
            </span>
            <div class="list-results-actions">
              <button type="button" class="action-button" onClick={copyList}>
                Copy List
              </button>
              <button type="button" class="action-button" disabled={exporting} onClick={exportList}>
                {exporting ? 'Exporting…' : 'Export to File…'}
              </button>
            </div>
          </div>
        )}
        {renderError !== null && <p class="list-error">{renderError}</p>}
        <VirtualRows
          count={files.length}
          renderRow={(i, { top }) => <ListRow key={files[i].path} file={files[i]} line={shown[i]} top={top} />}
        />
      </div>

      {status !== null && <p class="list-status">{status}</p>}
    </section>
  );
}

interface RowProps {
  file: FileEntry;
  line: string;
  top: number;
}

class ListRow extends StableRow<RowProps> {
  render({ file, line, top }: RowProps) {
    return (
      <div class="list-row" style={rowPlacement(top)}>
        <span class="list-row-line">{line === '' ? <span class="list-row-empty">(empty)</span> : line}</span>
        <span class="list-row-name">{fileDisplayName(file)}</span>
      </div>
    );
  }
}
