#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Start-up cost of one command-line call: a one-file test run, whole process from start to exit,
# side by side with one `mv` of a file, run in turn in the same loop. Scripts and file-manager
# actions that call the program once per file pay this every time.
#
#   bench/cli_startup.sh [path/to/olvane-tamberk]     (default: build/release/olvane-tamberk)
#
# Prints the median wall time of each over OT_BENCH_RUNS paired runs (default 41), their ratio
# (goal: at most 5x), and each one's peak memory (goal for ours: at most 15 MiB).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="${1:-$here/build/release/olvane-tamberk}"
[[ -x "$program" ]] || { echo "no program at $program (run scripts/build.sh release)" >&2; exit 1; }
# GNU time, a small parent: a child's peak counts its parent's memory at the fork.
[[ -x /usr/bin/time ]] || { echo "GNU time is missing: apt-get install time" >&2; exit 1; }
runs="${OT_BENCH_RUNS:-41}"

work="$(mktemp -d "${TMPDIR:-/tmp}/ot-bench-cli-startup-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME" "$work/one"
touch "$work/one/Show.Name.S01E02.720p.WEB-DL.x264-GRP.mkv" "$work/a"

python3 - "$runs" "$work" "$program" <<'PY'
import os, statistics, subprocess, sys, time
runs, work, program = int(sys.argv[1]), sys.argv[2], sys.argv[3]
ours_cmd = [program, "-rename", "--action", "test", "--format", "{n} - {s00e00}", os.path.join(work, "one")]

def run(cmd):
    """Wall time in seconds of one run."""
    t = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, close_fds=False)
    dt = time.perf_counter() - t
    if r.returncode != 0:
        sys.exit(f"{cmd[0]} failed ({r.returncode}): {r.stderr.decode(errors='replace')[:400]}")
    return dt

def peak_kib(cmd):
    r = subprocess.run(["/usr/bin/time", "-f", "%M", *cmd], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, check=True)
    return int(r.stderr.decode().strip().splitlines()[-1])

a, b = os.path.join(work, "a"), os.path.join(work, "b")
mv_pair = (["mv", a, b], ["mv", b, a])
ours, mv = [], []
for i in range(runs + 1):
    t = run(ours_cmd)
    u = run(mv_pair[i % 2])
    if i == 0:
        continue  # warm-up: both from the page cache afterwards
    ours.append(t); mv.append(u)
ours_rss = max(peak_kib(ours_cmd) for _ in range(3))
mv_rss = max(peak_kib(mv_pair[i % 2]) for i in range(runs + 1, runs + 3))

mo, mm = statistics.median(ours), statistics.median(mv)
print(f"median of {runs} paired runs:")
print(f"olvane-tamberk -rename --action test, one file: {mo * 1000:7.2f} ms   peak {ours_rss / 1024:6.1f} MiB (goal <= 15 MiB)")
print(f"mv, one file:                                   {mm * 1000:7.2f} ms   peak {mv_rss / 1024:6.1f} MiB")
print(f"ratio (goal <= 5x):                             {mo / mm:7.2f}x")
PY
