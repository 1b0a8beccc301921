#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The page tests: Vitest for the page's pure logic, Playwright (Debian's Chromium) against the
# built page with a stand-in bridge, and the real program in a private X server: its window,
# the embedded page rendering with a stored theme read through the real bridge, and a clean exit
# when the window is closed.
#   OT_BUILD_DIR   the program build to check (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${OT_BUILD_DIR:-build/release}

if [ "${1:-}" = "--inside-xvfb" ]; then
  # Runs inside xvfb-run: start the program as a user with a stored theme, look at it, close it.
  probe=$build/shell/ot_x11_probe
  program=$build/olvane-tamberk
  shots=$build/screenshots
  mkdir -p "$shots"
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  mkdir -p "$home/config/did.ezeruzureraza.roz"
  printf '{\n  "theme": "ocean"\n}' >"$home/config/did.ezeruzureraza.roz/settings.json"
  passed=0 failed=0
  check() {  # check <description> <command...>
    local what=$1; shift
    if "$@"; then passed=$((passed + 1)); echo "ok: $what"; else failed=$((failed + 1)); echo "FAILED: $what"; fi
  }
  HOME=$home XDG_CONFIG_HOME=$home/config "$program" &
  pid=$!
  geometry=$("$probe" window "Olvane Tamberk" 20000 || true)
  check "the window appears titled \"Olvane Tamberk\" at 1100 x 720, no smaller than 720 x 480" \
    test "$geometry" = "1100 720 720 480"
  # The selected tab's accent bar in the ocean theme's cyan: the page came from the embedded files,
  # ran its start-up call through the real bridge and dispatcher, and applied the stored theme.
  check "the embedded page renders with the stored theme" \
    "$probe" colour 5aa9ff 20000
  # The desktop finds the menu entry, and its icon, for a window by this name.
  wm_class=$(sed -n 's/^StartupWMClass=//p' packaging/did.ezeruzureraza.roz.desktop)
  check "the window's WM class, both halves, is the desktop entry's StartupWMClass \"$wm_class\"" \
    test "$("$probe" class "Olvane Tamberk" || true)" = "$wm_class $wm_class"
  check "a screenshot of the window is kept in $shots" \
    "$probe" screenshot "Olvane Tamberk" "$shots/program.png"
  "$probe" close "Olvane Tamberk" || true
  status=0
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then kill "$pid"; fi
  wait "$pid" || status=$?
  check "closing the window ends the program with status 0 (got $status)" test "$status" -eq 0
  check "closing wrote nothing to the configuration directory" \
    test "$(find "$home/config" -type f | wc -l)" -eq 1
  echo "program: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
fi

scripts/build-page.sh
status=0
echo "== page: unit tests (Vitest)"
(cd ui && npx --no-install vitest run) || status=1
echo "== page: built page in Chromium (Playwright)"
(cd ui && OT_PAGE_SCREENSHOTS="$root/$build/page-screenshots" node --test tests/e2e/) || status=1
echo "== page: the real program under Xvfb"
if [ -x "$build/olvane-tamberk" ] && [ -x "$build/shell/ot_x11_probe" ]; then
  # Without a display the shell cannot start: one message, status 101, no window.
  home=$(mktemp -d)
  set +e
  message=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home" "$build/olvane-tamberk" 2>&1 >/dev/null)
  code=$?
  set -e
  rm -rf "$home"
  if [ "$code" -eq 101 ] && grep -q "^error while running Olvane Tamberk: " <<<"$message"; then
    echo "ok: without a display the program stops with status 101 and says why"
  else
    echo "FAILED: without a display: status $code, message: $message"; status=1
  fi
  # What WebKit needs to run headless here belongs to the test command, not to the program.
  WEBKIT_DISABLE_COMPOSITING_MODE=1 GSETTINGS_BACKEND=memory \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" --inside-xvfb || status=1
else
  echo "no program build in $build"; status=1
fi
exit $status
