#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Our checksums and media probe side by side with the peer tools, on the same inputs:
#   CRC-32 vs `rhash --crc32`, MD5 vs `md5sum`, SHA-1 vs `sha1sum`, on one 1 GiB file in the
#   page cache; the three naming hashes of that file vs `rhash --crc32 --md5 --sha1`; and
#   probing 1,000 small MP4 and Matroska files vs `mediainfo` over the same files. Then CRC-32
#   against reading the same file alone (goal: at most 1.15x), and the three naming hashes
#   together against MD5 alone (goal: no slower), each pinned with taskset to two cores and to
#   every core of the machine (OT_BENCH_CPUS_FEW and OT_BENCH_CPUS_ALL change the two sets).
# Each figure is the best wall time of OT_BENCH_RUNS runs (default 7), ours and the peer's taken
# in turn. Prints each ratio (peer time / our time) beside its goal.
#
# Needs a release build (scripts/build.sh release) and the peers: apt-get install rhash mediainfo
# (md5sum and sha1sum are coreutils). OT_BENCH_DIR chooses where the 1 GiB file is made;
# OT_BENCH_PART=cost runs only the two costs against the read and MD5 (no peers, no probe).
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${OT_BENCH_TOOL:-build/release/bench/bench_checksums_tool}
runs=${OT_BENCH_RUNS:-7}
if [ ! -x "$tool" ]; then
  echo "no $tool: run scripts/build.sh release first" >&2
  exit 2
fi
# rhash checks our digests before anything is timed; the others are timed beside ours.
peers=(rhash)
[ "${OT_BENCH_PART:-all}" = cost ] || peers+=(md5sum sha1sum mediainfo)
for peer in "${peers[@]}"; do
  if ! command -v "$peer" >/dev/null 2>&1; then
    echo "missing peer tool $peer (apt-get install rhash mediainfo)" >&2
    exit 2
  fi
done

work=$(mktemp -d "${OT_BENCH_DIR:-${TMPDIR:-/tmp}}/ot-bench-checksums-XXXXXX")
trap 'rm -rf "$work"' EXIT

now_ns() { date +%s%N; }
# Runs "$@" once and prints its wall time in nanoseconds.
time_ns() {
  local start end
  start=$(now_ns)
  "$@" >/dev/null 2>&1
  end=$(now_ns)
  echo $((end - start))
}
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }

# compare NAME GOAL PEER-LABEL -- OUR COMMAND... -- PEER COMMAND...
compare() {
  local name=$1 goal=$2 label=$3
  shift 4
  local ours=() peer=()
  while [ "$1" != "--" ]; do ours+=("$1"); shift; done
  shift
  peer=("$@")
  local best_ours="" best_peer="" t i
  for ((i = 0; i < runs; i++)); do
    t=$(time_ns "${ours[@]}")
    if [ -z "$best_ours" ] || [ "$t" -lt "$best_ours" ]; then best_ours=$t; fi
    t=$(time_ns "${peer[@]}")
    if [ -z "$best_peer" ] || [ "$t" -lt "$best_peer" ]; then best_peer=$t; fi
  done
  awk -v name="$name" -v ours="$best_ours" -v peer="$best_peer" -v goal="$goal" -v who="$label" 'BEGIN {
    ratio = peer / ours
    printf "%-14s ours %8.3f s   %-28s %8.3f s   ratio %6.2f   goal >= %-4s %s\n",
      name, ours / 1e9, who, peer / 1e9, ratio, goal, (ratio >= goal ? "met" : "NOT MET")
  }'
}

echo "preparing a 1 GiB file in $work ..."
big=$work/big.bin
head -c 1073741824 /dev/urandom >"$big"
cat "$big" >/dev/null  # into the page cache
# Both sides must agree before their speed means anything.
read -r ours_crc ours_md5 ours_sha1 < <("$tool" naming "$big")
peer_line=$(rhash --crc32 --md5 --sha1 "$big")
if [ "$(echo "$peer_line" | awk '{ print toupper($2), $3, $4 }')" != "$ours_crc $ours_md5 $ours_sha1" ]; then
  echo "digests differ from rhash: ours $ours_crc $ours_md5 $ours_sha1, rhash $peer_line" >&2
  exit 1
fi

if [ "${OT_BENCH_PART:-all}" != cost ]; then
echo "preparing 1,000 small MP4 and Matroska files ..."
media=$work/media
mkdir -p "$media"
fixtures=()
for f in tests/data/media/*.mp4 tests/data/media/*.mkv; do fixtures+=("$f"); done
for ((i = 0; i < 1000; i++)); do
  f=${fixtures[$((i % ${#fixtures[@]}))]}
  cp "$f" "$media/$(printf '%04d' "$i")_$(basename "$f")"
done
cat "$media"/* >/dev/null

echo "best of $runs runs each:"
compare crc32 1.0 "rhash --crc32" -- "$tool" crc32 "$big" -- rhash --crc32 "$big"
compare md5 1.0 "md5sum" -- "$tool" md5 "$big" -- md5sum "$big"
compare sha1 1.0 "sha1sum" -- "$tool" sha1 "$big" -- sha1sum "$big"
compare naming-hashes 1.5 "rhash --crc32 --md5 --sha1" -- "$tool" naming "$big" -- rhash --crc32 --md5 --sha1 "$big"
compare probe-1000 20 "mediainfo" -- "$tool" probe "$media"/* -- mediainfo "$media"/*
fi

# cost NAME GOAL BASE-LABEL -- OUR COMMAND... -- BASE COMMAND...: our time over the base's
# (lower is better), best of $runs runs each.
cost() {
  local name=$1 goal=$2 label=$3
  shift 4
  local ours=() base=()
  while [ "$1" != "--" ]; do ours+=("$1"); shift; done
  shift
  base=("$@")
  local best_ours="" best_base="" t i
  for ((i = 0; i < runs; i++)); do
    t=$(time_ns "${ours[@]}")
    if [ -z "$best_ours" ] || [ "$t" -lt "$best_ours" ]; then best_ours=$t; fi
    t=$(time_ns "${base[@]}")
    if [ -z "$best_base" ] || [ "$t" -lt "$best_base" ]; then best_base=$t; fi
  done
  awk -v name="$name" -v ours="$best_ours" -v base="$best_base" -v goal="$goal" -v who="$label" 'BEGIN {
    ratio = ours / base
    printf "%-14s ours %8.3f s   %-28s %8.3f s   cost  %6.2fx  goal <= %-4s %s\n",
      name, ours / 1e9, who, base / 1e9, ratio, goal, (ratio <= goal ? "met" : "NOT MET")
  }'
}
# Ours and the base run on the same cores, in turn.
for cpus in "${OT_BENCH_CPUS_FEW:-2,3}" "${OT_BENCH_CPUS_ALL:-0-$(($(nproc) - 1))}"; do
  echo "pinned to cores $cpus:"
  cost crc32-vs-read 1.15 "reading the file alone" -- taskset -c "$cpus" "$tool" crc32 "$big" \
    -- taskset -c "$cpus" "$tool" read "$big"
  cost naming-vs-md5 1.0 "MD5 alone" -- taskset -c "$cpus" "$tool" naming "$big" \
    -- taskset -c "$cpus" "$tool" md5 "$big"
done
