// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line rename mode end to end on real folders: in this process through cli::run,
// and as the built program where what is tested is the process's own streams (their order in
// one pipe, a terminal, a full disk).
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli_process.h"
#include "support/exfat_drive.h"
#include "support/sandbox.h"

namespace ot::test {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The expected help is kept as a data file and compared whole, so a change to the program's help
// text has to be made in usage.txt as well.
std::string usage() {
  return Sandbox::read(std::string(OT_TEST_DATA_DIR) + "/cli/usage.txt");
}

// The code starts at -1, which no test here expects, so a result that was never filled in can't
// pass for a success.
struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Gives each test a work folder for the files and a config folder for the settings, both inside
// the sandbox, and runs the mode in this process with string streams in place of the standard
// ones.
class CliRun : public SandboxedTest {
 protected:
  // run_here changes into the work folder, so it has to exist before the first run. Tests that
  // delete it between cases rely on file() to bring it back.
  void SetUp() override {
    fs::create_directories(work());
    fs::create_directories(config());
  }

  fs::path work() const { return sandbox_ / "work"; }
  fs::path config() const { return sandbox_ / "config"; }

  // A file under the work folder whose content names it, to tell files apart after a rename.
  fs::path file(const std::string& rel) const { return sandbox_.write("work/" + rel, rel); }

  // The mode in this process, in the work folder, with the sandbox as its configuration home.
  RunResult run(Args args) const {
    // The arguments are taken by value, so the flag goes into this copy and a caller can use its
    // own list again for a second run.
    args.insert(args.begin(), "-rename");
    return run_here(std::move(args));
  }
  // Passes the arguments on without adding "-rename", which the help test needs for "-h" alone.
  RunResult run_here(Args args) const {
    // Both variables stay set until this function returns, so they cover the whole of cli::run.
    const ScopedEnv xdg("XDG_CONFIG_HOME", config().c_str());
    const ScopedEnv home("HOME", config().c_str());
    // The current folder belongs to the whole process. Relative inputs such as "in" or "." are
    // resolved against it, so it is switched to the work folder for the run and put back before
    // the next test.
    const fs::path before = fs::current_path();
    fs::current_path(work());
    std::ostringstream out, err;
    RunResult r;
    r.code = cli::run(std::move(args), out, err);
    fs::current_path(before);
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  // Writes the settings where the mode looks for them under XDG_CONFIG_HOME. WhichErrorWins counts
  // the entries of this folder, so a second file written here would change its result.
  void save_settings(const std::string& json) const {
    sandbox_.write("config/did.ezeruzureraza.roz/settings.json", json);
  }

  // Reads through symbolic links, so comparing the content also shows that a link reaches its
  // file.
  std::string content(const std::string& rel) const { return Sandbox::read(work() / rel); }

  // Four files that give four different outcomes under "{n}" with the default conflict policy.
  // MixedRun holds the matching lines, so the two have to change together.
  void mixed_files() const {
    file("Show.S01E01.mkv");
    file("S01E02.mkv");              // no series name: "{n}" renders to nothing
    file("Back\\slash.S01E03.mkv");  // a backslash in the new name fails that item
    file("Show.S01E04.mkv");         // meets the first one's new name
  }
};

// The built program as a child process, for what only a process has: its standard streams.
class CliProcess : public CliRun {
 protected:
  // With merged streams run_program fills `merged` and, since nothing is written to the error
  // pipe, leaves `out` and `err` empty. Tests using this must look at `merged`.
  ProcessResult run_merged(Args args) const {
    args.insert(args.begin(), "-rename");
    return run_program(args, {work(), config(), /*merge_streams=*/true});
  }
};

// Help is found wherever it stands: after the unknown option "-q" and the unknown source "x", and
// even in the place of the value of --format.
TEST_F(CliRun, HelpWinsOverEverythingAndTouchesNothing) {
  file("Show.S01E01.mkv");
  for (const Args& args : {Args{"-h"}, Args{"--help"}, Args{"-rename", "-q", "--db", "x", "-h"},
                           Args{"-rename", "--format", "--help", "Show.S01E01.mkv"}}) {
    SCOPED_TRACE(args.back());
    const auto r = run_here(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, usage());
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(fs::exists(work() / "Show.S01E01.mkv"));
}

// Errors in the arguments themselves exit with 2 and print the message, a blank line and the
// usage. No "a.mkv" exists here, so these errors are reported before any input is looked for.
TEST_F(CliRun, ArgumentErrorsGoToStandardErrorWithTheUsage) {
  struct Case {
    std::string_view name;
    Args args;
    std::string message;
  };
  // The source is given as "TVDB" and reported as "tvdb": it is put in lower case before it is
  // compared, which is also why "OMDB" is accepted in the next test.
  const Case cases[] = {
      {"unknown option", {"--format", "{n}", "-q", "a.mkv"}, "unrecognized flag \"-q\""},
      {"no template", {}, "-rename needs --format \"<naming scheme>\""},
      {"no input", {"--format", "{n}"}, "-rename needs at least one input file or folder"},
      {"bad source",
       {"--format", "{n}", "--db", "TVDB", "a.mkv"},
       "unknown --db source \"tvdb\" (expected tmdb, tvmaze, or omdb)"},
      {"value missing", {"a.mkv", "--format", "{n}", "--conflict"}, "--conflict needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.message + "\n\n" + usage());
  }
}

// The rows fix the order of the checks: collect the files, compile the template, look for the
// token or key, then render the names. Each of the first two rows holds a later error as well,
// which must not be the one reported.
TEST_F(CliRun, WhichErrorWins) {
  file("Show.S01E01.mkv");
  // A key made of spaces counts as missing. The same file holds no TMDB token, so it serves both
  // credential rows.
  save_settings("{\n  \"omdb_api_key\": \"   \"\n}");
  struct Case {
    std::string_view name;
    Args args;
    int code;
    std::string err;
  };
  // Finding no files and ending with an empty plan exit with 1, while a bad template or a missing
  // credential exits with 2. Unlike argument errors, none of these prints the usage.
  const Case cases[] = {
      {"nothing collected beats a bad template and a missing token",
       {"--format", "{n", "--db", "tmdb", "missing.mkv", "nowhere/"},
       1,
       "error: no files found under the given input(s)\n"},
      {"a bad template beats a missing token",
       {"--format", "{n", "--db", "tmdb", "Show.S01E01.mkv"},
       2,
       "error: invalid --format expression: syntax error in expression `{n`: missing '}'\n"},
      {"missing TMDB token",
       {"--format", "{n}", "--db", "tmdb", "Show.S01E01.mkv"},
       2,
       "error: --db tmdb needs a TMDB token already saved through the app's own Fetch Data "
       "Settings\n"},
      {"blank OMDb key",
       {"--format", "{n}", "--db", "OMDB", "Show.S01E01.mkv"},
       2,
       "error: --db omdb needs an OMDb API key already saved through the app's own Fetch Data "
       "Settings\n"},
      {"empty template: every file warned, then the empty plan",
       {"--format", "", "Show.S01E01.mkv"},
       1,
       "warning: couldn't render a name for Show.S01E01.mkv (expression yields empty value: ) - "
       "skipping\nerror: every file's naming scheme failed to render - nothing to rename\n"},
      {"empty plan ends a test run the same way",
       {"--format", "{t}", "--action", "test", "Show.S01E01.mkv"},
       1,
       "warning: couldn't render a name for Show.S01E01.mkv (expression yields empty value: "
       "{t}) - skipping\nerror: every file's naming scheme failed to render - nothing to "
       "rename\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(fs::exists(work() / "Show.S01E01.mkv"));
  // The command-line mode only reads the configuration: nothing new appears there.
  EXPECT_EQ(std::distance(fs::directory_iterator(config() / "did.ezeruzureraza.roz"), {}), 1);
}

// Covers what is collected as well as how it is listed. Hidden files and folders met inside
// "shows/" are passed over, but "shows/.Show.S01E04.mkv" is taken because it is named outright.
// "shows/a/Show.S01E01.MKV" is reached both through its folder and by name, and is listed once.
TEST_F(CliRun, TestActionListsTheCollectedPlanInOrderAndTouchesNothing) {
  file("shows/b/Show.S01E02.mkv");
  file("shows/a/Show.S01E01.MKV");
  file("shows/.hidden/Show.S01E03.mkv");
  file("shows/.Show.S01E04.mkv");
  file("shows/Season 1/Show.S01E05.mkv");
  file("shows/notes");  // no extension: no dot is added
  file("Other.S02E01.mkv");
  const auto r = run({"--format", "{n} - {s00e00}{name}", "--action", "TEST", "shows/",
                      "./Other.S02E01.mkv", "shows/a/Show.S01E01.MKV", "shows/.Show.S01E04.mkv"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  // The list is sorted by path, not by the order of the arguments, and capitals come before small
  // letters, so "shows/Season 1" precedes "shows/a". The left side keeps the path as it was given,
  // while the right side is the new name without its folder.
  EXPECT_EQ(r.out,
            "./Other.S02E01.mkv  ->  Other - S02E01Other.S02E01.mkv\n"
            "shows/.Show.S01E04.mkv  ->  Show - S01E04.Show.S01E04.mkv\n"
            "shows/Season 1/Show.S01E05.mkv  ->  Show - S01E05Show.S01E05.mkv\n"
            "shows/a/Show.S01E01.MKV  ->  Show - S01E01Show.S01E01.mkv\n"
            "shows/b/Show.S01E02.mkv  ->  Show - S01E02Show.S01E02.mkv\n"
            "shows/notes  ->  notes - notes\n"
            "6 file(s) would be renamed (--action test: nothing was touched)\n");
  EXPECT_TRUE(fs::exists(work() / "shows/a/Show.S01E01.MKV"));
  EXPECT_TRUE(fs::exists(work() / "shows/notes"));
}

// Slashes in the template make subfolders below the file's own folder, so a file in "in/" ends up
// under "in/Show Name/Season 1/" and not under the work folder itself.
TEST_F(CliRun, EachActionRenamesIntoSubfolders) {
  struct Case {
    std::string action;
    bool source_stays;
    bool is_link;
  };
  for (const Case& c :
       {Case{"move", false, false}, Case{"copy", true, false}, Case{"symlink", true, true}}) {
    SCOPED_TRACE(c.action);
    // Each action starts from an empty folder. Otherwise the target left by the one before would
    // already exist and the default policy would skip the file.
    fs::remove_all(work());
    file("in/Show.Name.S01E02.720p.HDTV.x264-GRP.mkv");
    const auto r = run({"--format", "{n}/Season {season}/{n} {s00e00} [{vf} {source} {vc} {group}]",
                        "--action", c.action, "in"});
    const std::string target = "in/Show Name/Season 1/Show Name S01E02 [720p HDTV x264 GRP].mkv";
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "in/Show.Name.S01E02.720p.HDTV.x264-GRP.mkv  ->  " + target +
                         "\n1 renamed, 0 unchanged, 0 skipped, 0 failed\n");
    EXPECT_EQ(fs::exists(work() / "in/Show.Name.S01E02.720p.HDTV.x264-GRP.mkv"), c.source_stays);
    EXPECT_EQ(fs::is_symlink(work() / target), c.is_link);
    // A link made from a relative input still reaches the file from its own folder.
    EXPECT_EQ(content(target), "in/Show.Name.S01E02.720p.HDTV.x264-GRP.mkv");
  }
  // No rename history: the configuration folder is never created.
  EXPECT_FALSE(fs::exists(config() / "did.ezeruzureraza.roz"));
}

// Covers a file given with "./" and a folder given with a trailing slash. "links/" is made beside
// each source, so the two links end up in different folders.
TEST_F(CliRun, LinksFromRelativeInputsReachTheirFiles) {
  file("Movie.Name.2010.1080p.mkv");
  file("deep/er/Show.S03E04.mkv");
  const auto r2 = run(
      {"--format", "links/{n}", "--action", "symlink", "./Movie.Name.2010.1080p.mkv", "deep/er/"});
  EXPECT_EQ(r2.code, 0) << r2.err;
  EXPECT_EQ(content("links/Movie Name.mkv"), "Movie.Name.2010.1080p.mkv");
  EXPECT_EQ(content("deep/er/links/Show.mkv"), "deep/er/Show.S03E04.mkv");
  // A link holding the relative text "deep/er/Show.S03E04.mkv" would be looked up from
  // deep/er/links and find nothing, so the path stored in it has to be absolute.
  EXPECT_TRUE(fs::read_symlink(work() / "deep/er/links/Show.mkv").is_absolute());
}

// One file meets a target that already exists and isn't part of the batch. The three policies
// leave it alone, pick a free name beside it, or replace it.
TEST_F(CliRun, ConflictPolicies) {
  struct Case {
    std::string policy;
    int code;
    std::string out, err;
    std::string in_target;  // content at "Show S01E01.mkv" afterwards
    bool source_stays;
  };
  // A skip is no failure: the exit code stays 0, although its line goes to standard error. The
  // summary goes to standard output in each case.
  const Case cases[] = {
      {"skip", 0, "0 renamed, 0 unchanged, 1 skipped, 0 failed\n",
       "skipped (target already exists): Show.S01E01.mkv  ->  Show S01E01.mkv\n", "old", true},
      {"auto-number", 0,
       "Show.S01E01.mkv  ->  Show S01E01 (1).mkv\n1 renamed, 0 unchanged, 0 skipped, 0 failed\n",
       "", "old", false},
      {"override", 0,
       "Show.S01E01.mkv  ->  Show S01E01.mkv\n1 renamed, 0 unchanged, 0 skipped, 0 failed\n", "",
       "Show.S01E01.mkv", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    fs::remove_all(work());
    file("Show.S01E01.mkv");
    // Files made by file() contain their own name, so "old" tells whether the target kept its
    // content or was replaced.
    sandbox_.write("work/Show S01E01.mkv", "old");
    const auto r = run({"--format", "{n} {s00e00}", "--conflict", c.policy, "Show.S01E01.mkv"});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(content("Show S01E01.mkv"), c.in_target);
    EXPECT_EQ(fs::exists(work() / "Show.S01E01.mkv"), c.source_stays);
    if (c.policy == "auto-number") {
      EXPECT_EQ(content("Show S01E01 (1).mkv"), "Show.S01E01.mkv");
    }
  }
}

// "{name}" gives back the stem and the extension is added again, so each target equals its source.
// Such files are counted as unchanged, but get no line of their own here, unlike in a test
// listing.
TEST_F(CliRun, UnchangedFilesPrintNoLines) {
  file("a.mkv");
  file("b.srt");
  file("c");
  const auto r = run({"--format", "{name}", "."});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "0 renamed, 3 unchanged, 0 skipped, 0 failed\n");
  EXPECT_EQ(r.err, "");
}

// The lines of a run over mixed_files(): a warning, a failure, a skip and a rename.
struct MixedRun {
  // The input is ".", so the reported paths start with "./".
  std::string warning =
      "warning: couldn't render a name for ./S01E02.mkv (expression yields empty value: {n}) - "
      "skipping\n";
  // The path before the bracket is the source, while the quoted text in the reason is the rendered
  // name, without the "./" of its folder.
  std::string failed =
      "failed: ./Back\\slash.S01E03.mkv (\"Back\\slash.mkv\" is not a valid target: backslashes "
      "aren't allowed - use / to organize into subfolders)\n";
  std::string renamed = "./Show.S01E01.mkv  ->  ./Show.mkv\n";
  std::string skipped = "skipped (target already exists): ./Show.S01E04.mkv  ->  ./Show.mkv\n";
  // The counts add up to three for four files: the one whose name didn't render has no item in the
  // plan and shows up in the warning alone.
  std::string summary = "1 renamed, 0 unchanged, 1 skipped, 1 failed\n";
};

TEST_F(CliRun, WarningsFailuresAndSkipsGoToStandardError) {
  const MixedRun m;
  mixed_files();
  const auto r = run({"--format", "{n}", "."});
  // The failed item makes the exit code 1. The skip alone would leave it at 0.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, m.renamed + m.summary);
  // The warning comes first although "Back\slash" sorts before "S01E02": names are rendered for
  // the whole batch before the first file is moved.
  EXPECT_EQ(r.err, m.warning + m.failed + m.skipped);
  // Show.S01E01 comes before Show.S01E04 in the sorted order, so it gets the name and the later
  // one is skipped.
  EXPECT_EQ(content("Show.mkv"), "Show.S01E01.mkv");
  EXPECT_TRUE(fs::exists(work() / "Show.S01E04.mkv"));
}

// The same run as above, but both streams share one pipe, which shows the rename between the
// failure and the skip. If standard output were held back while error lines went out at once, the
// rename would arrive too late.
TEST_F(CliProcess, WarningsFailuresAndSkipsKeepTheirOrderInOnePipe) {
  const MixedRun m;
  mixed_files();
  const auto merged = run_merged({"--format", "{n}", "."});
  EXPECT_EQ(merged.code, 1);
  EXPECT_EQ(merged.merged, m.warning + m.failed + m.renamed + m.skipped + m.summary);
  EXPECT_EQ(content("Show.mkv"), "Show.S01E01.mkv");
}

// The report lines of the stream-order tests: a file whose scheme rendered nothing, one renamed
// to "A<e>.mkv", and one whose new name "B\<e>" holds a backslash.
std::string not_rendered_line(const std::string& name, const std::string& format) {
  // The template is full of braces, so it is passed as an argument, which fmt inserts as it is,
  // and not made part of the format string.
  return fmt::format(
      "warning: couldn't render a name for ./{} (expression yields empty value: {}) - skipping\n",
      name, format);
}
std::string renamed_line(const std::string& name, int e) {
  return fmt::format("./{}  ->  ./A{}.mkv\n", name, e);
}
// Two backslashes in this literal make one in the text: episode 2 gives "B\2.mkv".
std::string backslash_failure_line(const std::string& name, int e) {
  return fmt::format(
      "failed: ./{} (\"B\\{}.mkv\" is not a valid target: backslashes aren't allowed - use / "
      "to organize into subfolders)\n",
      name, e);
}

TEST_F(CliProcess, ManyLinesOfBothStreamsKeepTheirOrderInOnePipe) {
  // Per file, by its episode number: a print, then a warning (nothing rendered), a rename, or a
  // failure (a backslash in the new name). Prints and warnings alternate during the plan,
  // renamed lines and failures during the moves.
  const std::string format =
      R"({print("e" + episode); let e = episode.to_int(); )"
      R"(if e % 3 == 0 { "" } else if e % 3 == 1 { "A" + e } else { "B\\" + e }})";
  // What is expected is gathered in two parts because the program renders the whole batch before
  // it moves anything: prints and warnings fill `plan`, renames and failures fill `moves`.
  std::string plan, moves;
  int renamed = 0, failed = 0;
  for (int e = 1; e <= 300; ++e) {
    // The zeros keep the sorted order equal to the loop's order. Without them E10 would come
    // before E2 and the expected lines would be out of step.
    const std::string name = fmt::format("Show.S01E{:03}.mkv", e);
    file(name);
    // The template prints the plain number, so S01E007 gives "e7". It prints before it picks a
    // branch, so a warning comes right after the print of its own file.
    plan += fmt::format("e{}\n", e);
    if (e % 3 == 0) {
      plan += not_rendered_line(name, format);
    } else if (e % 3 == 1) {
      moves += renamed_line(name, e);
      ++renamed;
    } else {
      moves += backslash_failure_line(name, e);
      ++failed;
    }
  }
  const auto r = run_merged({"--format", format, "."});
  // A third of the 300 files, 100, fail on their backslash, which makes the exit code 1.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.merged,
            plan + moves +
                fmt::format("{} renamed, 0 unchanged, 0 skipped, {} failed\n", renamed, failed));
}

TEST_F(CliProcess, RunsOfWarningsBetweenReportLinesOverSeveralOutputBlocks) {
  // The first 200 files each print a long line and are renamed: with nothing on standard error in
  // between, the prints fill more than one block. Then by episode number in fives: two files
  // render nothing (two warnings in a row), two get a backslash (two failures in a row), the
  // fifth prints and is renamed.
  const std::string format =
      R"({let e = episode.to_int(); let r = e % 5; )"
      R"(if e <= 200 || r == 0 { print("e" + e + " " + "x" * 600); "A" + e } )"
      R"(else if r <= 2 { "" } else { "B\\" + e }})";
  // Only the files that are renamed print here, so the warnings stand in `plan` without a print of
  // their own. The first 200 prints alone come to 121,092 bytes.
  std::string plan, moves;
  int renamed = 0, failed = 0;
  for (int e = 1; e <= 900; ++e) {
    const std::string name = fmt::format("Show.S01E{:03}.mkv", e);
    file(name);
    // These branches repeat the template's conditions and have to change with them. Beyond episode
    // 200 each group of five gives two warnings, two failures and one rename, so the 900 files end
    // as 340 renamed, 280 failed and 280 without an item.
    if (e <= 200 || e % 5 == 0) {
      plan += fmt::format("e{} {}\n", e, std::string(600, 'x'));
      moves += renamed_line(name, e);
      ++renamed;
    } else if (e % 5 <= 2) {
      plan += not_rendered_line(name, format);
    } else {
      moves += backslash_failure_line(name, e);
      ++failed;
    }
  }
  const auto r = run_merged({"--format", format, "."});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.merged,
            plan + moves +
                fmt::format("{} renamed, 0 unchanged, 0 skipped, {} failed\n", renamed, failed));
}

// A name's control characters would recolour a terminal, move its cursor or split a report
// line: a terminal sees them as \xHH, a pipe gets the names as they are.
TEST_F(CliProcess, ControlCharactersInNamesReachATerminalEscaped) {
  // The first run renames four of these files, so the folder is emptied and filled again before
  // the second one.
  const auto setup = [&] {
    fs::remove_all(work());
    file("a\x1B[31mred.mkv");
    file("b\nline.mkv");
    // The literal is split because a hex escape takes in each hex digit that follows: unsplit, the
    // "2" would be read as part of "\x9B".
    file(
        "c\xC2\x9B"
        "2J.mkv");  // U+009B, the one-character CSI
    file("d\t\x7F.mkv");
    file("e\x1B[1m\\slash.mkv");  // fails: its new name holds a backslash
  };
  // Builds the five report lines for a given spelling of the control characters, so both runs are
  // held to the same text apart from the escaping. The failure is the last one because its file
  // sorts last.
  const auto lines = [](const std::string& esc, const std::string& nl, const std::string& csi,
                        const std::string& tab_del) {
    return std::vector<std::string>{
        "./a" + esc + "[31mred.mkv  ->  ./a" + esc + "[31mred!.mkv\n",
        "./b" + nl + "line.mkv  ->  ./b" + nl + "line!.mkv\n",
        "./c" + csi + "2J.mkv  ->  ./c" + csi + "2J!.mkv\n",
        "./d" + tab_del + ".mkv  ->  ./d" + tab_del + "!.mkv\n",
        "failed: ./e" + esc + "[1m\\slash.mkv (\"e" + esc +
            "[1m\\slash!.mkv\" is not a valid target: backslashes aren't allowed - use / to "
            "organize into subfolders)\n",
    };
  };
  const std::string summary = "4 renamed, 0 unchanged, 0 skipped, 1 failed\n";

  setup();
  const auto terminal = run_program({"-rename", "--format", "{name}!", "."},
                                    {work(), config(), false, /*on_terminal=*/true});
  EXPECT_EQ(terminal.code, 1);
  // The escape shows the character's number and not its bytes: U+009B is stored as C2 9B but
  // appears as \x9B. The line feed becomes \x0A, so the name stays on one report line.
  const auto shown = lines("\\x1B", "\\x0A", "\\x9B", "\\x09\\x7F");
  EXPECT_EQ(terminal.merged, shown[0] + shown[1] + shown[2] + shown[3] + shown[4] + summary);
  EXPECT_TRUE(fs::exists(work() / "b\nline!.mkv"));  // the rename itself used the real bytes

  setup();
  // The string streams used here are no terminal, so the names come through unescaped.
  const auto piped = run({"--format", "{name}!", "."});
  EXPECT_EQ(piped.code, 1);
  const auto raw = lines("\x1B", "\n", "\xC2\x9B", "\t\x7F");
  EXPECT_EQ(piped.out, raw[0] + raw[1] + raw[2] + raw[3] + summary);
  EXPECT_EQ(piped.err, raw[4]);
}

// The bytes FF and FE can't occur in valid UTF-8, so the reports show U+FFFD in their place, while
// the files are still found by their real bytes.
TEST_F(CliRun, NamesThatAreNotTextAreRenamedByTheirBytes) {
  file("b\xFF.S01E02.mkv");
  file("d\xFE/Show.S01E01.mkv");
  const auto r = run({"--format", "{s00e00} {name}", "b\xFF.S01E02.mkv", "d\xFE"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "b\uFFFD.S01E02.mkv  ->  S01E02 b\uFFFD.S01E02.mkv\n"
            "d\uFFFD/Show.S01E01.mkv  ->  d\uFFFD/S01E01 Show.S01E01.mkv\n"
            "2 renamed, 0 unchanged, 0 skipped, 0 failed\n");
  EXPECT_FALSE(fs::exists(work() / "b\xFF.S01E02.mkv"));
  // "{name}" is text, so the new name really holds U+FFFD where the old one had the byte FF.
  EXPECT_EQ(content("S01E02 b\uFFFD.S01E02.mkv"), "b\xFF.S01E02.mkv");
  // The folder isn't part of the rendered name and keeps its raw byte, though the report shows it
  // as U+FFFD.
  EXPECT_EQ(content("d\xFE/S01E01 Show.S01E01.mkv"), "d\xFE/Show.S01E01.mkv");

  // A file name may hold bytes that aren't text, but the template may not. This counts as an
  // argument error, with exit code 2 and the usage.
  const auto bad = run({"--format", "{n}\xFF", "d\xFE"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err, "error: --format needs a naming scheme in valid UTF-8\n\n" + usage());
}

// A missing input gets no message of its own, and a folder holding just a hidden file yields
// nothing. The error comes once for the whole batch.
TEST_F(CliRun, NothingCollectedFromMissingOrHiddenInputs) {
  file("only/.hidden.mkv");
  const auto r = run({"--format", "{n}", "only", "missing.mkv"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: no files found under the given input(s)\n");
}

TEST_F(CliRun, TestListingShowsWhatTheRealRunWouldRefuseWithItsReason) {
  struct Case {
    std::string format, new_name, reason;
  };
  // Three hundred characters go past the 255 bytes that common Linux file systems allow for one
  // name, so this reason comes from the system and not from the check of the name's form.
  const std::string too_long(300, 'x');
  const Case cases[] = {
      {"x//{name}", "x//a.mkv",
       "\"x//a.mkv\" is not a valid target: contains an empty path segment (e.g. a leading, "
       "trailing, or doubled '/')"},
      {"../{name}", "../a.mkv",
       "\"../a.mkv\" is not a valid target: contains a '.' or '..' path segment"},
      {"x/./{name}", "x/./a.mkv",
       "\"x/./a.mkv\" is not a valid target: contains a '.' or '..' path segment"},
      {too_long + "{name}", too_long + "a.mkv", "File name too long (os error 36)"},
  };
  for (const auto& c : cases) {
    // The last row's name is 305 characters long, so the trace is cut short.
    SCOPED_TRACE(c.new_name.substr(0, 12));
    fs::remove_all(work());
    file("a.mkv");
    const auto listed = run({"--format", c.format, "--action", "test", "a.mkv"});
    EXPECT_EQ(listed.code, 1);
    // An item that would fail is listed with its reason but left out of the total, and it makes
    // even a test run exit with 1.
    EXPECT_EQ(listed.out, fmt::format("a.mkv  ->  {}  (would fail: {})\n"
                                      "0 file(s) would be renamed (--action test: nothing was "
                                      "touched)\n",
                                      c.new_name, c.reason));
    // The real run refuses it the same way, and makes no folder first.
    const auto real = run({"--format", c.format, "a.mkv"});
    EXPECT_EQ(real.code, 1);
    EXPECT_EQ(real.err, fmt::format("failed: a.mkv ({})\n", c.reason));
    // A single entry means that a.mkv is alone: the folder "x" from "x//a.mkv" would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(work()), fs::directory_iterator()), 1);
  }
}

// Each case lists first and then really runs on the same files, and both must end with the same
// exit code. The two files cover an item whose target exists and one that already has its new
// name.
TEST_F(CliRun, TestListingTakesEveryDecisionOfTheRunWithItsAction) {
  struct Case {
    std::string name;
    Args options;
    int code;
    std::string listed, ran;
  };
  const std::string skip = "  (would skip: target already exists)";
  // The listing prints the unchanged file and counts it in its total, while the real run reports
  // it as unchanged. That is why "2 file(s)" in the auto-number case goes with "1 renamed, 1
  // unchanged".
  const Case cases[] = {
      {"skip",
       {},
       0,
       "Show S01E05.mkv  ->  Show S01E05.mkv\n"
       "Show.S01E01.mkv  ->  Show S01E01.mkv" +
           skip + "\n" + "1 file(s) would be renamed (--action test: nothing was touched)\n",
       "0 renamed, 1 unchanged, 1 skipped, 0 failed\n"},
      {"auto-number",
       {"--conflict", "auto-number"},
       0,
       "Show S01E05.mkv  ->  Show S01E05.mkv\n"
       "Show.S01E01.mkv  ->  Show S01E01 (1).mkv\n"
       "2 file(s) would be renamed (--action test: nothing was touched)\n",
       "Show.S01E01.mkv  ->  Show S01E01 (1).mkv\n1 renamed, 1 unchanged, 0 skipped, 0 failed\n"},
      // The action given before the test flag is the one tested.
      {"link",
       {"--action", "symlink", "--conflict", "override"},
       0,
       "Show S01E05.mkv  ->  Show S01E05.mkv\n"
       "Show.S01E01.mkv  ->  Show S01E01.mkv\n"
       "2 file(s) would be renamed (--action test: nothing was touched)\n",
       "Show.S01E01.mkv  ->  Show S01E01.mkv\n1 renamed, 1 unchanged, 0 skipped, 0 failed\n"},
      {"copy onto a file of the batch",
       {"--action", "copy", "--conflict", "override", "--format",
        "{if name == \"Show.S01E01\" { \"Show "
        "S01E05\" } else { name }}"},
       1,
       "Show S01E05.mkv  ->  Show S01E05.mkv\n"
       "Show.S01E01.mkv  ->  Show S01E05.mkv  (would fail: another file of this batch is still "
       "at this name)\n"
       "1 file(s) would be renamed (--action test: nothing was touched)\n",
       "0 renamed, 1 unchanged, 0 skipped, 1 failed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work());
    file("Show.S01E01.mkv");
    file("Show S01E05.mkv");
    sandbox_.write("work/Show S01E01.mkv", "old");
    Args args = {"--format", "{n} {s00e00}"};
    // The case's options come after the common --format, and the later of two values counts: the
    // last case replaces the template this way.
    args.insert(args.end(), c.options.begin(), c.options.end());
    Args test = args;
    // "--action test" follows the case's own --action, so the run stays a listing but judges the
    // items by the action given before. This list is a copy, so the real run below doesn't get the
    // flag.
    test.insert(test.end(), {"--action", "test", "Show.S01E01.mkv", "Show S01E05.mkv"});
    const auto listed = run(test);
    EXPECT_EQ(listed.code, c.code);
    EXPECT_EQ(listed.out, c.listed);
    // Checked between the two runs, because with override the real run replaces this content.
    EXPECT_EQ(content("Show S01E01.mkv"), "old");
    args.insert(args.end(), {"Show.S01E01.mkv", "Show S01E05.mkv"});
    const auto ran = run(args);
    EXPECT_EQ(ran.code, c.code);
    EXPECT_EQ(ran.out, c.ran);
  }
}

TEST_F(CliRun, AFileWhoseNameDoesNotRenderIsStillAFileOfTheBatch) {
  // B's scheme renders nothing, so B has no item; override still doesn't put A over it.
  const std::string held = "another file of this batch is still at this name";
  file("A.mkv");
  file("B.mkv");
  const Args args = {"--format",   R"({if name == "A" { "B" } else { "" }})",
                     "--conflict", "override",
                     "A.mkv",      "B.mkv"};
  const std::string warning =
      "warning: couldn't render a name for B.mkv (the naming scheme rendered nothing) - "
      "skipping\n";
  Args test = args;
  // Position 4 is just past the two option pairs, so the flag goes in before the file names.
  test.insert(test.begin() + 4, {"--action", "test"});
  const auto listed = run(test);
  EXPECT_EQ(listed.code, 1);
  EXPECT_EQ(listed.out, "A.mkv  ->  B.mkv  (would fail: " + held +
                            ")\n0 file(s) would be renamed (--action test: nothing was touched)\n");
  const auto r = run(args);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "0 renamed, 0 unchanged, 0 skipped, 1 failed\n");
  // Both runs plan the same way, so the listing's warning is expected again here, followed by the
  // failure that the listing showed on standard output.
  EXPECT_EQ(r.err, listed.err + "failed: A.mkv (" + held + ")\n");
  EXPECT_EQ(content("A.mkv"), "A.mkv");
  EXPECT_EQ(content("B.mkv"), "B.mkv");
}

TEST_F(CliRun, NamesThatDifferOnlyInCaseAreOneNameOnAnExfatDrive) {
  // A USB stick: the drive keeps one of two spellings, so override must not put the second
  // episode over the first.
  const fs::path usb = work() / "usb";
  // The mount point has to exist before the drive is set up on it.
  fs::create_directory(usb);
  const ExfatDrive drive(sandbox_ / "usb.img", usb);
  // Where the drive can't be set up, the test is skipped with the reason. On a file system that
  // tells case apart, the two names wouldn't clash and the expectations below wouldn't hold.
  if (!drive.why_not().empty()) GTEST_SKIP() << drive.why_not();
  sandbox_.write("work/usb/The.Wire.S01E01.mkv", "first");
  sandbox_.write("work/usb/the.wire.S01E01.x264.mkv", "second");
  const Args args = {"--format", "{n} - {s00e00}", "--conflict", "override", "usb"};
  Args test = args;
  test.insert(test.begin() + 4, {"--action", "test"});
  const std::string taken = "another file of this batch already has this name";
  const auto listed = run(test);
  EXPECT_EQ(listed.code, 1);
  // "The" sorts before "the", so the first episode takes the name and the second is refused, in
  // the listing as in the run.
  EXPECT_EQ(listed.out,
            "usb/The.Wire.S01E01.mkv  ->  The Wire - S01E01.mkv\n"
            "usb/the.wire.S01E01.x264.mkv  ->  the wire - S01E01.mkv  (would fail: " +
                taken + ")\n1 file(s) would be renamed (--action test: nothing was touched)\n");
  const auto r = run(args);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "usb/The.Wire.S01E01.mkv  ->  usb/The Wire - S01E01.mkv\n"
            "1 renamed, 0 unchanged, 0 skipped, 1 failed\n");
  EXPECT_EQ(r.err, "failed: usb/the.wire.S01E01.x264.mkv (" + taken + ")\n");
  // Both contents are checked, since a replaced file would show up here even if the report looked
  // right.
  EXPECT_EQ(Sandbox::read(usb / "The Wire - S01E01.mkv"), "first");
  EXPECT_EQ(Sandbox::read(usb / "the.wire.S01E01.x264.mkv"), "second");
}

// Override replaces files outside the batch, but not a name that an earlier item has taken. The
// first of the three gets "Show.mkv" and the other two fail, where the default policy would count
// them as skipped.
TEST_F(CliRun, ItemsOntoOneNameUnderOverride) {
  file("Show.S01E01.mkv");
  file("Show.S01E02.mkv");
  file("Show.S01E03.mkv");
  const std::string taken = "another file of this batch already has this name";
  const Args args = {"--format", "{n}", "--conflict", "override", "."};
  const auto listed = run({"--format", "{n}", "--conflict", "override", "--action", "test", "."});
  EXPECT_EQ(listed.code, 1);
  EXPECT_EQ(listed.out, fmt::format("./Show.S01E01.mkv  ->  Show.mkv\n"
                                    "./Show.S01E02.mkv  ->  Show.mkv  (would fail: {0})\n"
                                    "./Show.S01E03.mkv  ->  Show.mkv  (would fail: {0})\n"
                                    "1 file(s) would be renamed (--action test: nothing was "
                                    "touched)\n",
                                    taken));
  const auto r = run(args);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "./Show.S01E01.mkv  ->  ./Show.mkv\n1 renamed, 0 unchanged, 0 skipped, 2 failed\n");
  EXPECT_EQ(r.err, fmt::format("failed: ./Show.S01E02.mkv ({0})\nfailed: ./Show.S01E03.mkv ({0})\n",
                               taken));
  // The winner's content is its own old name, which shows that neither of the later files was put
  // over it.
  EXPECT_EQ(content("Show.mkv"), "Show.S01E01.mkv");
  EXPECT_EQ(content("Show.S01E02.mkv"), "Show.S01E02.mkv");
  EXPECT_EQ(content("Show.S01E03.mkv"), "Show.S01E03.mkv");
}

TEST_F(CliRun, DoubleDashEndsTheOptions) {
  file("Show.S01E01.mkv");
  file("-h");
  file("--format");
  // After "--" both "-h" and "--format" are files, while the --format before it still sets the
  // template. Without "--" the "-h" would bring up the help.
  const auto r =
      run({"--format", "{name} x", "--action", "test", "--", "-h", "--format", "Show.S01E01.mkv"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "--format  ->  --format x\n"
            "-h  ->  -h x\n"
            "Show.S01E01.mkv  ->  Show.S01E01 x.mkv\n"
            "3 file(s) would be renamed (--action test: nothing was touched)\n");
  // "--" as an option's value is that value, not the end of the options.
  const auto value = run({"--format", "--", "--action", "test", "Show.S01E01.mkv"});
  EXPECT_EQ(value.code, 0);
  EXPECT_EQ(value.out,
            "Show.S01E01.mkv  ->  --.mkv\n"
            "1 file(s) would be renamed (--action test: nothing was touched)\n");
}

// A listing or the help that can't be written ends in failure with one line; a run's report,
// its only record, is told on standard error instead.
TEST_F(CliProcess, AnUnwritableStandardOutputEndsInFailureAndSaysSo) {
  file("Show.S01E01.mkv");
  // /dev/full can be opened, but each write to it fails for lack of space. It is opened here just
  // to see whether it exists, as the child opens it again through stdout_path.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  ::close(full);
  const std::string lost =
      "error: couldn't write to standard output: No space left on device (os error 28)";
  struct Case {
    Args args;
    bool renamed;
    std::string err;
  };
  // The order matters: the test listing and the help leave the file in place, so the last case
  // still finds it to rename. There the rename is carried out, and the exit code is 1 all the same
  // because the report couldn't go where it should.
  const Case cases[] = {
      {{"--format", "{n} {s00e00}", "--action", "test", "Show.S01E01.mkv"}, false, lost + "\n"},
      {{"--help"}, false, lost + "\n"},
      {{"--format", "{n} {s00e00}", "Show.S01E01.mkv"},
       true,
       lost + "; the report goes on here\nShow.S01E01.mkv  ->  Show S01E01.mkv\n"
              "1 renamed, 0 unchanged, 0 skipped, 0 failed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Args args = c.args;
    args.insert(args.begin(), "-rename");
    ProcessOptions o{work(), config()};
    // run_program puts this file in place of the child's standard output, so what can be checked
    // arrives in `err`.
    o.stdout_path = "/dev/full";
    const auto r = run_program(args, o);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(fs::exists(work() / "Show S01E01.mkv"), c.renamed);
  }
}

}  // namespace
}  // namespace ot::test
