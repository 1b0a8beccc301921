// SPDX-License-Identifier: GPL-3.0-or-later
import { afterEach, describe, expect, it } from 'vitest';
import { errorText, goesAsBytes, invoke, LARGE_CALL, unwrapEnvelope } from '../../src/bridge';

type Post = (message: string) => Promise<unknown>;

function installBridge(post: Post | undefined) {
  (globalThis as unknown as { window: unknown }).window = post
    ? { webkit: { messageHandlers: { olvane: { postMessage: post } } } }
    : {};
}

afterEach(() => {
  delete (globalThis as unknown as { window?: unknown }).window;
});

describe('errorText', () => {
  const cases: [string, unknown, string][] = [
    ['a text stays', 'couldn\'t write x: No space', 'couldn\'t write x: No space'],
    ['an Error gives its message', new Error('boom'), 'boom'],
    ['an object with a message', { message: 'nope' }, 'nope'],
    ['anything else as JSON', { code: 3 }, '{"code":3}'],
    ['undefined', undefined, 'undefined'],
  ];
  it.each(cases)('%s', (_name, reason, expected) => {
    expect(errorText(reason)).toBe(expected);
  });
});

describe('unwrapEnvelope', () => {
  it('gives the value of an ok envelope, null for nothing', () => {
    expect(unwrapEnvelope('{"ok":{"a":[1]}}')).toEqual({ a: [1] });
    expect(unwrapEnvelope('{"ok":null}')).toBeNull();
    expect(unwrapEnvelope({ ok: undefined })).toBeNull();
  });
  it('throws the text of an err envelope', () => {
    expect(() => unwrapEnvelope('{"err":"unknown command `x`"}')).toThrow();
    try {
      unwrapEnvelope('{"err":"unknown command `x`"}');
    } catch (e) {
      expect(e).toBe('unknown command `x`');
    }
  });
  it('refuses anything else with a text', () => {
    for (const raw of ['not json', '{"other":1}', 7]) {
      try {
        unwrapEnvelope(raw);
        expect.unreachable();
      } catch (e) {
        expect(e).toBe('the window shell sent an unreadable answer');
      }
    }
  });
});

describe('invoke', () => {
  it('posts the command and its arguments, an empty object by default', async () => {
    const sent: unknown[] = [];
    installBridge(async (m) => {
      sent.push(JSON.parse(m));
      return '{"ok":"ocean"}';
    });
    await expect(invoke('get_theme')).resolves.toBe('ocean');
    await expect(invoke('save_theme', { theme: 'white' })).resolves.toBe('ocean');
    expect(sent).toEqual([
      { cmd: 'get_theme', args: {} },
      { cmd: 'save_theme', args: { theme: 'white' } },
    ]);
  });
  it('rejects with plain texts only', async () => {
    installBridge(async () => '{"err":"Preset slots are the digits 1-9."}');
    await expect(invoke('save_preset', { slot: '0', expression: '{n}' })).rejects.toBe('Preset slots are the digits 1-9.');
    installBridge(async () => {
      throw new Error('the web process went away');
    });
    await expect(invoke('get_theme')).rejects.toBe('the web process went away');
    installBridge(undefined);
    await expect(invoke('get_theme')).rejects.toBe('the command bridge is not available');
  });
  it('takes only the names, keys and value types of the command list', () => {
    // Never run: the type check of the tests (tsc) fails when any marked call compiles.
    const calls = () => {
      // @ts-expect-error a name the list does not have
      void invoke('get_themes');
      // @ts-expect-error a key the list does not have
      void invoke('save_theme', { theme: 'ocean', colour: 'blue' });
      // @ts-expect-error a key of the list missing
      void invoke('save_preset', { slot: '1' });
      // @ts-expect-error a command with arguments needs them
      void invoke('save_theme');
      // @ts-expect-error a value of another type
      void invoke('browse_episodes', { seriesQuery: 'Show', season: '1' });
      // @ts-expect-error a command without arguments takes none
      void invoke('get_theme', { theme: 'ocean' });
      // @ts-expect-error the answer has the list's type
      const answer: Promise<string> = invoke('has_opensubtitles_password');
      return answer;
    };
    expect(calls).toBeTypeOf('function');
  });
});

describe('goesAsBytes', () => {
  const short = '{"cmd":"x","args":{}}';
  const long = 'x'.repeat(LARGE_CALL);
  const cases: [string, string, string, string, boolean][] = [
    ['a short call as a message', 'render_expression', short, 'app://localhost', false],
    ['a long call as bytes', 'save_preset', long, 'app://localhost', true],
    ['a render, however long, as a message: its order tells the newer run', 'render_expression', long, 'app://localhost', false],
    ['a short call whose answer grows with the files', 'pick_folder', short, 'app://localhost', true],
    ['the run of a batch', 'execute_rename', short, 'app://localhost', true],
    ['never outside the window', 'execute_rename', long, 'http://127.0.0.1:4173', false],
  ];
  it.each(cases)('%s', (_name, cmd, text, origin, expected) => {
    expect(goesAsBytes(cmd, text, origin)).toBe(expected);
  });
});
