#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the two Debian packages from a release build and looks at them as a distribution would:
# control fields, exact file lists, lintian, the man page against the usage text, the menu entry
# and the metainfo, the copyright file against the licence, hardening, the debug packages, and a
# command-line-only install without the window's package.
#   OT_BUILD_DIR   the release build to package (default build/release)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${OT_BUILD_DIR:-build/release}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")-1
cli=$build/olvane-tamberk_${version}_amd64.deb
gtk=$build/olvane-tamberk-gtk_${version}_amd64.deb
rm -f "$build"/olvane-tamberk*_amd64.deb "$build"/olvane-tamberk*_amd64.ddeb
if ! (cd "$build" && cpack -G DEB) >"$build/cpack.log" 2>&1; then
  cat "$build/cpack.log"; echo "FAILED: cpack -G DEB"; exit 1
fi
for deb in "$cli" "$gtk"; do [ -f "$deb" ] || { echo "FAILED: cpack wrote no $deb"; exit 1; }; done

passed=0 failed=0
check() {  # check <description> <command...>
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $what"; else failed=$((failed + 1)); echo "FAILED: $what"; fi
}
field() { dpkg-deb -f "$1" "$2"; }
# A relation field is a list of "name (version)" items; true when one of them is the package.
names_in() { field "$1" "$2" | tr ',' '\n' | sed 's/^ *//; s/ .*//'; }
relates() { names_in "$1" "$2" | grep -qx "$3"; }
relates_exactly() { field "$1" "$2" | tr ',' '\n' | sed 's/^ *//' | grep -qxF "$3"; }
files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sort; }
same_lines() { test "$1" = "$(printf '%s\n' "${@:2}" | sort)"; }

check "the packages are olvane-tamberk and olvane-tamberk-gtk $version for amd64" \
  test "$(field "$cli" Package) $(field "$gtk" Package) $(field "$cli" Version) $(field "$gtk" Version) $(field "$cli" Architecture)" \
    = "olvane-tamberk olvane-tamberk-gtk $version $version amd64"
# libcurl is opened at run time, so no tool finds it: it must be named. The others come from
# what the executable and the window module link.
for dependency in libcurl4 libc6 libstdc++6 libicu72; do
  check "olvane-tamberk depends on $dependency" relates "$cli" Depends "$dependency"
done
check "olvane-tamberk depends on nothing of GTK or WebKit" \
  test "$(names_in "$cli" Depends | grep -E '^lib(gtk|gdk|webkit|javascriptcore|soup)' || true)" = ""
check "olvane-tamberk recommends olvane-tamberk-gtk, so a default install brings the window" \
  relates "$cli" Recommends olvane-tamberk-gtk
check "olvane-tamberk-gtk depends on this very olvane-tamberk" \
  relates_exactly "$gtk" Depends "olvane-tamberk (= $version)"
for dependency in libssl3 libgtk-3-0 libwebkit2gtk-4.1-0; do
  check "olvane-tamberk-gtk depends on $dependency" relates "$gtk" Depends "$dependency"
done

check "olvane-tamberk holds the executable, its reference, man page, copyright, changelog, overrides" \
  same_lines "$(files_of "$cli")" \
    ./usr/bin/olvane-tamberk \
    ./usr/share/doc/olvane-tamberk/changelog.Debian.gz \
    ./usr/share/doc/olvane-tamberk/copyright \
    ./usr/share/doc/olvane-tamberk/script-language.md \
    ./usr/share/lintian/overrides/olvane-tamberk \
    ./usr/share/man/man1/olvane-tamberk.1.gz
check "olvane-tamberk-gtk holds the module, the menu entry, three icons, the metainfo and its papers" \
  same_lines "$(files_of "$gtk")" \
    ./usr/lib/olvane-tamberk/olvane-tamberk-window.so \
    ./usr/share/applications/did.ezeruzureraza.roz.desktop \
    ./usr/share/doc/olvane-tamberk-gtk/changelog.Debian.gz \
    ./usr/share/doc/olvane-tamberk-gtk/copyright \
    ./usr/share/icons/hicolor/128x128/apps/did.ezeruzureraza.roz.png \
    ./usr/share/icons/hicolor/256x256/apps/did.ezeruzureraza.roz.png \
    ./usr/share/icons/hicolor/32x32/apps/did.ezeruzureraza.roz.png \
    ./usr/share/lintian/overrides/olvane-tamberk-gtk \
    ./usr/share/metainfo/did.ezeruzureraza.roz.metainfo.xml
# The program loads its window module only from a folder and file no other user can change.
for deb in "$cli" "$gtk"; do
  check "everything in $(basename "$deb") belongs to root, none is writable by others, only the executable runs" \
    test "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | grep -v '^-rw-r--r-- root/root ' |
            grep -v '^-rwxr-xr-x root/root ./usr/bin/olvane-tamberk$' || true)" = ""
  check "$(basename "$deb") has no maintainer scripts (no ldconfig for the private module)" \
    test "$(dpkg-deb -I "$deb" | grep -E '^ +[0-9]+ bytes, +[0-9]+ lines +\*? *(pre|post)(inst|rm)' || true)" = ""
done
check "lintian reports no error and no warning" \
  lintian --fail-on error,warning "$cli" "$gtk"

# An override is a promise that the tag is wrong here: each comes after a line saying why.
for package in olvane-tamberk olvane-tamberk-gtk; do
  check "each lintian override of $package has its one-line reason" \
    test "$(awk '/^#/ {why = 1; next} NF {if (!why) print; why = 0}' "packaging/lintian/$package")" = ""
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$cli" "$root/cli"
dpkg-deb -x "$cli" "$root/both"
dpkg-deb -x "$gtk" "$root/both"

# Debug information: the binaries are stripped and point at their debug files by build id, which
# the -dbgsym packages hold.
debug_files=$(for ddeb in "$build"/olvane-tamberk*-dbgsym_*.ddeb; do dpkg-deb -c "$ddeb"; done)
for binary in usr/bin/olvane-tamberk usr/lib/olvane-tamberk/olvane-tamberk-window.so; do
  id=$(readelf -n "$root/both/$binary" | sed -n 's/.*Build ID: //p')
  check "$binary is stripped" grep -q ", stripped$" <(file "$root/both/$binary")
  check "$binary names its debug file" grep -q "\.gnu_debuglink" <(readelf -S "$root/both/$binary")
  check "a -dbgsym package holds the debug information of $binary" \
    grep -q "/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" <<<"$debug_files"
  # hardening-check's "yes" lines: FORTIFY functions used and all relocations bound at start.
  report=$(hardening-check "$root/both/$binary" || true)
  check "$binary is built with FORTIFY_SOURCE and binds now" \
    test "$(grep -cE '^ (Fortify Source functions|Immediate binding|Read-only relocations|Stack protected): yes' <<<"$report")" = 4
done

# The man page: rendered without warnings, and its options are the usage text's, values included.
page=$root/cli/usr/share/man/man1/olvane-tamberk.1.gz
usage=$("$root/cli/usr/bin/olvane-tamberk" -h)
check "man renders the page without warnings" \
  test "$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)" = ""
# An option of the usage text is a line of its Options block starting "  -", up to two blanks;
# one of the man page a line of its OPTIONS section indented by seven blanks and starting "-".
usage_options=$(sed -n '/^Options:/,/^$/p' <<<"$usage" | sed -n 's/^  \(-[^ ].*\)$/\1/p' |
                sed 's/   *.*//' | sort)
man_options=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l "$page" 2>/dev/null | col -bx |
              sed -n '/^OPTIONS/,/^[A-Z]/p' | sed -n 's/^       \(-.*\)$/\1/p' | sort)
check "the man page names every option of the usage text with its values, and no other" \
  test "$man_options" = "$usage_options" -a -n "$usage_options"
for section in SYNOPSIS OPTIONS "CONFLICT POLICIES" "EXIT STATUS" FILES ENVIRONMENT EXAMPLES; do
  check "the man page has its $section section" \
    grep -qx "$section" <(LC_ALL=C.UTF-8 man -E UTF-8 -l "$page" 2>/dev/null | col -bx)
done

# The licence: the repository's text is the GPL version 3, the copyright file gives the whole
# work GPL-3.0-or-later as every source file's SPDX line does, and names the licence of each
# npm package that the page bundles.
copyright=$root/cli/usr/share/doc/olvane-tamberk/copyright
check "both packages carry the same copyright file" \
  cmp -s "$copyright" "$root/both/usr/share/doc/olvane-tamberk-gtk/copyright"
check "LICENSE is the text of the GNU GPL version 3" cmp -s LICENSE /usr/share/common-licenses/GPL-3
stanza_license() {  # the License of the Files stanza whose pattern list is exactly $2
  awk -v files="$2" '/^Files:/ {hit = ($0 == "Files: " files)} hit && /^License:/ {print $2; exit}' "$1"
}
check "the copyright file is machine-readable and gives the whole work GPL-3.0-or-later" \
  test "$(head -1 "$copyright")|$(stanza_license "$copyright" '*')" \
    = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/|GPL-3.0-or-later"
check "its GPL-3.0-or-later text points at the GPL version 3" \
  grep -q "/usr/share/common-licenses/GPL-3\.$" "$copyright"
spdx=$(git grep -h -E '^(// |# |\.\\" |<!-- )SPDX-License-Identifier: ' -- . |
       sed -E 's/.*SPDX-License-Identifier: ([^ ]*).*/\1/' | sort -u)
check "every SPDX line says GPL-3.0-or-later" test "$spdx" = GPL-3.0-or-later
# Debian calls the MIT licence Expat.
while read -r package license; do
  [ "$license" = MIT ] && license=Expat
  check "the copyright file gives the bundled npm package ${package#node_modules/} as $license" \
    test "$(stanza_license "$copyright" "ui/$package/*")" = "$license"
done < <(node -e 'const l = require("./ui/package-lock.json");
  for (const [k, v] of Object.entries(l.packages)) if (k && !v.dev) console.log(k, v.license);')
if cat ui/dist/assets/*.js | grep -q "vite:preloadError"; then
  check "the copyright file gives Vite, whose preload helper is in the page, as Expat" \
    test "$(stanza_license "$copyright" "ui/node_modules/vite/*")" = Expat
fi

# The window's files.
entry=$root/both/usr/share/applications/did.ezeruzureraza.roz.desktop
key() { sed -n "s/^$1=//p" "$entry"; }
check "desktop-file-validate accepts the menu entry" desktop-file-validate "$entry"
check "the entry starts the packaged executable with no file arguments" \
  test "$(key Exec)" = olvane-tamberk -a -x "$root/both/usr/bin/$(key Exec)"
check "the entry is the window mode's: Name, Terminal, Categories" \
  test "$(key Name)|$(key Terminal)|$(key Categories)" = "Olvane Tamberk|false|AudioVideo;Utility;"
check "the entry has a Comment, a GenericName and Keywords for the menus' search" \
  test -n "$(key Comment)" -a -n "$(key GenericName)" -a -n "$(key Keywords)"
for size in 32 128 256; do
  check "the entry's icon is in the package at ${size} x ${size}" \
    grep -q "PNG image data, $size x $size, 8-bit/color RGBA" \
      <(file "$root/both/usr/share/icons/hicolor/${size}x${size}/apps/$(key Icon).png")
done
metainfo=$root/both/usr/share/metainfo/did.ezeruzureraza.roz.metainfo.xml
check "appstreamcli validates the metainfo" appstreamcli validate --no-net "$metainfo"
check "the metainfo is the entry's component, under the project's licence" \
  test "$(grep -o '<launchable type="desktop-id">[^<]*<' "$metainfo")|$(grep -o '<project_license>[^<]*<' "$metainfo")" \
    = '<launchable type="desktop-id">did.ezeruzureraza.roz.desktop<|<project_license>GPL-3.0-or-later<'

# Without the window's package (apt-get install --no-install-recommends olvane-tamberk).
check "the packaged executable runs and prints its usage" grep -q -- "-rename" <<<"$usage"
window=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/cli/usr/bin/olvane-tamberk" 2>&1 >/dev/null) && status=0 || status=$?
check "without olvane-tamberk-gtk the window says in one line which package to install, status 1" \
  test "$status|$(wc -l <<<"$window")|$(grep -c 'install the package olvane-tamberk-gtk' <<<"$window")" = "1|1|1"

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
