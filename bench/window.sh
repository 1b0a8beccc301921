#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a window benchmark as people use the window: in a private X server with a window manager
# (openbox), which places, decorates and focuses the window and routes the keyboard to it.
#   bench/window.sh build/release/bench/bench_typing_window [benchmark options]
set -euo pipefail
if [ "${1:-}" = "--inside-xvfb" ]; then
  shift
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  trap 'kill $wm 2>/dev/null || true' EXIT
  # openbox owns the screen once it has taken the window-manager selection.
  for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break
    sleep 0.1
  done
  home=$(mktemp -d)
  trap 'kill $wm 2>/dev/null || true; rm -rf "$home"' EXIT
  HOME="$home" XDG_CONFIG_HOME="$home/config" "$@"
  exit
fi
[ -x "${1:-}" ] || { echo "window.sh: give the benchmark program to run (scripts/build.sh release builds it)" >&2; exit 1; }
WEBKIT_DISABLE_COMPOSITING_MODE=1 GSETTINGS_BACKEND=memory \
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" --inside-xvfb "$@"
