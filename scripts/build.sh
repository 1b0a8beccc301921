#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Configures and builds one flavour of the project into build/<flavour>.
#   release   optimised program, tests and benchmarks (warnings are errors; Debian's build flags)
#   asan      tests and libFuzzer targets under AddressSanitizer and UndefinedBehaviorSanitizer,
#             built with clang: one build serves the sanitizer test run and the fuzzing
#   fuzz      the libFuzzer targets of that same build (build/asan) alone
# Targets named after the flavour are built instead of the flavour's whole set, e.g.
# `scripts/build.sh release all` builds the release flavour without its benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
[ $# -gt 0 ] && shift
targets=("$@")
jobs=${OT_JOBS:-$(nproc)}
clang=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
dir=$flavour
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=Release -DOT_WERROR=ON -DOT_BENCH=ON)
           default_targets=(all benchmarks) ;;
  asan|fuzz) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOT_WERROR=ON -DOT_SANITIZE=ON -DOT_FUZZ=ON "${clang[@]}")
             dir=asan default_targets=(all)
             [ "$flavour" = asan ] || default_targets=(fuzz_targets) ;;
  *) echo "unknown build flavour: $flavour" >&2; exit 2 ;;
esac
[ ${#targets[@]} -gt 0 ] || targets=("${default_targets[@]}")
if [ "$flavour" != fuzz ] && [ -x scripts/build-page.sh ]; then scripts/build-page.sh; fi
cmake -S . -B "build/$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "build/$dir" -j "$jobs" --target "${targets[@]}"
