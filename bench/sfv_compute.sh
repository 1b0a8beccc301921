#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The SFV panel's Compute on 1 GiB of files in the real window beside the back end's own
# compute_checksums of the same files (build/release/bench/bench_sfv_compute), in a private X
# server with a throw-away home. Prints each kind's best times and their ratio (goal: at most 1.1x).
#   OT_BUILD_DIR   the build to measure (default build/release)
#   OT_BENCH_DIR   where the 1 GiB of files is made (default TMPDIR or /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${OT_BUILD_DIR:-build/release}
bench=$build/bench/bench_sfv_compute
[ -x "$bench" ] || { echo "sfv_compute: missing $bench (scripts/build.sh release builds it)" >&2; exit 1; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_CONFIG_HOME="$home/config" WEBKIT_DISABLE_COMPOSITING_MODE=1 GSETTINGS_BACKEND=memory \
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$bench" "$@" 2>/dev/null
