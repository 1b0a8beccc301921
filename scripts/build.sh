#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Configures and builds one flavour of the project into build/<flavour>.
#   release   optimised program, tests and benchmarks (warnings are errors)
#   asan      tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   fuzz      libFuzzer targets, built with clang (only they and what they link: no page, no window)
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
jobs=${OT_JOBS:-$(nproc)}
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=Release -DOT_WERROR=ON -DOT_BENCH=ON) ;;
  asan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOT_WERROR=ON -DOT_SANITIZE=ON) ;;
  fuzz) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOT_FUZZ=ON -DOT_TESTS=OFF
              -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14) ;;
  *) echo "unknown build flavour: $flavour" >&2; exit 2 ;;
esac
if [ "$flavour" != fuzz ] && [ -x scripts/build-page.sh ]; then scripts/build-page.sh; fi
cmake -S . -B "build/$flavour" -G Ninja "${args[@]}" >/dev/null
if [ "$flavour" = fuzz ]; then
  cmake --build "build/$flavour" -j "$jobs" --target fuzz_targets
else
  cmake --build "build/$flavour" -j "$jobs"
fi
