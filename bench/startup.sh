#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Start-up to the page's first rendered frame, beside WebKit's own MiniBrowser loading the same
# built page from disk, and the round trip of a synchronous command through the real bridge.
# Runs the Release build in a private X server. The first frame is the first moment the
# selected tab's accent bar (#52c7db) is on screen; each program gets one unmeasured warm-up run
# (disk cache), then one measured run.
#   OT_BUILD_DIR   the build to measure (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${OT_BUILD_DIR:-build/release}
minibrowser=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser

if [ "${1:-}" = "--inside-xvfb" ]; then
  probe=$build/shell/ot_x11_probe
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  ours=(env HOME="$home" XDG_CONFIG_HOME="$home/config" "$build/olvane-tamberk")
  peer=("$minibrowser" --allow-file-access-from-file-urls=true "file://$PWD/ui/dist/index.html")
  "$probe" first-frame 52c7db 30000 -- "${ours[@]}" >/dev/null
  "$probe" first-frame 52c7db 30000 -- "${peer[@]}" >/dev/null
  t_ours=$("$probe" first-frame 52c7db 30000 -- "${ours[@]}")
  t_peer=$("$probe" first-frame 52c7db 30000 -- "${peer[@]}")
  echo "first frame: olvane-tamberk ${t_ours} ms, MiniBrowser ${t_peer} ms"
  awk -v a="$t_ours" -v b="$t_peer" 'BEGIN { printf "ratio: %.2fx (goal: at most 1.2x)\n", a / b }'
  echo "round trip of a synchronous command through the real bridge (goal: under 1 ms):"
  HOME="$home" XDG_CONFIG_HOME="$home/config" "$build/bench/bench_bridge" 2>/dev/null | grep -E "^BM_|^-|^Benchmark"
  exit
fi

for f in "$build/olvane-tamberk" "$build/shell/ot_x11_probe" "$build/bench/bench_bridge" "$minibrowser" ui/dist/index.html; do
  [ -e "$f" ] || { echo "startup: missing $f (scripts/build.sh release builds it)" >&2; exit 1; }
done
WEBKIT_DISABLE_COMPOSITING_MODE=1 GSETTINGS_BACKEND=memory \
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" --inside-xvfb
