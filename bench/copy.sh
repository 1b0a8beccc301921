#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Our copy (the rename engine's, as the copy action makes it: temporary name, fdatasync, rename
# into place) side by side with cp, on file systems of three kinds that the script makes as
# loop-mounted images:
#   - a 1 GiB sparse file copied on ext4: the blocks the copy takes, ours and cp's (goal: at most
#     1% of the file's size);
#   - a 1 GiB file copied on XFS (mkfs.xfs -m reflink=1) and on btrfs, beside
#     `cp --reflink=auto` (goal: at most 1.2x);
#   - the same 1 GiB copy on ext4, beside plain `cp` (goal: at most 1.1x);
#   - 3,000 files of 2 KiB (subtitle-sized) copied on ext4 in one batch, beside `cp -r` of their
#     folder followed by one `sync -f` of the file system (goal: at most 3x).
# Ours makes the copy durable before it takes its name (a flush, save after a clone on XFS or
# btrfs, whose journal already keeps the clone ahead of the rename); cp does not. Each timed
# comparison is therefore made twice: beside cp alone (the goal) and beside cp followed by
# `sync --data` of the copy (the same durability, for reference). The many small files are
# compared beside cp followed by one flush of the whole file system only: the same durability,
# and what a careful user does after `cp -r`; cp alone is shown for reference.
# OT_BENCH_CASES chooses the cases, of "sparse xfs btrfs ext4 small" (default: all).
# Each figure is the best wall time of OT_BENCH_RUNS runs (default 5), ours and cp's taken in
# turn, both pinned to the cores in OT_BENCH_CPUS (default 2,3) with taskset; the copy is removed
# and everything synced between runs, outside the timing.
#
# Needs root (loop devices and mounts), a release build (scripts/build.sh release) and
# apt-get install xfsprogs btrfs-progs. OT_BENCH_DIR chooses where the images are made (3 GiB
# sparse each, filled by 1 to 2 GiB while measured).
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${OT_BENCH_TOOL:-$PWD/build/release/bench/bench_copy_tool}
runs=${OT_BENCH_RUNS:-5}
cpus=${OT_BENCH_CPUS:-2,3}
cases=" ${OT_BENCH_CASES:-sparse xfs btrfs ext4 small} "
wanted() { [[ "$cases" == *" $1 "* ]]; }
if [ ! -x "$tool" ]; then
  echo "no $tool: run scripts/build.sh release first" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "copy.sh makes loop-mounted images and needs root" >&2
  exit 2
fi
for need in mkfs.ext4 mkfs.xfs mkfs.btrfs taskset; do
  if ! command -v "$need" >/dev/null 2>&1; then
    echo "missing $need (apt-get install xfsprogs btrfs-progs)" >&2
    exit 2
  fi
done

work=$(mktemp -d "${OT_BENCH_DIR:-${TMPDIR:-/tmp}}/ot-bench-copy-XXXXXX")
mounts=()
cleanup() {
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# mount_image KIND MKFS...: a 3 GiB image formatted by MKFS, mounted on $work/KIND.
mount_image() {
  local kind=$1
  shift
  truncate -s 3G "$work/$kind.img"
  "$@" "$work/$kind.img" >/dev/null 2>&1
  mkdir -p "$work/$kind"
  mount -o loop "$work/$kind.img" "$work/$kind"
  mounts+=("$work/$kind")
}

now_ns() { date +%s%N; }
# Runs "$@" once, pinned, and prints its wall time in nanoseconds.
time_ns() {
  local start end
  start=$(now_ns)
  taskset -c "$cpus" "$@" >/dev/null
  end=$(now_ns)
  echo $((end - start))
}

# Runs "$@" and then `sync --data` of its last argument, both pinned, and prints their wall time.
time_synced_ns() {
  local start end
  start=$(now_ns)
  taskset -c "$cpus" "$@" >/dev/null
  taskset -c "$cpus" sync --data "${@: -1}"
  end=$(now_ns)
  echo $((end - start))
}

# Runs "$@" and then `sync -f` of the file system its last argument is on, both pinned, and
# prints their wall time.
time_fs_synced_ns() {
  local start end
  start=$(now_ns)
  taskset -c "$cpus" "$@" >/dev/null
  taskset -c "$cpus" sync -f "$(dirname "${@: -1}")"
  end=$(now_ns)
  echo $((end - start))
}

# compare NAME GOAL DIR PEER-LABEL PEER-COPY...: our copy of DIR/src.bin beside PEER-COPY, which
# is given the source and the target as its last two arguments; our time over the peer's.
compare() {
  local name=$1 goal=$2 dir=$3 label=$4
  shift 4
  local peer=("$@")
  local best_ours="" best_peer="" best_synced="" t i
  for ((i = 0; i < runs; i++)); do
    rm -f "$dir/ours.bin" "$dir/peer.bin"; sync
    t=$(time_ns "$tool" "$dir/src.bin" ours.bin)
    if [ -z "$best_ours" ] || [ "$t" -lt "$best_ours" ]; then best_ours=$t; fi
    rm -f "$dir/ours.bin"; sync
    t=$(time_ns "${peer[@]}" "$dir/src.bin" "$dir/peer.bin")
    if [ -z "$best_peer" ] || [ "$t" -lt "$best_peer" ]; then best_peer=$t; fi
    rm -f "$dir/peer.bin"; sync
    t=$(time_synced_ns "${peer[@]}" "$dir/src.bin" "$dir/peer.bin")
    if [ -z "$best_synced" ] || [ "$t" -lt "$best_synced" ]; then best_synced=$t; fi
  done
  awk -v name="$name" -v ours="$best_ours" -v peer="$best_peer" -v synced="$best_synced" \
      -v goal="$goal" -v who="$label" 'BEGIN {
    ratio = ours / peer
    printf "%-12s ours %7.3f s   %-22s %7.3f s   cost %6.2fx  goal <= %-4s %s\n",
      name, ours / 1e9, who, peer / 1e9, ratio, goal, (ratio <= goal ? "met" : "NOT MET")
    printf "%-12s %16s   %-22s %7.3f s   cost %6.2fx  (same durability, for reference)\n",
      "", "", who " + sync -d", synced / 1e9, ours / synced
  }'
}

echo "making the images in $work ..."
mount_image ext4 mkfs.ext4 -q -F
if wanted xfs; then mount_image xfs mkfs.xfs -q -f -m reflink=1; fi
if wanted btrfs; then mount_image btrfs mkfs.btrfs -q -f; fi

if wanted sparse; then
  echo "a 1 GiB sparse file (8 KiB of data) copied on ext4:"
  sparse=$work/ext4/sparse
  mkdir -p "$sparse"
  truncate -s 1G "$sparse/src.bin"
  printf 'head' | dd of="$sparse/src.bin" conv=notrunc status=none
  printf 'tail' | dd of="$sparse/src.bin" bs=1 seek=$((1024 * 1024 * 1024 - 4)) conv=notrunc status=none
  "$tool" "$sparse/src.bin" ours.bin
  cp "$sparse/src.bin" "$sparse/peer.bin"
  sync
  cmp "$sparse/src.bin" "$sparse/ours.bin"
  awk -v ours="$(stat -c %b "$sparse/ours.bin")" -v peer="$(stat -c %b "$sparse/peer.bin")" \
      -v unit="$(stat -c %B "$sparse/ours.bin")" 'BEGIN {
    size = 1024 * 1024 * 1024
    share = ours * unit / size * 100
    printf "sparse-1G    ours %d blocks (%.4f%% of the size)   cp %d blocks   goal <= 1%%  %s\n",
      ours, share, peer, (share <= 1 ? "met" : "NOT MET")
  }'
fi

if wanted xfs || wanted btrfs || wanted ext4; then
  echo "a 1 GiB file copied, best of $runs runs each, pinned to cores $cpus:"
  for kind in xfs btrfs ext4; do
    wanted "$kind" || continue
    head -c 1073741824 /dev/urandom >"$work/$kind/src.bin"
    sync
    cat "$work/$kind/src.bin" >/dev/null
  done
  if wanted xfs; then compare xfs-1G 1.2 "$work/xfs" "cp --reflink=auto" cp --reflink=auto; fi
  if wanted btrfs; then compare btrfs-1G 1.2 "$work/btrfs" "cp --reflink=auto" cp --reflink=auto; fi
  if wanted ext4; then compare ext4-1G 1.1 "$work/ext4" "cp" cp; fi
fi

if wanted small; then
  echo "3,000 files of 2 KiB copied on ext4 in one batch, best of $runs runs each, pinned to cores $cpus:"
  small=$work/ext4/small
  mkdir -p "$small/src"
  head -c $((3000 * 2048)) /dev/urandom |
    split -b 2048 -a 4 -d --additional-suffix=.en.srt - "$small/src/Show - S01E"
  sync
  best_ours="" best_peer="" best_synced=""
  for ((i = 0; i < runs; i++)); do
    rm -rf "$small/src/copy" "$small/peer"; sync
    t=$(time_ns "$tool" --each "$small/src" copy)
    if [ -z "$best_ours" ] || [ "$t" -lt "$best_ours" ]; then best_ours=$t; fi
    [ "$(find "$small/src/copy" -type f | wc -l)" -eq 3000 ] || { echo "our copy is short" >&2; exit 1; }
    rm -rf "$small/src/copy"; sync
    t=$(time_fs_synced_ns cp -r "$small/src" "$small/peer")
    if [ -z "$best_synced" ] || [ "$t" -lt "$best_synced" ]; then best_synced=$t; fi
    rm -rf "$small/peer"; sync
    t=$(time_ns cp -r "$small/src" "$small/peer")
    if [ -z "$best_peer" ] || [ "$t" -lt "$best_peer" ]; then best_peer=$t; fi
  done
  rm -rf "$small/peer"
  awk -v ours="$best_ours" -v peer="$best_peer" -v synced="$best_synced" 'BEGIN {
    ratio = ours / synced
    printf "%-12s ours %7.3f s   %-22s %7.3f s   cost %6.2fx  goal <= %-4s %s\n",
      "ext4-3000x2K", ours / 1e9, "cp -r + sync -f", synced / 1e9, ratio, 3, (ratio <= 3 ? "met" : "NOT MET")
    printf "%-12s %16s   %-22s %7.3f s   cost %6.2fx  (without the flush, for reference)\n",
      "", "", "cp -r", peer / 1e9, ours / peer
  }'
fi
