// SPDX-License-Identifier: GPL-3.0-or-later
// The List panel's lines: one render batch per change of the format, the files or the bindings,
// of which only the newest is ever applied.

import { errorText } from '../bridge';
import { Generation, renderExpression } from '../shared';
import type { Bindings } from './bindings';
import type { FileEntry } from '../contract';

// `run` numbers the batches, so the back end can skip what is left of an older one.
export type RenderFn = (expression: string, bindings: Bindings, run: number) => Promise<string>;

const renderLine: RenderFn = (expression, bindings, run) => renderExpression(expression, bindings, 'list', run);

export interface RenderedBatch {
  lines: Map<string, string>; // by file path
  error: string | null; // the first failure's text in this batch
}

export class LineRenderer {
  private readonly batches = new Generation();

  constructor(private readonly render: RenderFn = renderLine) {}

  // Renders every file's line at once; null when a newer batch started (or the renderer was
  // abandoned) before this one ended.
  async run(files: readonly FileEntry[], bindings: ReadonlyMap<string, Bindings>, format: string): Promise<RenderedBatch | null> {
    const batch = this.batches.next();
    const lines = new Map<string, string>();
    let error: string | null = null;
    await Promise.all(
      files.map(async (file) => {
        const own = bindings.get(file.path);
        let line = '';
        if (own) {
          try {
            const text = await this.render(format, own, batch);
            if (typeof text === 'string') line = text;
          } catch (reason) {
            error ??= errorText(reason);
          }
        }
        lines.set(file.path, line);
      }),
    );
    return this.batches.isCurrent(batch) ? { lines, error } : null;
  }

  // Drops the answers of every batch still running.
  abandon(): void {
    this.batches.next();
  }
}

// The lines shown, copied and exported: one per loaded file, "" for a file without one.
export function listLines(files: readonly FileEntry[], lines: ReadonlyMap<string, string>): string[] {
  return files.map((f) => lines.get(f.path) ?? '');
}

export function renderedCount(lines: readonly string[]): number {
  let count = 0;
  for (const line of lines) if (line.trim() !== '') count += 1;
  return count;
}
