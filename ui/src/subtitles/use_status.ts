// SPDX-License-Identifier: GPL-3.0-or-later
// The Subtitles panel's status line: each message goes 5 s after it was shown, unless another has
// replaced it by then.

import { useEffect, useRef, useState } from 'preact/hooks';
import { MESSAGE_MS } from './subtitles_model';

export function useTimedStatus() {
  const [status, setStatus] = useState<string | null>(null);
  const timers = useRef<number[]>([]);
  useEffect(() => () => timers.current.forEach((t) => window.clearTimeout(t)), []);
  const show = (text: string) => {
    setStatus(text);
    timers.current.push(window.setTimeout(() => setStatus((now) => (now === text ? null : now)), MESSAGE_MS));
  };
  return { status, show };
}
