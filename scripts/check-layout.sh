#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when an #include in a library folder points against the allowed arrows: a library may
# include only itself and the libraries below it that it names; only window/ and shell/ include
# GTK, GLib or WebKit headers; only core/web/ includes curl. Usage: check-layout.sh [tree]
set -uo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root" || exit 2

declare -A allowed=(
  [program]="cli window"
  [cli]="app core script base"
  [window]="commands shell app core script base"
  [commands]="app core script base shell/host.h"
  [shell]="base"
  [app]="core script base"
  [core]="script base"
  [script]="base"
  [base]=""
)
toolkit='^(gtk|gdk|gdk-pixbuf|glib|gio|webkit2|JavaScriptCore|jsc)/|^(glib|glib-object|gio)\.h$'

status=0
fail() {
  echo "$1: $2" >&2
  status=1
}

for lib in "${!allowed[@]}"; do
  [ -d "$lib" ] || continue
  while IFS= read -r -d '' file; do
    line=0
    while IFS= read -r text; do
      line=$((line + 1))
      [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+) ]] || continue
      kind=${BASH_REMATCH[1]} header=${BASH_REMATCH[2]}
      if [ "$kind" = '<' ]; then
        if [[ $header =~ $toolkit ]] && [ "$lib" != window ] && [ "$lib" != shell ]; then
          fail "$file:$line" "$lib/ includes the toolkit header <$header>"
        fi
        if [[ $header == curl/* ]] && [[ $file != core/web/* ]]; then
          fail "$file:$line" "only core/web/ includes curl, not $file (<$header>)"
        fi
        continue
      fi
      target=${header%%/*}
      [ "$target" = "$header" ] && continue  # a header next to the file
      [ -n "${allowed[$target]+set}" ] || continue  # not one of the libraries
      [ "$target" = "$lib" ] && continue
      ok=0
      for a in ${allowed[$lib]}; do
        if [ "$a" = "$target" ] || [ "$a" = "$header" ]; then ok=1; fi
      done
      [ $ok = 1 ] || fail "$file:$line" "$lib/ may not include \"$header\""
    done <"$file"
  done < <(find "$lib" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done
exit $status
