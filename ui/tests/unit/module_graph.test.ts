// SPDX-License-Identifier: GPL-3.0-or-later
// The page's modules import one another in one direction: the bridge's contract and the command
// list lean on no feature module, and no module reaches itself again through its imports.
import { describe, expect, it } from 'vitest';

const sources = import.meta.glob<string>('../../src/**/*.{ts,tsx}', { query: '?raw', import: 'default', eager: true });

// Module path (from src/, without extension) -> the page modules it imports or re-exports.
function importGraph(files: Record<string, string>): Map<string, string[]> {
  const names = new Map<string, string>();
  for (const path of Object.keys(files)) names.set(path.replace(/^.*?\/src\//, '').replace(/\.tsx?$/, ''), path);
  const graph = new Map<string, string[]>();
  for (const [name, path] of names) {
    const found: string[] = [];
    for (const m of files[path].matchAll(/^(?:import|export)\b[^;]*?\bfrom\s+'(\.[^']*)'/gms)) {
      const parts = name.split('/').slice(0, -1);
      for (const step of m[1].split('/')) {
        if (step === '..') parts.pop();
        else if (step !== '.') parts.push(step);
      }
      const target = parts.join('/');
      if (names.has(target)) found.push(target);
    }
    graph.set(name, found);
  }
  return graph;
}

// Every circle of imports, each as the modules it runs through.
function circles(graph: Map<string, string[]>): string[][] {
  const found: string[][] = [];
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const visit = (name: string) => {
    state.set(name, 'open');
    path.push(name);
    for (const next of graph.get(name) ?? []) {
      if (state.get(next) === 'open') found.push([...path.slice(path.indexOf(next)), next]);
      else if (!state.has(next)) visit(next);
    }
    path.pop();
    state.set(name, 'done');
  };
  for (const name of [...graph.keys()].sort()) if (!state.has(name)) visit(name);
  return found;
}

describe('module graph', () => {
  const graph = importGraph(sources);

  it('reads the page modules and their imports', () => {
    expect(graph.get('bridge')).toEqual(['commands']);
    expect(graph.get('rename/rename_panel')).toContain('rename/dialogs');
  });

  it('has the contract import nothing and the command list only the contract', () => {
    expect(graph.get('contract')).toEqual([]);
    expect(graph.get('commands')).toEqual(['contract']);
  });

  it('has no circle of imports', () => {
    expect(circles(graph).map((c) => c.join(' -> '))).toEqual([]);
  });

  it('finds a circle where there is one', () => {
    const looped = importGraph({
      '/src/a.ts': "import { b } from './b';",
      '/src/b.ts': "import type { C } from './c/c';\nexport { a } from './a';",
      '/src/c/c.ts': "import { x } from 'preact';",
    });
    expect(circles(looped)).toEqual([['a', 'b', 'a']]);
  });
});
