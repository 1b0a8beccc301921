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

export async function invoke<K extends CommandName>(
  cmd: K,
  ...[args = {}]: {} extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>]
): Promise<CommandAnswer<K>> {
  const bridge = handler();
  if (!bridge) throw 'the command bridge is not available';
  let raw: unknown;
  try {
    // One JSON text crosses into the shell much faster than an object graph.
    raw = await bridge.postMessage(JSON.stringify({ cmd, args }));
  } catch (reason) {
    throw errorText(reason);
  }
  return unwrapEnvelope(raw as Envelope | string) as CommandAnswer<K>;
}
