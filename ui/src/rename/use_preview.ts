// SPDX-License-Identifier: GPL-3.0-or-later
// The live preview of the new names: a new run for each change of the list, and for a change of
// a scheme once the typing pauses (the field keeps up with the keys; the preview follows).

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { renderExpression, type Generation } from '../shared';
import type { RenameItem } from './items';
import { PreviewRunner } from './preview';

export interface Preview {
  previews: ReadonlyMap<string, string>;
  error: string | null;
}

export function usePreview(items: readonly RenameItem[], tvScheme: string, movieScheme: string, answers: Generation): Preview {
  const [previews, setPreviews] = useState<ReadonlyMap<string, string>>(() => new Map());
  const [error, setError] = useState<string | null>(null);
  const runner = useMemo(
    () =>
      new PreviewRunner((expression, bindings, run) => renderExpression(expression, bindings, 'preview', run), (outcome) => {
        if (!answers.live) return;
        if ('error' in outcome) {
          setError(outcome.error);
        } else {
          setPreviews(outcome.previews);
          setError(null);
        }
      }),
    [],
  );
  const shownFor = useRef<readonly RenameItem[] | null>(null);
  // A changed scheme makes the run under way stale as soon as the panel renders it, before the
  // work that waited for the keys goes on (the field hands its text over, then lets the work go).
  const seenSchemes = useRef(false);
  useLayoutEffect(() => {
    if (seenSchemes.current) runner.supersede();
    seenSchemes.current = true;
  }, [tvScheme, movieScheme]);
  useEffect(() => {
    if (shownFor.current === items) {
      runner.startAfterPause(items, tvScheme, movieScheme);
    } else {
      shownFor.current = items;
      runner.start(items, tvScheme, movieScheme);
    }
  }, [items, tvScheme, movieScheme]);
  useEffect(() => () => runner.stop(), []);
  return { previews, error };
}
