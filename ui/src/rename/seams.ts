// What the rename, history, presets and settings dialogs need from the Rename panel they sit in.

import type { Dispatch, StateUpdater } from 'preact/hooks';

// Shows a message on the panel's status line for one action; `clearAfterMs` null keeps it until
// it is replaced. Each action keeps at most one pending clear of its own.
export type ShowStatus = (action: string, text: string, clearAfterMs: number | null) => void;

// A state setter of the panel, as useState gives it.
export type SetState<T> = Dispatch<StateUpdater<T>>;
