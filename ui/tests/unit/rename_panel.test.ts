// SPDX-License-Identifier: GPL-3.0-or-later
// @vitest-environment happy-dom
// The Rename panel rendered whole and driven as a user would, with a stand-in bridge: its buttons
// open its dialogs, and what a dialog does reaches the panel (the scheme a preset applies is the
// one a later save stores; the rename flow reads the panel's list; messages reach its status line).
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { KEY_REST_MS } from '../../src/quiet_field';
import { NO_HISTORY } from '../../src/rename/history';
import { SCHEME_PAUSE_MS } from '../../src/rename/preview';
import { RenamePanel } from '../../src/rename/rename_panel';
import { NO_REAL_FILES } from '../../src/rename/rename_plan';

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

// The back end as far as this panel asks it at start and in these steps; null for the rest.
const ANSWERS: Record<string, unknown> = {
  list_presets: { '3': '{n} - preset' },
  list_rename_history_batches: [],
  pick_files: [
    { path: '/media/Show.S01E01.mkv', name: 'Show.S01E01', ext: 'mkv' },
    { path: '/media/Show.S01E02.mkv', name: 'Show.S01E02', ext: 'mkv' },
  ],
  get_tv_metadata_source: 'tmdb',
  get_movie_metadata_source: 'tmdb',
};

let calls: Call[] = [];
let root: HTMLElement;

beforeEach(() => {
  calls = [];
  const post = async (message: string) => {
    const call = JSON.parse(message) as Call;
    calls.push(call);
    if (call.cmd === 'render_expression') {
      const bindings = call.args.bindings as Record<string, string>;
      const text = String(call.args.expression).replace(/\{(\w+)\}/g, (_, key: string) => `<${bindings[key] ?? ''}>`);
      return JSON.stringify({ ok: text });
    }
    if (call.cmd === 'execute_rename') {
      const items = call.args.items as { source: string; newName: string }[];
      const outcome = (newName: string) => ({ status: 'renamed', newPath: `/media/${newName}` });
      return JSON.stringify({ ok: items.map((i) => ({ source: i.source, outcome: outcome(i.newName) })) });
    }
    return JSON.stringify({ ok: ANSWERS[call.cmd] ?? null });
  };
  (window as unknown as { webkit: unknown }).webkit = { messageHandlers: { olvane: { postMessage: post } } };
  root = document.createElement('div');
  document.body.appendChild(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
  delete (window as unknown as { webkit?: unknown }).webkit;
});

// Lets the bridge's answers arrive and the panel render what they change.
async function settle() {
  for (let i = 0; i < 5; i++) await act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
}

function button(label: string): HTMLButtonElement {
  const found = [...root.querySelectorAll('button')].find(
    (b) => b.getAttribute('aria-label') === label || b.textContent?.trim() === label,
  );
  if (!found) throw new Error(`no button "${label}"`);
  return found;
}

async function click(label: string) {
  await act(() => button(label).click());
  await settle();
}

const panel = () => root.querySelector('[data-panel="rename"]') as HTMLElement;
const statusText = () => root.querySelector('.status-bar')?.textContent ?? null;

describe('Rename panel', () => {
  it('opens each dialog from its button, one at a time, and closes it again', async () => {
    await act(() => render(h(RenamePanel, null), root));
    await settle();
    expect(panel().dataset.dialog).toBe('');

    await click('History');
    expect(panel().dataset.dialog).toBe('history');
    expect(calls.map((c) => c.cmd)).toContain('list_rename_history_batches');
    expect(root.textContent).toContain(NO_HISTORY);
    await click('Close');
    expect(panel().dataset.dialog).toBe('');

    // The settings dialog's typed text is kept by the panel and saved from there.
    await click('Fetch Data Settings');
    expect(panel().dataset.dialog).toBe('fetchSettings');
    const token = root.querySelector('#tmdb-token') as HTMLInputElement;
    await act(() => {
      token.value = ' the-token ';
      token.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await click('Save');
    expect(calls.filter((c) => c.cmd === 'save_tmdb_token').map((c) => c.args)).toEqual([{ token: 'the-token' }]);
    expect(panel().dataset.dialog).toBe('');
    expect(statusText()).toBe('Fetch Data settings saved.');
  });

  it('applies a preset to the panel, whose scheme a later save stores', async () => {
    await act(() => render(h(RenamePanel, null), root));
    await settle();
    await click('Presets');
    expect(panel().dataset.dialog).toBe('presets');

    await click('{n} - preset');
    expect(statusText()).toBe('Applied preset 3.');
    const saves = () => calls.filter((c) => c.cmd === 'save_preset');
    await act(() => (root.querySelector('[data-slot="5"] .preset-save-button') as HTMLButtonElement).click());
    await settle();
    expect(saves()).toEqual([{ cmd: 'save_preset', args: { slot: '5', expression: '{n} - preset' } }]);
  });

  it('hands its list and previews to the rename flow, whose results come back to the list', async () => {
    await act(() => render(h(RenamePanel, null), root));
    await settle();
    // The samples shown before any file is loaded are no files on disk.
    await click('Rename');
    expect(statusText()).toBe(NO_REAL_FILES);

    await click('Load Files');
    await click('Select Files…');
    const original = () => root.querySelector('.rename-lists')?.textContent ?? '';
    expect(original()).toContain('Show.S01E02.mkv');
    await click('Rename');
    expect(panel().dataset.dialog).toBe('rename');
    await click('Rename 2 Files');
    // Each loaded file goes under the name the panel previewed for it (the stand-in's rendering).
    const renames = calls.filter((c) => c.cmd === 'execute_rename');
    expect(renames.map((c) => c.args)).toEqual([
      {
        items: [
          { source: '/media/Show.S01E01.mkv', newName: '<Show.S01E01>.mkv' },
          { source: '/media/Show.S01E02.mkv', newName: '<Show.S01E02>.mkv' },
        ],
        action: 'move',
        conflict: 'skip',
      },
    ]);
    // The dialog closes, and the list holds the files under their new names.
    expect(panel().dataset.dialog).toBe('');
    expect(original()).toContain('<Show.S01E02>.mkv');
    expect(original()).not.toContain('Show.S01E02.mkv');
  });

  it('keeps typed keys in the scheme field until they rest: no bridge call, nothing else redrawn', async () => {
    await act(() => render(h(RenamePanel, null), root));
    await settle();
    await click('Naming Scheme');
    const field = root.querySelector('#expression') as HTMLInputElement;
    const newNames = () => [...root.querySelectorAll('[data-card="new"] .list-row-text')].map((e) => e.textContent);
    const before = newNames();
    const callsBefore = calls.length;
    const changed: Node[] = [];
    const watch = new MutationObserver((records) => changed.push(...records.map((r) => r.target)));
    watch.observe(panel(), { subtree: true, childList: true, attributes: true, characterData: true });
    field.focus();
    for (const text of ['{', '{n', '{n}', '{n}!']) {
      await act(() => {
        field.value = text;
        field.dispatchEvent(new Event('input', { bubbles: true }));
      });
    }
    await settle();
    watch.disconnect();
    expect(calls.slice(callsBefore)).toEqual([]);
    expect(changed.filter((node) => node !== field)).toEqual([]);
    expect(newNames()).toEqual(before);

    // Once they rest, the scheme is the field's text and the previews follow.
    await act(() => new Promise<void>((resolve) => setTimeout(resolve, KEY_REST_MS + 20)));
    await settle();
    expect(new Set(calls.slice(callsBefore).map((c) => [c.cmd, c.args.expression].join(' ')))).toEqual(
      new Set(['render_expression {n}!']),
    );
    expect(newNames()).toEqual(['<Breaking Bad>!', '<Breaking Bad>!', '<The Office (US)>!', 'No data']);

    // A chip goes in at the caret of the text as typed, even before the keys rested.
    await act(() => {
      field.value = '{n}!?';
      field.dispatchEvent(new Event('input', { bubbles: true }));
      field.setSelectionRange(3, 3);
    });
    await act(() => (root.querySelector('.format-field-chip[title="Insert {ext} at the cursor"]') as HTMLButtonElement).click());
    expect(field.value).toBe('{n}{ext}!?');
    // So soon after the last change, the preview waits for the schemes to rest.
    await act(() => new Promise<void>((resolve) => setTimeout(resolve, SCHEME_PAUSE_MS + 20)));
    await settle();
    expect(calls.filter((c) => c.cmd === 'render_expression').pop()?.args.expression).toBe('{n}{ext}!?');
  });
});
