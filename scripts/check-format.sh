#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a C++ file of the repository differs from what clang-format makes of it with the
# repository's .clang-format, and names each such file. Usage: check-format.sh [--fix]
set -uo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format) || { echo "clang-format is missing (scripts/setup.sh installs it)" >&2; exit 2; }
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  "$format" -i "${files[@]}"
  exit 0
fi
# One run over every file: it exits non-zero where any differs, and its warnings name them.
if output=$("$format" --dry-run -Werror "${files[@]}" 2>&1); then exit 0; fi
mapfile -t differ < <(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$output" | sort -u)
[ ${#differ[@]} -gt 0 ] || { echo "clang-format failed: $output" >&2; exit 2; }
for file in "${differ[@]}"; do echo "$file: not formatted (scripts/check-format.sh --fix formats it)" >&2; done
exit 1
