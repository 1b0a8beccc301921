#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from a release build and looks inside it as dpkg and the desktop
# would: its control fields, its exact file list, the menu entry and the icons it names.
#   OT_BUILD_DIR   the release build to package (default build/release)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${OT_BUILD_DIR:-build/release}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/olvane-tamberk_${version}_amd64.deb
rm -f "$deb"
if ! (cd "$build" && cpack -G DEB) >"$build/cpack.log" 2>&1; then
  cat "$build/cpack.log"; echo "FAILED: cpack -G DEB"; exit 1
fi

passed=0 failed=0
check() {  # check <description> <command...>
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $what"; else failed=$((failed + 1)); echo "FAILED: $what"; fi
}
field() { dpkg-deb -f "$deb" "$1"; }
# Depends is a list of "name (version)" items; true when one of them is exactly the package.
depends_on() { field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$1"; }

[ -f "$deb" ] || { echo "FAILED: cpack wrote no $deb"; exit 1; }
check "the package is olvane-tamberk $version for amd64" \
  test "$(field Package) $(field Version) $(field Architecture)" = "olvane-tamberk $version amd64"
# libcurl is opened at run time, so no tool finds it: it must be named. The others come from
# what the executable and the window module link.
for dependency in libcurl4 libc6 libstdc++6 libicu72 libssl3 libgtk-3-0 libwebkit2gtk-4.1-0; do
  check "it depends on $dependency" depends_on "$dependency"
done

expected_files=(
  ./usr/bin/olvane-tamberk
  ./usr/lib/olvane-tamberk/olvane-tamberk-window.so
  ./usr/share/applications/did.ezeruzureraza.roz.desktop
  ./usr/share/doc/olvane-tamberk/script-language.md
  ./usr/share/icons/hicolor/128x128/apps/did.ezeruzureraza.roz.png
  ./usr/share/icons/hicolor/256x256/apps/did.ezeruzureraza.roz.png
  ./usr/share/icons/hicolor/32x32/apps/did.ezeruzureraza.roz.png
)
listing=$(dpkg-deb -c "$deb")
check "it holds exactly the program, its module, the reference, the menu entry and three icons" \
  test "$(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | sort)" = "$(printf '%s\n' "${expected_files[@]}" | sort)"
# The program loads its window module only from a folder and file no other user can change.
check "everything in it belongs to root, none is writable by others, only the executable runs" \
  test "$(awk '$1 !~ /^d/ {print $1, $2, $6}' <<<"$listing" | grep -v '^-rw-r--r-- root/root ' |
          grep -v '^-rwxr-xr-x root/root ./usr/bin/olvane-tamberk$' || true)" = ""

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
entry=$root/usr/share/applications/did.ezeruzureraza.roz.desktop
key() { sed -n "s/^$1=//p" "$entry"; }
check "desktop-file-validate accepts the menu entry" desktop-file-validate "$entry"
check "the entry starts the packaged executable with no file arguments" \
  test "$(key Exec)" = olvane-tamberk -a -x "$root/usr/bin/$(key Exec)"
check "the entry is the window mode's: Name, Terminal, Categories" \
  test "$(key Name)|$(key Terminal)|$(key Categories)" = "Olvane Tamberk|false|AudioVideo;Utility;"
for size in 32 128 256; do
  check "the entry's icon is in the package at ${size} x ${size}" \
    grep -q "PNG image data, $size x $size, 8-bit/color RGBA" \
      <(file "$root/usr/share/icons/hicolor/${size}x${size}/apps/$(key Icon).png")
done
check "the packaged executable runs and prints its usage" \
  grep -q -- "-rename" <("$root/usr/bin/olvane-tamberk" -h 2>&1)

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
