#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up what is missing, checks the include arrows and the C++ format, then builds and runs
# every test suite: the C++ tests (Release, and again under ASan + UBSan), the Debian packages, the
# page tests, and each fuzz target for a short while, then random rename batches on fresh seeds.
# The benchmarks are compiled after the Release tests have run; one clang build serves the
# sanitizer tests and the fuzz targets. Each stage's time is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${OT_JOBS:-$(nproc)}
fuzz_seconds=${OT_FUZZ_SECONDS:-20}
status=0

stages=() stage_name="" stage_start=0
stage() {  # stage <name>: ends the running stage, starts the next
  local now
  now=$(date +%s)
  [ -z "$stage_name" ] || stages+=("$(printf '%6d s  %s' $((now - stage_start)) "$stage_name")")
  stage_name=$1 stage_start=$now
  [ -z "$stage_name" ] || echo "== $stage_name"
}
all_start=$(date +%s)
report_times() {
  stage ""
  echo "== time per stage"
  printf '%s\n' "${stages[@]}"
  printf '%6d s  in all\n' $(($(date +%s) - all_start))
}
trap report_times EXIT

stage "set-up"
scripts/setup.sh
stage "include arrows and format"
scripts/check-layout.sh || status=1
scripts/check-format.sh || status=1
stage "build (release)"
scripts/build.sh release all
stage "C++ tests (release)"
(cd build/release && ctest -j "$jobs" --output-on-failure) || status=1
stage "Debian packages (release)"
tests/package/check_deb.sh || status=1
stage "build (benchmarks, release)"
scripts/build.sh release benchmarks

stage "build (asan+ubsan, with the fuzz targets)"
scripts/build.sh asan
stage "C++ tests (asan+ubsan)"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   ctest -j "$jobs" --output-on-failure) || status=1

if [ -x scripts/test-page.sh ]; then
  stage "page tests"
  scripts/test-page.sh || status=1
fi

stage "fuzz targets (${fuzz_seconds} s each, $jobs at a time)"
fuzz_dir=build/asan/fuzz
fuzz_one() {  # fuzz_one <target>: the target on a copy of its seeds; the log stays in build/asan/fuzz
  local target=$1 name corpus
  name=$(basename "$target"); name=${name#fuzz_}
  corpus=$(mktemp -d)
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name"/. "$corpus"/
  if "$target" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 \
       "$corpus" >"$fuzz_dir/$name.log" 2>&1; then
    echo "fuzz $name: no crash"; rm -rf "$corpus"
  else
    echo "fuzz $name: FAILED (log: $fuzz_dir/$name.log)"; rm -rf "$corpus"; return 1
  fi
}
# Each target runs for the same fixed time on one core, so they go in batches of one per job.
targets=()
for target in "$fuzz_dir"/fuzz_*; do [ -x "$target" ] && targets+=("$target"); done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz target in $fuzz_dir"; status=1; }
failed_fuzz=()
for ((i = 0; i < ${#targets[@]}; i += jobs)); do
  pids=()
  for target in "${targets[@]:i:jobs}"; do fuzz_one "$target" & pids+=($!); done
  for j in "${!pids[@]}"; do wait "${pids[j]}" || failed_fuzz+=("${targets[i + j]}"); done
done
for target in "${failed_fuzz[@]}"; do
  name=$(basename "$target"); name=${name#fuzz_}
  echo "== fuzz $name: the end of its log"; tail -40 "$fuzz_dir/$name.log"; status=1
done

stage "random rename batches (${OT_RENAME_BATCHES:-3000} fresh seeds, asan+ubsan)"
# The fast loop runs a fixed list of seeds; here the same test draws batches it has never seen,
# under the sanitizers. A failing seed is printed with the one line that replays it.
rename_seed=${OT_RENAME_SEED:-$(( (RANDOM << 15 | RANDOM) * 1000 + 1000 ))}
echo "first seed $rename_seed"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  OT_RENAME_SEED=$rename_seed OT_RENAME_COUNT=${OT_RENAME_BATCHES:-3000} \
  build/asan/tests/ot_commands_unit_tests --gtest_filter='RenameProperty.*' --gtest_brief=1 || status=1

exit $status
