#!/usr/bin/env bash
# Configures and builds one flavour of the project into build/<flavour>.
#   release   optimised program, tests and benchmarks (warnings are errors)
#   asan      tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   fuzz      libFuzzer targets, built with clang
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
jobs=${OT_JOBS:-$(nproc)}
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=Release -DOT_WERROR=ON) ;;
  asan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOT_WERROR=ON -DOT_SANITIZE=ON -DOT_BENCH=OFF) ;;
  fuzz) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOT_FUZZ=ON -DOT_TESTS=OFF -DOT_BENCH=OFF
              -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14) ;;
  *) echo "unknown build flavour: $flavour" >&2; exit 2 ;;
esac
if [ -x scripts/build-page.sh ]; then scripts/build-page.sh; fi
cmake -S . -B "build/$flavour" -G Ninja "${args[@]}" >/dev/null
if [ "$flavour" = fuzz ]; then
  cmake --build "build/$flavour" -j "$jobs" --target all
else
  cmake --build "build/$flavour" -j "$jobs"
fi
