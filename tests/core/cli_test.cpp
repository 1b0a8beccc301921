/*
 * Checks the command line's front half from end to end: the usage text, parse_args, the path
 * ordering, and expand_inputs, which turns the named inputs into a list of files. Parsing ends in
 * Help, NotRename, a RenameCliArgs record or an error text, and the tests go through tables of
 * named cases for these outcomes. The path tests fix the order and equality that also show in the
 * expanded lists. The collecting tests share a fixture that makes the sandbox root the working
 * directory, so they can use short relative paths.
 */
#include "core/cli.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/expected.h"
#include "support/sandbox.h"
#include "support/unprivileged.h"

namespace ot::core::cli {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(CliUsage, IsTheDocumentedTextByteForByte) {
  // Binary mode keeps the stream from translating line ends, which a byte-for-byte comparison
  // depends on.
  std::ifstream in(std::string(OT_TEST_DATA_DIR) + "/cli/usage.txt", std::ios::binary);
  const std::string expected{std::istreambuf_iterator<char>(in), {}};
  // A file that cannot be opened also reads as an empty string, so this stops the test here
  // instead of comparing kUsage with nothing.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(kUsage, expected);
  // These three checks don't depend on the data file: 18 line ends, no tabs, and no blank before a
  // line end. They still hold the text to its layout when the constant and the file are changed
  // together.
  EXPECT_EQ(std::count(kUsage.begin(), kUsage.end(), '\n'), 18);
  EXPECT_EQ(kUsage.find('\t'), std::string_view::npos);
  EXPECT_EQ(kUsage.find(" \n"), std::string_view::npos);
}

// Help wins over everything else on the line: "-q" and the source "zzz" would be refused, yet a
// "--help" after them still gives Help. It is even recognized where --format expects its value.
// Without help, a line lacking the exact spelling "-rename" is NotRename, not an error, whatever
// else it holds.
TEST(CliParse, HelpAndNotRename) {
  struct Case {
    std::string_view name;
    Args args;
    bool help;
  };
  const Case cases[] = {
      {"no arguments", {}, false},
      {"no -rename", {"--format", "x", "a.mkv"}, false},
      {"capital R", {"-Rename", "--format", "x", "a.mkv"}, false},
      {"help alone", {"--help"}, true},
      {"help beside errors", {"-rename", "--format", "x", "-q", "--db", "zzz", "--help"}, true},
      {"-h in the template's place", {"-rename", "--format", "-h", "a.mkv"}, true},
      {"-h without -rename", {"a.mkv", "-h"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_args(c.args);
    ASSERT_OK(r);
    if (c.help) {
      EXPECT_TRUE(std::holds_alternative<Help>(*r));
    } else {
      EXPECT_TRUE(std::holds_alternative<NotRename>(*r));
    }
  }
}

// The message depends on the order of the checks. Arguments are judged from left to right first,
// then a missing template is reported, then missing inputs. So "-rename a --bogus" complains about
// the flag although it has no template either, and "-rename" alone complains about the template
// although it has no inputs either.
TEST(CliParse, Errors) {
  struct Case {
    std::string_view name;
    Args args;
    std::string_view message;
  };
  // Values are quoted after lower-casing, and that touches ASCII letters alone: "TMDB\xC3\x84"
  // comes back as "tmdb" with its last two bytes unchanged. A byte that is not UTF-8 is shown as
  // U+FFFD (EF BF BD) in a flag, but makes a template an error of its own.
  const Case cases[] = {
      {"-rename alone", {"-rename"}, "-rename needs --format \"<naming scheme>\""},
      {"no inputs",
       {"-rename", "--format", "x"},
       "-rename needs at least one input file or folder"},
      {"only inputs", {"-rename", "a.mkv"}, "-rename needs --format \"<naming scheme>\""},
      {"unknown flag before the final checks", {"-rename", "-q"}, "unrecognized flag \"-q\""},
      {"option names are case-sensitive",
       {"-rename", "--FORMAT", "x", "a"},
       "unrecognized flag \"--FORMAT\""},
      {"no equals form", {"-rename", "--format=x", "a"}, "unrecognized flag \"--format=x\""},
      {"--format last", {"-rename", "a", "--format"}, "--format needs a value"},
      {"--format again, last",
       {"-rename", "--format", "a", "x.mkv", "--format"},
       "--format needs a value"},
      {"--db last", {"-rename", "--format", "x", "a", "--db"}, "--db needs a value"},
      {"--action last", {"-rename", "--format", "x", "a", "--action"}, "--action needs a value"},
      {"--conflict last",
       {"-rename", "--format", "x", "a", "--conflict"},
       "--conflict needs a value"},
      {"refused source quotes the lower-cased value",
       {"-rename", "--format", "x", "--db", "TVDB", "a"},
       "unknown --db source \"tvdb\" (expected tmdb, tvmaze, or omdb)"},
      {"empty source",
       {"-rename", "--format", "x", "--db", "", "a"},
       "unknown --db source \"\" (expected tmdb, tvmaze, or omdb)"},
      {"only A-Z are folded",
       {"-rename", "--format", "x", "--db", "TMDB\xC3\x84", "a"},
       "unknown --db source \"tmdb\xC3\x84\" (expected tmdb, tvmaze, or omdb)"},
      {"refused action",
       {"-rename", "--format", "x", "--action", "Delete", "a"},
       "unknown --action \"delete\" (expected move, copy, symlink, or test)"},
      {"refused conflict",
       {"-rename", "--format", "x", "--conflict", "Replace", "a"},
       "unknown --conflict \"replace\" (expected skip, auto-number, or override)"},
      {"first error wins",
       {"-rename", "--db", "x", "--action", "y", "--format", "f", "a"},
       "unknown --db source \"x\" (expected tmdb, tvmaze, or omdb)"},
      {"errors of the pass before the template check",
       {"-rename", "a", "--bogus"},
       "unrecognized flag \"--bogus\""},
      {"unreadable flag shown lossily",
       {"-rename", "-\xFF"},
       "unrecognized flag \"-\xEF\xBF\xBD\""},
      {"template that is not text",
       {"-rename", "--format", "{n}\xFF", "a"},
       "--format needs a naming scheme in valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_ERR_TEXT(parse_args(c.args), c.message);
  }
}

// Unwraps the rename record for the table below. ADD_FAILURE is used because the fatal assertions
// of GoogleTest return without a value and so cannot stand in a function that returns one; after a
// failure the caller gets a default record and goes on to the next case.
RenameCliArgs parsed(const Args& args) {
  const auto r = parse_args(args);
  if (!r) {
    ADD_FAILURE() << r.error();
    return {};
  }
  if (!std::holds_alternative<RenameCliArgs>(*r)) {
    ADD_FAILURE() << "not a rename command";
    return {};
  }
  return std::get<RenameCliArgs>(*r);
}

TEST(CliParse, RenameRecord) {
  struct Case {
    std::string_view name;
    Args args;
    RenameCliArgs expected;
  };
  // Builds the expected record from the smallest valid command, template "x" and input "a.mkv",
  // and then applies the case's change. Fields a case doesn't mention keep their defaults, so a
  // parser that sets one by accident fails the comparison.
  const auto with = [](auto change) {
    RenameCliArgs r;
    r.format = "x";
    r.inputs = {"a.mkv"};
    change(r);
    return r;
  };
  const Case cases[] = {
      {"defaults", {"-rename", "--format", "x", "a.mkv"}, with([](auto&) {})},
      {"-rename anywhere, -non-strict ignored",
       {"a.mkv", "-non-strict", "-rename", "--format", "x", "-rename", "-non-strict"},
       with([](auto&) {})},
      {"values are case-insensitive",
       {"-rename", "--format", "x", "--db", "TMDB", "a.mkv"},
       with([](auto& r) { r.db = DbSource::Tmdb; })},
      {"later --db wins",
       {"-rename", "--db", "omdb", "--format", "x", "--db", "TvMaze", "a.mkv"},
       with([](auto& r) { r.db = DbSource::Tvmaze; })},
      {"test then copy",
       {"-rename", "--action", "test", "--action", "copy", "--format", "x", "a.mkv"},
       with([](auto& r) {
         // "test" is a switch beside the action, not an action that a later one replaces. "test"
         // then "copy" and "copy" then "test" therefore give the same record: test is true and the
         // action is Copy.
         r.test = true;
         r.action = RenameAction::Copy;
       })},
      {"copy then test",
       {"-rename", "--action", "COPY", "--action", "Test", "--format", "x", "a.mkv"},
       with([](auto& r) {
         r.test = true;
         r.action = RenameAction::Copy;
       })},
      {"symlink", {"-rename", "--action", "symlink", "--format", "x", "a.mkv"}, with([](auto& r) {
         r.action = RenameAction::Symlink;
       })},
      {"AUTO", {"-rename", "--conflict", "AUTO", "--format", "x", "a.mkv"}, with([](auto& r) {
         // "auto" and "autonumber" are accepted besides "auto-number", although the error text for
         // a refused value lists just the last.
         r.conflict = ConflictPolicy::AutoNumber;
       })},
      {"autonumber",
       {"-rename", "--conflict", "autonumber", "--format", "x", "a.mkv"},
       with([](auto& r) { r.conflict = ConflictPolicy::AutoNumber; })},
      {"Auto-Number then override",
       {"-rename", "--conflict", "Auto-Number", "--conflict", "override", "--format", "x", "a.mkv"},
       with([](auto& r) { r.conflict = ConflictPolicy::Override; })},
      {"later template wins",
       {"-rename", "--format", "a", "--format", "b", "a.mkv"},
       with([](auto& r) { r.format = "b"; })},
      {"template kept exactly", {"-rename", "--format", "  {n} X  ", "a.mkv"}, with([](auto& r) {
         r.format = "  {n} X  ";
       })},
      {"a value may spell an option",
       {"-rename", "--format", "-rename", "a.mkv"},
       with([](auto& r) { r.format = "-rename"; })},
      {"empty template", {"-rename", "--format", "", "a.mkv"}, with([](auto& r) {
         // An empty template is a value that was given, so it passes here; leaving out --format
         // altogether is an error.
         r.format = "";
       })},
      {"lone dash and empty argument are inputs, duplicates kept",
       {"-rename", "--format", "x", "a.mkv", "-", "", "a.mkv"},
       with([](auto& r) {
         // The parser keeps the inputs in the order and number given. Duplicates go later, in
         // expand_inputs.
         r.inputs = {"a.mkv", "-", "", "a.mkv"};
       })},
      {"raw bytes of an input are kept",
       {"-rename", "--format", "x", "b\xFF.mkv"},
       with([](auto& r) { r.inputs = {"b\xFF.mkv"}; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parsed(c.args), c.expected);
  }
}

// Comparing whole path texts byte by byte would get several of these wrong: '-' is 0x2D and '/' is
// 0x2F, so "a-b/x.mkv" would come before "a/x.mkv". Likewise 0x80 read as a signed char is -128
// and would sort before 0x7F.
TEST(CliPathOrder, ComparesByComponents) {
  struct Case {
    std::string_view a, b;  // a sorts strictly before b
  };
  const Case cases[] = {
      {"/z/x.mkv", "./a.mkv"},                 // absolute before relative
      {"/z", "a"},                             //
      {"./x.mkv", "../x.mkv"},                 // "." before ".."
      {"../x.mkv", "x.mkv"},                   // ".." before names
      {"a/x.mkv", "a-b/x.mkv"},                // component a before a-b, although '-' < '/'
      {"dir/b.mkv", "dir-x/a.mkv"},            //
      {"show/Season 1/e1.mkv", "show/a.mkv"},  // capitals before small letters
      {"a", "a/b"},                            // running out first
      {"ab", "ab\x80"},                        // prefix first
      {"a\x7F", "a\x80"},                      // bytes compared unsigned
      {"a.mkv", "b.mkv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " < " + std::string(c.b));
    // Both directions are checked because a strict order may hold in one of them at most, and two
    // paths that are ordered must not count as equal.
    EXPECT_TRUE(path_less(c.a, c.b));
    EXPECT_FALSE(path_less(c.b, c.a));
    EXPECT_FALSE(path_equal(c.a, c.b));
  }
}

// Repeated slashes, an inner "." and a final slash make no difference, but a leading "." counts as
// a component, which is why "./a" and "a" are two paths. The removal of duplicates in the
// collecting tests below follows the same rule.
TEST(CliPathOrder, Equality) {
  EXPECT_TRUE(path_equal("a/b", "a//b"));
  EXPECT_TRUE(path_equal("a/b", "a/./b"));
  EXPECT_TRUE(path_equal("a/b", "a/b/"));
  EXPECT_TRUE(path_equal("./a", ".//./a"));
  EXPECT_FALSE(path_equal("./a", "a"));
  EXPECT_FALSE(path_equal("a/../b", "b"));  // nothing is resolved
}

// Runs its tests inside the sandbox root. The working directory belongs to the whole process, so
// it is saved in SetUp and put back in TearDown; otherwise later tests would start in this
// sandbox.
class CliCollect : public test::SandboxedTest {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(sandbox_.root());
  }
  void TearDown() override { fs::current_path(old_cwd_); }

  // Static, so that the lambda without captures in the unreadable-folder test can call it. Turning
  // the strings into paths keeps their bytes on POSIX, including those that are not UTF-8.
  static std::vector<std::string> expand(const std::vector<std::string>& inputs) {
    std::vector<fs::path> in(inputs.begin(), inputs.end());
    return expand_inputs(in);
  }

  fs::path old_cwd_;
};

using Strings = std::vector<std::string>;

// The result is sorted as one list, not input by input: "dir-x" is given before "dir", yet the
// file from "dir" comes first.
TEST_F(CliCollect, WalksSortsAndRemovesDuplicates) {
  sandbox_.write("show/Season 1/e2.mkv");
  sandbox_.write("show/Season 1/e1.mkv");
  sandbox_.write("show/a.mkv");
  sandbox_.write("show/B.srt");
  sandbox_.write("dir/b.mkv");
  sandbox_.write("dir-x/a.mkv");
  sandbox_.write("x.mkv");

  // Files and subfolders are not grouped. The component after "show" decides, so "B.srt" and
  // "Season 1" come before "a.mkv", as capitals have lower byte values.
  EXPECT_EQ(expand({"show"}),
            (Strings{"show/B.srt", "show/Season 1/e1.mkv", "show/Season 1/e2.mkv", "show/a.mkv"}));
  EXPECT_EQ(expand({"dir-x", "dir"}), (Strings{"dir/b.mkv", "dir-x/a.mkv"}));
  // Same file twice, a folder and a file in it, a folder with and without its slash.
  EXPECT_EQ(expand({"x.mkv", "dir/", "x.mkv", "dir/b.mkv", "dir"}),
            (Strings{"dir/b.mkv", "x.mkv"}));
  // Different spellings of one file: ./x.mkv and x.mkv differ, dir//b.mkv and dir/b.mkv do not.
  EXPECT_EQ(expand({"x.mkv", "./x.mkv"}), (Strings{"./x.mkv", "x.mkv"}));
  // Of two equal spellings, the one given first is kept here.
  EXPECT_EQ(expand({"dir//b.mkv", "dir/b.mkv"}), (Strings{"dir//b.mkv"}));
  // A folder given with its trailing slash gets no second one.
  EXPECT_EQ(expand({"dir/"}), (Strings{"dir/b.mkv"}));
  // Absolute before relative.
  const std::string abs = (sandbox_.root() / "dir").native();
  // Results keep the form of their input: an absolute folder yields absolute paths and a relative
  // one yields relative paths, with no conversion to a common form.
  EXPECT_EQ(expand({"x.mkv", abs}), (Strings{abs + "/b.mkv", "x.mkv"}));
}

// While a folder is walked, an entry counts as hidden if its name begins with a dot and is valid
// UTF-8. A hidden folder is skipped with its content, so "d/.cache/inside.mkv" is missing although
// its own name has no dot in front.
TEST_F(CliCollect, HiddenEntriesMissingPathsAndOtherKinds) {
  sandbox_.write("d/.hidden.mkv");
  sandbox_.write("d/.cache/inside.mkv");
  sandbox_.write("d/seen.mkv");
  sandbox_.write("d/\xFF.odd.mkv");  // not text: kept whatever its first byte
  sandbox_.write("d/.\xFF.mkv");     // begins with a dot but is not text: kept too
  sandbox_.write(".dotdir/.inner.mkv");
  sandbox_.write(".dotdir/shown.mkv");
  // A FIFO is neither a regular file nor a folder. It must be left out both when the walk of "d"
  // meets it and when it is named directly, as in the last check.
  ASSERT_EQ(::mkfifo("d/fifo", 0600), 0);

  EXPECT_EQ(expand({"d"}), (Strings{"d/.\xFF.mkv", "d/seen.mkv", "d/\xFF.odd.mkv"}));
  // Given directly, a hidden file is taken and a hidden folder is walked.
  EXPECT_EQ(expand({"d/.hidden.mkv", ".dotdir"}), (Strings{".dotdir/shown.mkv", "d/.hidden.mkv"}));
  // Missing and empty inputs are dropped without an error, and the remaining ones are still
  // collected.
  EXPECT_EQ(expand({"missing.mkv", "d/seen.mkv", ""}), (Strings{"d/seen.mkv"}));
  EXPECT_EQ(expand({"missing.mkv", "", "d/fifo"}), Strings{});
}

// Links are followed here both to files and to folders, and the results carry the path through the
// link, not the target's. A link whose target is missing gives nothing.
TEST_F(CliCollect, FollowsLinksAndEndsOnCycles) {
  sandbox_.write("real/a.mkv");
  sandbox_.write("real/sub/b.mkv");
  // Followed blindly, this link would produce real/sub/up/sub/up and so on without end. The walk
  // can't simply visit a folder once overall, though: "links/folder" and "links/real-link" lead to
  // the same folder, and the files must be listed under both.
  fs::create_directory_symlink("..", "real/sub/up");  // cycle back to real
  fs::create_directories("links");
  fs::create_directory_symlink("../real", "links/real-link");
  fs::create_directory_symlink("../real", "links/folder");
  fs::create_symlink("../real/a.mkv", "links/file.mkv");
  fs::create_symlink("../nowhere.mkv", "links/dangling.mkv");

  EXPECT_EQ(expand({"links"}),
            (Strings{"links/file.mkv", "links/folder/a.mkv", "links/folder/sub/b.mkv",
                     "links/real-link/a.mkv", "links/real-link/sub/b.mkv"}));
  EXPECT_EQ(expand({"real"}), (Strings{"real/a.mkv", "real/sub/b.mkv"}));
}

TEST_F(CliCollect, UnreadableFolderIsPassedOverSilently) {
  sandbox_.write("locked/a.mkv");
  sandbox_.write("open/b.mkv");
  // Permission bits don't hold root back, so the walk has to run without root's rights. Changing
  // the mode of "locked" in there takes its owner, hence the handing over first.
  test::hand_over(sandbox_.root());
  const std::string seen = test::run_unprivileged([] {
    fs::permissions("locked", fs::perms::none);
    std::string joined;
    // The outcome leaves the callback as a single string, so the paths are joined with line ends.
    for (const auto& p : expand({"locked", "open"})) joined += p + "\n";
    return joined;
  });
  EXPECT_EQ(seen, "open/b.mkv\n");
}

}  // namespace
}  // namespace ot::core::cli
