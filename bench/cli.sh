#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Command-line rename mode throughput and memory, beside Debian's guessit (python3-guessit)
# reading the same names in one process, and optionally beside another build of the program
# (an older commit's, built in a worktree of its own) on the very same trees.
#
#   bench/cli.sh [path/to/olvane-tamberk [path/to/baseline/olvane-tamberk]]
#                (default: build/release/olvane-tamberk, no baseline)
#
# Prints, for the program (and the baseline beside it, with the ratio of the two): the
# test-action run over 10,000 and 100,000 files in nested folders (template of bindings plus
# one script segment), the cost of 100,000 files against 10,000 (goal: at most 10), the peak
# memory of the 100,000-file test run (goal: at most 45 MiB), a real move run of 10,000 files,
# and one real move run of 100,000 files with its peak memory (goal: at most 1.2x the
# baseline's); then guessit over the same 10,000 names and the throughput ratio (goal: at
# least 100). Timed runs of the two programs take turns, so a busy machine weighs on both alike.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="${1:-$here/build/release/olvane-tamberk}"
baseline="${2:-}"
[[ -x "$program" ]] || { echo "no program at $program (run scripts/build.sh release)" >&2; exit 1; }
[[ -z "$baseline" || -x "$baseline" ]] || { echo "no baseline program at $baseline" >&2; exit 1; }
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

make_tree "$work/t10k" 10000
make_tree "$work/t100k" 100000

for p in "$program" ${baseline:+"$baseline"}; do
  lines="$("$p" -rename --format "$template" --action test "$work/t10k" | wc -l)"
  [[ "$lines" == 10001 ]] ||
    { echo "$p: expected 10,000 plan lines and a summary, got $lines" >&2; exit 1; }
done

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

# Every run is forked from here and waited for with wait4, which gives its wall time and its
# peak resident memory. The memory figure is the larger of the run's own and the forking
# interpreter's (about 10 MiB), far below the runs measured.
"$py" - "$template" "$work" "$runs" "$tguess" "$program" ${baseline:+"$baseline"} <<'EOF'
import os, shutil, sys, time
template, work, runs, tguess = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
programs = sys.argv[5:]
move_template = "{n}/Season {season}/{n} - {s00e00} - {vf}"

def run(program, args, summary_starts=None):
    """Wall time in seconds and peak memory in KiB of one run."""
    out_r, out_w = os.pipe()
    t = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        os.close(out_r)
        os.dup2(out_w, 1)
        os.dup2(os.open(os.devnull, os.O_WRONLY), 2)
        os.execv(program, [program, "-rename"] + args)
    os.close(out_w)
    tail = b""
    with os.fdopen(out_r, "rb") as f:
        while chunk := f.read(1 << 16):
            tail = (tail + chunk)[-4096:]
    _, status, usage = os.wait4(pid, 0)
    dt = time.perf_counter() - t
    lines = tail.decode(errors="replace").strip().splitlines()
    summary = lines[-1] if lines else ""
    if status != 0 or (summary_starts and not summary.startswith(summary_starts)):
        sys.exit(f"{program} {' '.join(args)}: failed ({status}): {summary}")
    return dt, usage.ru_maxrss

def best_test(tree):
    best = {p: None for p in programs}
    for _ in range(runs):
        for p in programs:
            dt, _ = run(p, ["--format", template, "--action", "test", tree])
            best[p] = dt if best[p] is None else min(best[p], dt)
    return best

def move(p, source, expected, name):
    # A fresh tree for every run, so each run renames all of its files.
    tree = os.path.join(work, name)
    shutil.copytree(source, tree)
    os.sync()
    result = run(p, ["--format", move_template, "--action", "move", tree], expected)
    shutil.rmtree(tree)
    return result

t10k = best_test(os.path.join(work, "t10k"))
t100k = best_test(os.path.join(work, "t100k"))
peak_test = {p: run(p, ["--format", template, "--action", "test",
                         os.path.join(work, "t100k")])[1] for p in programs}
move10k = {p: None for p in programs}
for _ in range(min(runs, 3)):
    for j, p in enumerate(programs):
        dt, _ = move(p, os.path.join(work, "t10k"), "10000 renamed", f"move{j}")
        move10k[p] = dt if move10k[p] is None else min(move10k[p], dt)
move100k = {p: move(p, os.path.join(work, "t100k"), "100000 renamed", f"move{j}")
            for j, p in enumerate(programs)}

ours = programs[0]
base = programs[1] if len(programs) > 1 else None
# label, unit, value per program, goal (given the program's value and the baseline's)
rows = [
    ("--action test, 10,000 files", "ms", {p: t10k[p] * 1000 for p in programs}, None),
    ("--action test, 100,000 files", "ms", {p: t100k[p] * 1000 for p in programs}, None),
    ("100,000 against 10,000 (goal <= 10)", "x", {p: t100k[p] / t10k[p] for p in programs},
     lambda v, b: v <= 10),
    ("peak memory, test, 100,000 files (goal <= 45 MiB)", "MiB",
     {p: peak_test[p] / 1024 for p in programs}, lambda v, b: v <= 45),
    ("--action move, 10,000 files", "ms", {p: move10k[p] * 1000 for p in programs}, None),
    ("--action move, 100,000 files (one run)", "ms",
     {p: move100k[p][0] * 1000 for p in programs}, None),
    ("peak memory, move, 100,000 files (goal <= 1.2x base)", "MiB",
     {p: move100k[p][1] / 1024 for p in programs},
     lambda v, b: None if b is None else v <= 1.2 * b),
]
print(f"program:  {ours}")
if base:
    print(f"baseline: {base}")
print(f"{'':54} {'program':>9}" + (f" {'baseline':>9} {'ratio':>7}" if base else ""))
for label, unit, values, goal in rows:
    digits = 2 if unit == "x" else 1
    v = values[ours]
    line = f"{label:54} {v:9.{digits}f}"
    b = values[base] if base else None
    if base:
        line += f" {b:9.{digits}f} {v / b:6.2f}x"
    line += f"  {unit:3}"
    verdict = goal(v, b) if goal else None
    if verdict is not None:
        line += "  met" if verdict else "  NOT MET"
    print(line)
theirs = 10000 / tguess
print(f"guessit, same 10,000 names in one process: {tguess * 1000:.1f} ms ({theirs:,.0f} names/s)")
print(f"throughput ratio against guessit (goal >= 100): {10000 / t10k[ours] / theirs:.1f}x")
EOF
