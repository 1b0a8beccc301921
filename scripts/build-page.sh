#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the page (ui/) into ui/dist, which the program build embeds. The npm packages are
# installed from the lock file only when they are missing or the lock file has changed, and the
# page is checked and built again only when one of its files (or the version) has changed since
# its last build.
set -euo pipefail
cd "$(dirname "$0")/../ui"
stamp=node_modules/.olvane-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -d node_modules ] || [ "$(cat "$stamp" 2>/dev/null || true)" != "$want" ]; then
  echo "page: installing npm packages" >&2
  npm ci --no-audit --no-fund --loglevel=error
  echo "$want" >"$stamp"
fi
built=node_modules/.olvane-page.sha256
page=$({ find . -path ./node_modules -prune -o -path ./dist -prune -o -type f -print0 | LC_ALL=C sort -z |
         xargs -0 sha256sum; sha256sum ../CMakeLists.txt; } | sha256sum | cut -d' ' -f1)
if [ -f dist/index.html ] && [ "$(cat "$built" 2>/dev/null || true)" = "$page" ]; then exit 0; fi
rm -f "$built"
npx --no-install tsc --noEmit
npx --no-install vite build --logLevel warn
echo "$page" >"$built"
