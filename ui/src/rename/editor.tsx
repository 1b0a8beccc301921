// SPDX-License-Identifier: GPL-3.0-or-later
// The naming scheme editor: the TV/Movies toggle, the scheme's text field, the render error, the
// field chips (inserted at the caret) and the hints.

import type { ComponentChildren } from 'preact';
import { useQuietField } from '../use_quiet_field';
import { insertToken, type SchemeKind } from './schemes';

// The page's own address for the script language's reference: the window opens the reference
// installed with the program on the desktop (a page may not link to a local file itself).
export const SCRIPT_REFERENCE_URL = '/docs/script-language.md';
export const SCRIPT_LANGUAGE_NAME = 'Olvane Script';
// A segment that only names bindings whose keys are identifiers, so it renders for every sample.
export const SCRIPT_EXAMPLE = '{n.space_with(".")}.{s00e00.to_lower()}';

type TitlePart = string | { bold: string };

interface ChipGroup {
  shownFor: SchemeKind | 'both';
  title: TitlePart[];
  chips: string[];
}

export const CHIP_GROUPS: ChipGroup[] = [
  { shownFor: 'both', title: ['Always available'], chips: ['{name}', '{ext}'] },
  {
    shownFor: 'tv',
    title: ['TV, after ', { bold: 'Match' }, ' (local, offline)'],
    chips: ['{show name}', '{season number}', '{episode number}'],
  },
  {
    shownFor: 'tv',
    title: ['TV, after ', { bold: 'Fetch Data' }, ' (real TMDB metadata)'],
    chips: ['{episode name}', '{airdate}'],
  },
  {
    shownFor: 'movie',
    title: ['Movies, after ', { bold: 'Match' }, ' or ', { bold: 'Fetch Data' }],
    chips: ['{movie name}', '{year}', '{airdate}'],
  },
  {
    shownFor: 'both',
    title: ['Release tags, after ', { bold: 'Match' }, ' (TV or movies, local, offline)'],
    chips: ['{resolution}', '{source}', '{video codec}', '{audio codec}', '{release group}'],
  },
  {
    shownFor: 'both',
    title: ['Real file probing, after ', { bold: 'Match' }, ' (reads the actual file, local, offline)'],
    chips: ['{width}', '{height}', '{fps}', '{duration}', '{file size}'],
  },
  {
    shownFor: 'both',
    title: ['File hashing, after ', { bold: 'Hash Files' }, ' (reads the whole file - can be slow)'],
    chips: ['{crc32}', '{md5}', '{sha1}'],
  },
  {
    shownFor: 'both',
    title: ['Short names for the same fields'],
    chips: ['{n}', '{s00e00}', '{t}', '{y}', '{vf}', '{vc}', '{ac}', '{group}'],
  },
];

const title = (parts: TitlePart[]) => parts.map((p, i) => (typeof p === 'string' ? p : <b key={i}>{p.bold}</b>));
const Code = ({ children }: { children: ComponentChildren }) => <code>{children}</code>;

export function FormatEditor({
  kind,
  onKind,
  scheme,
  onScheme,
  error,
  withBindings,
  total,
}: {
  kind: SchemeKind;
  onKind: (kind: SchemeKind) => void;
  scheme: string;
  onScheme: (text: string, editedAt?: number) => void;
  error: string | null;
  withBindings: number;
  total: number;
}) {
  // The field keeps the keys to itself until they rest (each edit still replaces the scheme).
  const quiet = useQuietField(scheme, onScheme);
  const input = quiet.ref;

  const insert = (token: string) => {
    const el = input.current;
    const { text, caret } = insertToken(quiet.text(), el?.selectionStart ?? null, el?.selectionEnd ?? null, token);
    quiet.replace(text);
    requestAnimationFrame(() => {
      const field = input.current;
      if (!field) return;
      field.focus();
      field.setSelectionRange(caret, caret);
    });
  };

  // The head (the toggle and the field) stays put above the hints, which scroll on their own: with
  // the field inside the scrolling box, keys typed fast on a busy machine queued up and a click
  // went ahead of them several times as often (bench_typing_window, beside a bare page).
  return (
    <div class="format-editor">
      <div class="format-editor-head">
        <label class="modal-field-label">Naming scheme for</label>
        <div class="action-segmented" role="radiogroup" aria-label="Which kind of item this naming scheme applies to">
          {(
            [
              ['tv', 'TV Shows'],
              ['movie', 'Movies'],
            ] as const
          ).map(([value, label]) => (
            <button
              key={value}
              type="button"
              role="radio"
              aria-checked={kind === value}
              class={kind === value ? 'action-segmented-option selected' : 'action-segmented-option'}
              onClick={() => onKind(value)}
            >
              {label}
            </button>
          ))}
        </div>
        <label for="expression">{kind === 'tv' ? 'TV naming scheme' : 'Movie naming scheme'}</label>
        <input
          id="expression"
          ref={input}
          type="text"
          spellcheck={false}
          autocomplete="off"
          onInput={quiet.onInput}
          onBlur={quiet.onBlur}
        />
        {error !== null && <div class="format-error">{error}</div>}
      </div>
      <div class="format-editor-more">
        <p class="format-hint">
          TV episodes and movies each get their own naming scheme, saved separately — switch the toggle above to edit the
          other one. This field is fully yours to edit — type any combination of literal text and <Code>{'{field}'}</Code>{' '}
          placeholders and the preview updates live against {withBindings} of {total} file{total === 1 ? '' : 's'} (rendered
          by the same naming engine that does the renaming, through the command bridge). Every field below works as a plain{' '}
          <Code>{'{field name}'}</Code>, spaces and all — no coding required — plus the whole thing also accepts real{' '}
          <a href={SCRIPT_REFERENCE_URL} target="_blank" rel="noreferrer noopener">
            {SCRIPT_LANGUAGE_NAME}
          </a>{' '}
          script for anyone who wants it (e.g. <Code>{SCRIPT_EXAMPLE}</Code>). Click any field below to insert it at the
          cursor instead of typing it out.
        </p>
        <div class="format-fields">
          {CHIP_GROUPS.filter((g) => g.shownFor === 'both' || g.shownFor === kind).map((group, i) => (
            <div class="format-fields-group" key={i}>
              <div class="format-fields-group-title">{title(group.title)}</div>
              {group.chips.map((token) => (
                <button
                  key={token}
                  type="button"
                  class="format-field-chip"
                  title={`Insert ${token} at the cursor`}
                  // Keep the caret where it is: the chip must not take the focus before it reads it.
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => insert(token)}
                >
                  {token}
                </button>
              ))}
            </div>
          ))}
        </div>
        <p class="format-hint">
          Match scans filenames locally for season/episode or movie title/year patterns, plus release-tag text like
          resolution, source (BluRay/HDTV/WEB-DL/…), video/audio codec, and release group — none of this needs a network
          call, since it's all parsed straight from the filename itself. Alongside that, Match also probes each file's own
          container header (with its own reader — no outside media tool needed) for its real resolution, frame rate,
          duration, and codecs — a filename tag wins whenever a file has both, but <Code>{'{resolution}'}</Code>,{' '}
          <Code>{'{video codec}'}</Code>, and <Code>{'{audio codec}'}</Code> still fill in from the real file when the
          filename doesn't carry that tag, and <Code>{'{width}'}</Code>/<Code>{'{height}'}</Code>/<Code>{'{fps}'}</Code>/
          <Code>{'{duration}'}</Code>/<Code>{'{file size}'}</Code> are only ever available this way. <b>Hash Files</b>{' '}
          computes real <Code>{'{crc32}'}</Code>/<Code>{'{md5}'}</Code>/<Code>{'{sha1}'}</Code> checksums the same way the
          SFV panel does — deliberately not automatic like the rest of Match, since hashing reads a file's entire contents
          rather than just a small header, so it's its own separate, explicit step. Clicking <b>Match</b> then automatically
          runs Fetch Data right after, for anything it recognized — no separate click needed. Fetch Data itself resolves the
          season/episode or movie guess against real online metadata for the real title, episode title, and air/release
          date. TV episodes can come from TMDB, TVmaze, or OMDb, and movies from TMDB or OMDb — pick each independently
          in <b>Fetch Data Settings</b> (TVmaze is free and needs no credential at all; TMDB and OMDb each need their own
          free API credential set there first). The separate Fetch Data button next to New Names still works on its own
          too, for re-fetching after changing the source or fixing a guessed name by hand. A batch can freely mix TV and
          movie files, even against different sources — each file only fills in the fields that apply to it. The short
          names in the last group (<Code>{'{n}'}</Code>, <Code>{'{s00e00}'}</Code> and the rest) hold the same values as
          the readable names, so use whichever you like, or both in one scheme.
        </p>
        <p class="format-hint">
          Use <Code>/</Code> in the scheme to organize files into subfolders as part of renaming, e.g.{' '}
          <Code>{'{show name}/{episode name}'}</Code> puts each show in its own folder. Missing folders are created
          automatically; nothing outside the file's own folder tree is ever touched.
        </p>
      </div>
    </div>
  );
}
