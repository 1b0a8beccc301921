#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Filter and List panels in the real window (build/release/bench/bench_filter_list), in a
# private X server with a throw-away home: a List format edit over 1,000 and 10,000 files (goal:
# at most 250 ms for 1,000, 10x that for 10,000) and a Filter rule change over 10,000 scanned
# files (goal: at most 50 ms).
#   OT_BUILD_DIR   the build to measure (default build/release)
#   OT_BENCH_DIR   where the files are made (default TMPDIR or /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${OT_BUILD_DIR:-build/release}
bench=$build/bench/bench_filter_list
[ -x "$bench" ] || { echo "filter_list: missing $bench (scripts/build.sh release builds it)" >&2; exit 1; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_CONFIG_HOME="$home/config" WEBKIT_DISABLE_COMPOSITING_MODE=1 GSETTINGS_BACKEND=memory \
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$bench" "$@" 2>/dev/null
