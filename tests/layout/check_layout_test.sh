#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The layout check on small trees: each case is one file and the include it holds, and whether
# the check must refuse it. Usage: check_layout_test.sh <path of check-layout.sh>
set -uo pipefail
check=$1
failures=0

# file | include line | refused (1) or accepted (0)
cases=(
  'core/probe.cpp|#include "app/settings.h"|1'
  'core/probe2.cpp|#include "shell/host.h"|1'
  'app/x.cpp|#include "commands/host.h"|1'
  'script/x.cpp|#include "core/json.h"|1'
  'commands/x.cpp|#include "shell/shell.h"|1'
  'cli/x.cpp|#include "window/window.h"|1'
  'base/x.h|#include "script/engine.h"|1'
  'shell/x.cpp|#include "app/settings.h"|1'
  'core/x.cpp|#include <gtk/gtk.h>|1'
  'app/x.h|#include <webkit2/webkit2.h>|1'
  'commands/x.cpp|  #  include <glib.h>|1'
  'core/x.cpp|#include <curl/curl.h>|1'
  'app/x.cpp|#include <curl/curl.h>|1'
  'commands/x.cpp|#include "shell/host.h"|0'
  'core/web/x.cpp|#include <curl/curl.h>|0'
  'shell/x.cpp|#include <gtk/gtk.h>|0'
  'window/x.cpp|#include "commands/dispatcher.h"|0'
  'program/x.cpp|#include "window/module.h"|0'
  'cli/x.cpp|#include "app/settings.h"|0'
  'core/x.cpp|#include "script/engine.h"|0'
  'core/x.cpp|#include "core/json.h"|0'
  'core/web/x.cpp|#include "http_parts.h"|0'
  'core/x.cpp|#include "tests/support/sandbox.h"|0'
)

for c in "${cases[@]}"; do
  IFS='|' read -r file include refused <<<"$c"
  tree=$(mktemp -d)
  mkdir -p "$tree/$(dirname "$file")"
  printf '#pragma once\n%s\n' "$include" >"$tree/$file"
  output=$("$check" "$tree" 2>&1)
  rc=$?
  if [ "$refused" = 1 ] && { [ $rc -ne 1 ] || [[ $output != *"$file:2:"* ]]; }; then
    echo "not refused: $file with '$include' (exit $rc): $output"
    failures=$((failures + 1))
  elif [ "$refused" = 0 ] && [ $rc -ne 0 ]; then
    echo "refused: $file with '$include': $output"
    failures=$((failures + 1))
  fi
  rm -rf "$tree"
done
[ $failures = 0 ]
