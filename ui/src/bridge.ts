// SPDX-License-Identifier: GPL-3.0-or-later
// The command bridge: every call to the back end goes through `invoke`. The window shell answers
// each call with one envelope, {"ok": value} or {"err": text}; a failure always reaches the
// caller as a plain text. The names, arguments and answers are those of `COMMANDS`.

import type { CommandAnswer, CommandArgs, CommandName } from './commands';

type Envelope = { ok: unknown } | { err: string };

interface BridgeHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, BridgeHandler | undefined> };
  }
}

const HANDLER = 'olvane';

// Calls and answers that run to megabytes cross as bytes instead: the call's text is posted to
// this address of the page's own, and the envelope comes back as the response's body. A script
// message carries its text through string conversions on both sides that cost about 40 ms a
// megabyte; a request costs a little more than a message when both are small.
const BYTES_ADDRESS = 'app://localhost/bridge';
// A call text at least this long goes as bytes, whatever its command.
export const LARGE_CALL = 32 * 1024;
// Commands whose answers grow with the number of files, however short the call.
const ANSWERS_GROW: ReadonlySet<string> = new Set<CommandName>([
  'pick_files',
  'pick_folder',
  'expand_dropped_paths',
  'probe_media_files',
  'execute_rename',
  'undo_rename_batch',
  'list_rename_history',
  'list_rename_history_entries',
  'compute_naming_hashes',
  'compute_checksums',
  'fetch_metadata',
  'fetch_movie_metadata',
]);

// Commands whose calls come in runs: the back end tells a newer run by the order in which the calls
// arrive. Messages arrive in the order they were posted, a request and a message need not, so these
// always go as messages. A back-end test compares this one-line set with the kinds of the
// dispatcher's command table.
const IN_RUNS: ReadonlySet<string> = new Set<CommandName>(['render_expression']);

// Whether a call travels as bytes; only the window's own page has that address.
export function goesAsBytes(cmd: string, text: string, origin: string): boolean {
  return origin === 'app://localhost' && !IN_RUNS.has(cmd) && (text.length >= LARGE_CALL || ANSWERS_GROW.has(cmd));
}

// Any rejection reason as the text to show: a text stays as it is.
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === 'object' && 'message' in reason) {
    const message = (reason as { message: unknown }).message;
    if (typeof message === 'string') return message;
  }
  try {
    const json = JSON.stringify(reason);
    if (typeof json === 'string') return json;
  } catch {
    // fall through
  }
  return String(reason);
}

// The envelope's value, or its error as a thrown text.
export function unwrapEnvelope(raw: unknown): unknown {
  let envelope: unknown = raw;
  if (typeof raw === 'string') {
    try {
      envelope = JSON.parse(raw);
    } catch {
      throw 'the window shell sent an unreadable answer';
    }
  }
  if (envelope && typeof envelope === 'object') {
    if ('err' in envelope) throw errorText((envelope as { err: unknown }).err);
    if ('ok' in envelope) {
      const value = (envelope as { ok: unknown }).ok;
      return value === undefined ? null : value;
    }
  }
  throw 'the window shell sent an unreadable answer';
}

function handler(): BridgeHandler | undefined {
  return typeof window === 'undefined' ? undefined : window.webkit?.messageHandlers?.[HANDLER];
}

async function postBytes(text: string): Promise<unknown> {
  const response = await fetch(BYTES_ADDRESS, { method: 'POST', body: text });
  try {
    return await response.json();
  } catch {
    throw 'the window shell sent an unreadable answer';
  }
}

export async function invoke<K extends CommandName>(
  cmd: K,
  ...[args = {}]: {} extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>]
): Promise<CommandAnswer<K>> {
  const bridge = handler();
  if (!bridge) throw 'the command bridge is not available';
  // One JSON text crosses into the shell much faster than an object graph.
  const text = JSON.stringify({ cmd, args });
  let raw: unknown;
  try {
    raw = goesAsBytes(cmd, text, globalThis.location?.origin ?? '') ? await postBytes(text) : await bridge.postMessage(text);
  } catch (reason) {
    throw errorText(reason);
  }
  return unwrapEnvelope(raw as Envelope | string) as CommandAnswer<K>;
}
