#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Command-line rename mode throughput, beside Debian's guessit (python3-guessit) reading the
# same names in one process.
#
#   bench/cli.sh [path/to/olvane-tamberk]     (default: build/release/olvane-tamberk)
#
# Prints: the test-action run over 10,000 and 100,000 files in nested folders (template of
# bindings plus one script segment), guessit over the same 10,000 names, the throughput ratio
# (goal: at least 100), the cost of 100,000 files against 10,000 (goal: at most 11), the peak
# memory of the 100,000-file run (goal: at most 80 MiB), and a real move run of 10,000 files.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="${1:-$here/build/release/olvane-tamberk}"
[[ -x "$program" ]] || { echo "no program at $program (run scripts/build.sh release)" >&2; exit 1; }
# Debian's interpreter, where python3-guessit lives (a python3 earlier on PATH may not see it).
py="${PYTHON:-/usr/bin/python3}"
"$py" -c 'import guessit' 2>/dev/null ||
  { echo "guessit is missing: apt-get install python3-guessit" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/ot-bench-cli-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME"

template='{n} - {s00e00} - {vf} {source} {vc} [{group}] {n.to_upper()}'
runs=5

# Makes $2 empty files under $1: 80 % episodes (show/season folders), 20 % movies, with the
# release tags that real names carry. Writes the plain names to $1.names as well.
make_tree() {
  "$py" - "$1" "$2" <<'EOF'
import os, sys
root, total = sys.argv[1], int(sys.argv[2])
res = ["720p", "1080p", "2160p", "480p"]
src = ["WEB-DL", "BluRay", "HDTV", "WEBRip"]
vc = ["x264", "x265", "H.264", "HEVC"]
ac = ["DDP5.1", "AAC", "DTS", "AC3"]
words = ["Night", "River", "Stone", "Glass", "Harbor", "Echo", "Winter", "Signal", "Copper", "Lantern"]
names = []
episodes = total * 8 // 10
shows = max(1, episodes // 80)
n = 0
for s in range(shows):
    show = f"{words[s % 10]} {words[(s // 10) % 10]} {s}"
    dotted = show.replace(" ", ".")
    for season in range(1, 5):
        folder = os.path.join(root, "shows", show, f"Season {season:02}")
        os.makedirs(folder, exist_ok=True)
        for e in range(1, 21):
            if n >= episodes:
                break
            i = n
            name = f"{dotted}.S{season:02}E{e:02}.{res[i % 4]}.{src[i % 4]}.{ac[(i // 4) % 4]}.{vc[(i // 16) % 4]}-GRP{i % 7}.mkv"
            open(os.path.join(folder, name), "w").close()
            names.append(name)
            n += 1
movies = total - n
for m in range(movies):
    folder = os.path.join(root, "movies", f"{m // 100:03}")
    os.makedirs(folder, exist_ok=True)
    title = f"{words[m % 10]}.{words[(m // 10) % 10]}.{m}"
    name = f"{title}.{1950 + m % 70}.{res[m % 4]}.{src[m % 4]}.{vc[m % 4]}-GRP{m % 5}.mkv"
    open(os.path.join(folder, name), "w").close()
    names.append(name)
with open(root + ".names", "w", encoding="utf-8") as f:
    f.write("\n".join(names))
EOF
}

# Best wall time in seconds of $runs runs of the command given.
best_of() {
  "$py" - "$runs" "$@" <<'EOF'
import subprocess, sys, time
runs, cmd = int(sys.argv[1]), sys.argv[2:]
best = None
for _ in range(runs):
    t = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    dt = time.perf_counter() - t
    if r.returncode != 0:
        sys.exit(f"command failed ({r.returncode}): {r.stderr.decode(errors='replace')[:400]}")
    best = dt if best is None else min(best, dt)
print(f"{best:.4f}")
EOF
}

make_tree "$work/t10k" 10000
make_tree "$work/t100k" 100000

lines="$("$program" -rename --format "$template" --action test "$work/t10k" | wc -l)"
[[ "$lines" == 10001 ]] || { echo "expected 10,000 plan lines and a summary, got $lines" >&2; exit 1; }

t10k="$(best_of "$program" -rename --format "$template" --action test "$work/t10k")"
t100k="$(best_of "$program" -rename --format "$template" --action test "$work/t100k")"
# Peak resident memory of one 100,000-file run, in KiB. The figure is the larger of the run's own
# and the forking interpreter's (about 10 MiB), far below the run's.
peak100k="$("$py" - "$program" "$template" "$work/t100k" <<'EOF'
import os, sys
program, template, tree = sys.argv[1:]
pid = os.fork()
if pid == 0:
    fd = os.open(os.devnull, os.O_WRONLY)
    os.dup2(fd, 1)
    os.execv(program, [program, "-rename", "--format", template, "--action", "test", tree])
_, status, usage = os.wait4(pid, 0)
if status != 0:
    sys.exit(f"100,000-file run failed ({status})")
print(usage.ru_maxrss)
EOF
)"

tguess="$("$py" - "$work/t10k.names" <<'EOF'
import sys, time
from guessit import guessit
names = open(sys.argv[1], encoding="utf-8").read().split("\n")
guessit(names[0])  # warm up: the rule set is built on first use
t = time.perf_counter()
for n in names:
    guessit(n)
print(f"{time.perf_counter() - t:.4f}")
EOF
)"

# A real move run: fresh tree each time, so every run renames all 10,000 files.
tmove="$("$py" - "$program" "$template" "$work" "$runs" <<'EOF'
import os, shutil, subprocess, sys, time
program, template, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
best = None
for k in range(min(runs, 3)):
    tree = os.path.join(work, f"move{k}")
    shutil.copytree(os.path.join(work, "t10k"), tree)
    t = time.perf_counter()
    r = subprocess.run([program, "-rename", "--format", "{n}/Season {season}/{n} - {s00e00} - {vf}",
                        "--action", "move", tree], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    dt = time.perf_counter() - t
    summary = r.stdout.decode().strip().splitlines()[-1]
    if r.returncode != 0 or not summary.startswith("10000 renamed"):
        sys.exit(f"move run failed ({r.returncode}): {summary} {r.stderr.decode()[:400]}")
    best = dt if best is None else min(best, dt)
    shutil.rmtree(tree)
print(f"{best:.4f}")
EOF
)"

"$py" - "$t10k" "$t100k" "$tguess" "$tmove" "$peak100k" <<'EOF'
import sys
t10k, t100k, tguess, tmove, peak = map(float, sys.argv[1:])
ours, theirs = 10000 / t10k, 10000 / tguess
print(f"olvane-tamberk --action test, 10,000 files:  {t10k * 1000:9.1f} ms  ({ours:,.0f} files/s)")
print(f"olvane-tamberk --action test, 100,000 files: {t100k * 1000:9.1f} ms  ({100000 / t100k:,.0f} files/s)")
print(f"guessit, same 10,000 names in one process:   {tguess * 1000:9.1f} ms  ({theirs:,.0f} names/s)")
print(f"throughput ratio (goal >= 100):              {ours / theirs:9.1f}x")
print(f"100,000 against 10,000 (goal <= 11):         {t100k / t10k:9.2f}x")
print(f"peak memory, 100,000 files (goal <= 80 MiB): {peak / 1024:9.1f} MiB")
print(f"olvane-tamberk --action move, 10,000 files:  {tmove * 1000:9.1f} ms")
EOF
