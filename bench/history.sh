#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The undo history at its largest (50 batches of 10,000 files, the size of the rename
# benchmarks' runs) side by side with Python's json round trip of the same file:
#   python3 -c "import json; d=json.load(open(F)); json.dump(d, open(G,'w'), indent=2)"
# Our side: recording a one-file batch into it (what execute_rename does after a run), the
# answer of list_rename_history, the same list in the History dialog's pieces (the batches, then
# every batch's entries), and the undo of its newest batch, each in a process of its own on a
# fresh copy of the file. Goals: recording at most 0.33x the round trip's time, listing (either
# way) and undo at most 0.5x, and the peak memory of each at most 2x the file's size.
# Each time is the best of OT_BENCH_RUNS runs (default 5), ours and Python's taken in turn; peak
# memory (GNU time) is read on one more run. Prints each ratio (our time / Python's) beside its goal.
#
# Needs a release build (scripts/build.sh release), python3 and GNU time (apt-get install time).
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${OT_BENCH_TOOL:-build/release/bench/bench_history_tool}
runs=${OT_BENCH_RUNS:-5}
batches=${OT_BENCH_BATCHES:-50}
entries=${OT_BENCH_ENTRIES:-10000}
if [ ! -x "$tool" ]; then
  echo "no $tool: run scripts/build.sh release first" >&2
  exit 2
fi
for peer in python3 /usr/bin/time; do
  if ! command -v "$peer" >/dev/null 2>&1; then
    echo "missing $peer (apt-get install python3 time)" >&2
    exit 2
  fi
done

work=$(mktemp -d "${OT_BENCH_DIR:-${TMPDIR:-/tmp}}/ot-bench-history-XXXXXX")
trap 'rm -rf "$work"' EXIT
master=$work/master/history.json
file=$work/config/history.json
mkdir -p "$work/master" "$work/config"
"$tool" make "$master" "$batches" "$entries"
size=$(stat -c %s "$master")
newest=$(grep -m1 -o '"batch-[0-9]*"' "$master" | tr -d '"')
echo "history: $batches batches of $entries entries, $size bytes ($(awk -v b="$size" 'BEGIN { printf "%.0f", b / 1048576 }') MiB)"

python=(python3 -c "import json, sys; d=json.load(open(sys.argv[1])); json.dump(d, open(sys.argv[2],'w'), indent=2)"
  "$master" "$work/python.json")
python_round_trip() { "${python[@]}"; }
# The same format: Python's indented dump of an ASCII history is our file byte for byte.
python_round_trip
if ! cmp -s "$master" "$work/python.json"; then
  echo "Python's round trip of the file is not the file itself" >&2
  exit 1
fi

now_ns() { date +%s%N; }
fresh() { cp "$master" "$file"; rm -f "$work/config/"history.json.unreadable-*; }
# Prints the wall time of "$@" in nanoseconds, on a fresh copy of the file (not timed).
time_ns() {
  local start end
  fresh
  start=$(now_ns)
  "$@" >/dev/null
  end=$(now_ns)
  echo $((end - start))
}
# Prints the peak resident memory of "$@" in bytes.
peak_bytes() {
  fresh
  /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null
  echo $(($(cat "$work/peak") * 1024))
}

best_python=""
# compare NAME TIME-GOAL -- COMMAND...
compare() {
  local name=$1 goal=$2
  shift 3
  local best="" t i
  for ((i = 0; i < runs; i++)); do
    t=$(time_ns "$@")
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
    t=$(time_ns python_round_trip)
    if [ -z "$best_python" ] || [ "$t" -lt "$best_python" ]; then best_python=$t; fi
  done
  local peak
  peak=$(peak_bytes "$@")
  awk -v name="$name" -v ours="$best" -v py="$best_python" -v goal="$goal" -v peak="$peak" -v size="$size" 'BEGIN {
    ratio = ours / py
    memory = peak / size
    printf "%-7s ours %7.3f s   python round trip %7.3f s   ratio %5.2f (goal <= %s %s)   peak %6.0f MiB = %4.2fx the file (goal <= 2 %s)\n",
      name, ours / 1e9, py / 1e9, ratio, goal, (ratio <= goal ? "met" : "NOT MET"),
      peak / 1048576, memory, (memory <= 2 ? "met" : "NOT MET")
  }'
}

compare record 0.33 -- "$tool" record "$file"
compare list 0.5 -- "$tool" list "$file"
compare pieces 0.5 -- "$tool" pieces "$file"
compare undo 0.5 -- "$tool" undo "$file" "$newest"
peak=$(peak_bytes "${python[@]}")
echo "python round trip peak $((peak / 1048576)) MiB"
