// SPDX-License-Identifier: GPL-3.0-or-later
// A small stand-in for the back end's local commands, for the Filter and List flows: runs in the
// page (through the harness's `respond`), so it must not refer to anything outside itself.
//  - pick_files answers the n-th list of the JSON text in answers.__picks on the n-th call
//    ([] once the lists run out);
//  - guess_episode reads "S01E02", guess_movie a title before a four-digit year, and
//    guess_release_info 720p/1080p/2160p and x264/x265;
//  - probe_media_files probes every path whose name holds "probe" as 1080p HEVC in Matroska;
//  - render_expression replaces {binding} with its value and fails like the real command.

export function localBackend(cmd, args, state) {
  const ok = (value) => JSON.stringify({ ok: value });
  const err = (text) => JSON.stringify({ err: text });
  const name = args.filename;
  switch (cmd) {
    case 'pick_files': {
      const picks = JSON.parse(state.answers.__picks ?? '[]');
      const n = state.calls.filter((c) => c.cmd === 'pick_files').length - 1;
      return ok(picks[n] ?? []);
    }
    case 'guess_episode': {
      const m = /^(.*?)[. ]?S(\d+)E(\d+)/i.exec(name);
      return ok(m ? { seriesName: m[1].replace(/\./g, ' ').trim(), season: Number(m[2]), episode: Number(m[3]) } : null);
    }
    case 'guess_movie': {
      const m = /^(.+?)[. ](\d{4})\b/.exec(name);
      return ok(m ? { title: m[1].replace(/\./g, ' '), year: Number(m[2]) } : null);
    }
    case 'guess_release_info': {
      const resolution = /\b(720p|1080p|2160p)\b/i.exec(name)?.[1] ?? null;
      const codec = /x26([45])/i.exec(name)?.[1];
      if (!resolution && !codec) return ok(null);
      return ok({ resolution, source: null, videoCodec: codec ? (codec === '4' ? 'H.264' : 'H.265') : null, audioCodec: null, group: null });
    }
    case 'probe_media_files':
      return ok(
        args.paths.map((path) => {
          const probed = path.includes('probe');
          return {
            path,
            probe: {
              fileSize: probed ? '1.5 MB' : '0 B',
              width: probed ? 1920 : null,
              height: probed ? 1080 : null,
              frameRate: probed ? 23.976 : null,
              videoCodec: probed ? 'H.265' : null,
              audioCodec: probed ? 'AAC' : null,
              container: probed ? 'Matroska' : null,
              resolution: probed ? '1080p' : null,
              duration: probed ? '42:00' : null,
            },
          };
        }),
      );
    case 'render_expression': {
      const { expression, bindings } = args;
      if ((expression.match(/\{/g) ?? []).length !== (expression.match(/\}/g) ?? []).length)
        return err(`syntax error in expression \`${expression}\`: unbalanced braces`);
      const text = expression.replace(/\{([^}]*)\}/g, (_, key) => bindings[key] ?? '');
      return text === '' ? err(`expression yields empty value: ${expression}`) : ok(text);
    }
    default:
      return undefined;
  }
}

export const entry = (path) => {
  const base = path.slice(path.lastIndexOf('/') + 1);
  const dot = base.lastIndexOf('.');
  return dot > 0 ? { path, name: base.slice(0, dot), ext: base.slice(dot + 1).toLowerCase() } : { path, name: base, ext: '' };
};

// The answers that make pick_files hand out these lists of paths, one per call.
export const picks = (...lists) => ({ __picks: JSON.stringify(lists.map((paths) => paths.map(entry))) });
