# SPDX-License-Identifier: GPL-3.0-or-later
# The label of each test of one test file, by what the test itself uses:
#   OT_MARKS=<regex> awk -v source=<test file> -f test_labels.awk <headers it includes...> <test file>
# prints one line per TEST, TEST_F or TEST_P: "integration" or "unit", a blank and its gtest filter
# pattern. A test is integration when its own body, its fixture, or a helper of the file that they
# name (however deep) matches `marks` (the calls that start a process, open a socket or mount), or
# names something defined in an included header that does (directly or through its includes).
# Definitions are found as clang-format lays them out: a test, function or class starts at column 0
# and ends at the first line that is "}" or "};" at column 0.
function word_regex(names) { return "(^|[^A-Za-z0-9_])(" names ")([^A-Za-z0-9_]|$)" }
function add_name(list, name) { return list == "" ? name : list "|" name }
# The name a definition starting on this line gives, or "".
function defined_name(line,    m) {
  if (line ~ /^(class|struct) [A-Za-z_][A-Za-z0-9_]*/) {
    sub(/^(class|struct) /, "", line); sub(/[^A-Za-z0-9_].*$/, "", line); return line
  }
  if (line ~ /^[A-Za-z_][^;=]*[ *&:]~?[A-Za-z_][A-Za-z0-9_]*\(/ && line !~ /^(TEST|TEST_F|TEST_P|INSTANTIATE_TEST_SUITE_P|namespace|return|using)[ (]/) {
    sub(/\(.*$/, "", line); sub(/^.*[ *&:~]/, "", line); return line
  }
  return ""
}
BEGIN { marks = ENVIRON["OT_MARKS"] }
FNR == 1 { file = FILENAME; files[++nfiles] = file }
FILENAME != source {
  if ($0 ~ marks) own_mark[file] = 1
  if ($0 ~ /^#include "/) { inc = $0; sub(/^#include "/, "", inc); sub(/".*$/, "", inc); includes[file] = includes[file] " " inc }
  name = defined_name($0)
  if (name != "") header_names[file] = add_name(header_names[file], name)
  next
}
{
  lines[++n] = $0
}
END {
  # Headers: marked by their own text or by what they include, however deep.
  do {
    changed = 0
    for (i = 1; i <= nfiles; i++) {
      f = files[i]
      if (f == source || (f in marked_header)) continue
      if (own_mark[f]) { marked_header[f] = 1; changed = 1; continue }
      k = split(includes[f], incs, " ")
      for (j = 1; j <= k; j++) for (g in marked_header) {
        if (g ~ ("(^|/)" incs[j] "$")) { marked_header[f] = 1; changed = 1 }
      }
    }
  } while (changed)
  outside = ""
  for (f in marked_header) if (header_names[f] != "") outside = add_name(outside, header_names[f])

  # The file's own definitions and tests, each with its text.
  nblocks = 0
  for (i = 1; i <= n; i++) {
    line = lines[i]
    kind = ""
    # A long test name may put its second half on the next line.
    if (line ~ /^TEST(_F|_P)?\(/) while (line !~ /\)/ && i < n) line = line " " lines[++i]
    if (line ~ /^TEST(_F|_P)?\(/) {
      kind = line; sub(/\(.*$/, "", kind)
      args = line; sub(/^[A-Z_]*\( */, "", args); sub(/\).*$/, "", args); gsub(/ /, "", args)
      split(args, parts, ",")
      name = parts[1] "." parts[2]
    } else {
      name = defined_name(line)
      if (name == "" || line ~ /;$/) continue
      kind = "def"
    }
    text = line
    j = i
    # A definition that opens and closes on its first line ends there.
    if (!(line ~ /\{/ && line ~ /\};?$/)) {
      for (j = i + 1; j <= n && lines[j] !~ /^};?( |$)/; j++) text = text "\n" lines[j]
    }
    b = ++nblocks
    bkind[b] = kind; bname[b] = name; btext[b] = text
    bmarked[b] = (text ~ marks) || (outside != "" && text ~ word_regex(outside))
    i = j
  }
  # A block that names a marked definition of the file is marked too.
  do {
    changed = 0
    local = ""
    for (b = 1; b <= nblocks; b++) if (bkind[b] == "def" && bmarked[b]) local = add_name(local, bname[b])
    if (local == "") break
    for (b = 1; b <= nblocks; b++) {
      if (bmarked[b]) continue
      # A test's first line names its fixture, so a marked fixture marks its tests here too.
      if (btext[b] ~ word_regex(local)) {
        bmarked[b] = 1; changed = 1
      }
    }
  } while (changed)
  for (b = 1; b <= nblocks; b++) {
    if (bkind[b] == "def") continue
    pattern = bkind[b] == "TEST_P" ? "*/" bname[b] "/*" : bname[b]
    print (bmarked[b] ? "integration" : "unit"), pattern
  }
}
