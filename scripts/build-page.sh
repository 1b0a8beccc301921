#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the page (ui/) into ui/dist, which the program build embeds. The npm packages are
# installed from the lock file only when they are missing or the lock file has changed.
set -euo pipefail
cd "$(dirname "$0")/../ui"
stamp=node_modules/.olvane-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -d node_modules ] || [ "$(cat "$stamp" 2>/dev/null || true)" != "$want" ]; then
  echo "page: installing npm packages" >&2
  npm ci --no-audit --no-fund --loglevel=error
  echo "$want" >"$stamp"
fi
npx --no-install tsc --noEmit
npx --no-install vite build --logLevel warn
