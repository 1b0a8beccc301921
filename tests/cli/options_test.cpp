// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/expected.h"

namespace ot::cli {
namespace {

using core::ConflictPolicy;
using core::RenameAction;
using Args = std::vector<std::string>;

// The reference text is read in binary mode, so line ends are compared as they are stored. The
// checks after the comparison still hold the layout when the constant and the file are changed
// together: 19 newlines, no tabs and no blank before a newline.
TEST(CliUsage, IsTheDocumentedTextByteForByte) {
  std::ifstream in(std::string(OT_TEST_DATA_DIR) + "/cli/usage.txt", std::ios::binary);
  const std::string expected{std::istreambuf_iterator<char>(in), {}};
  // A file that can't be opened reads as an empty string, so this tells a missing reference apart
  // from a text that differs.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(kUsage, expected);
  EXPECT_EQ(std::count(kUsage.begin(), kUsage.end(), '\n'), 19);
  EXPECT_EQ(kUsage.find('\t'), std::string_view::npos);
  EXPECT_EQ(kUsage.find(" \n"), std::string_view::npos);
}

// Returns the bytes unchanged, or an empty string when the file can't be opened; a caller that
// needs the file has to check for that.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The man page's OPTIONS items as a reader sees them: the first line after each .TP of that
// section, its font macro taken away and its escapes resolved ("-h, --help", "--db <tmdb|…>").
// Anything the reader does not know is kept as it stands, so that it shows in a difference.
std::vector<std::string> man_page_options(const std::string& page) {
  std::vector<std::string> items;
  std::istringstream in(page);
  bool in_options = false, head_next = false;
  for (std::string line; std::getline(in, line);) {
    // Any line that begins with .SH ends the section before it, and only the exact heading ".SH
    // OPTIONS" turns collecting on. Items of the synopsis or the exit codes are therefore left
    // out.
    if (line.rfind(".SH", 0) == 0) {
      in_options = line == ".SH OPTIONS";
      continue;
    }
    if (!in_options) continue;
    if (line == ".TP") {
      head_next = true;
      continue;
    }
    if (!head_next) continue;
    // The flag is used up by one line, so the description lines that follow an item's head are
    // passed over until the next .TP.
    head_next = false;
    // ".B a b" sets its words in one font; ".BI a b" alternates fonts between its arguments,
    // which then touch. An argument in double quotes may hold blanks.
    const auto macro_end = line.find(' ');
    // With no blank in the line, macro_end is npos: the macro is then the whole line and the loop
    // below doesn't run.
    const std::string macro = line.substr(0, macro_end);
    std::vector<std::string> words;
    // Each turn starts at a blank or just past a closing quote, skips the blanks and takes one
    // argument. Trailing blanks end the loop without adding an empty word.
    for (std::size_t i = macro_end; i != std::string::npos && i < line.size();) {
      i = line.find_first_not_of(' ', i);
      if (i == std::string::npos) break;
      if (line[i] == '"') {
        const auto close = line.find('"', i + 1);
        // Blanks inside the quotes belong to the word: \-\-format " <expr>" gives "\-\-format" and
        // " <expr>", which join without a gap to one blank between them. If the closing quote is
        // missing, the count is larger than what is left, substr stops at the end of the line, and
        // i becomes npos.
        words.push_back(line.substr(i + 1, close - i - 1));
        i = close == std::string::npos ? close : close + 1;
      } else {
        const auto blank = line.find(' ', i);
        // For the last argument blank is npos; substr cuts the count to the end of the line and
        // the loop then ends.
        words.push_back(line.substr(i, blank - i));
        i = blank;
      }
    }
    const bool single = macro == ".B" || macro == ".I";
    const bool alternating = macro == ".BI" || macro == ".IB" || macro == ".BR" || macro == ".RB" ||
                             macro == ".IR" || macro == ".RI";
    std::string item;
    for (std::size_t w = 0; w < words.size(); ++w) {
      // The alternating macros get no blank here, as any blank they show is inside a quoted
      // argument. For ".B \-h, \-\-help" the blank between the two words has to be put back.
      if (w > 0 && !alternating) item += ' ';
      item += words[w];
    }
    // The search goes on from the dash just written, which can't start another match, so each
    // escape is replaced once: "\-\-help" becomes "-\-help", then "--help". Other escapes stay in
    // the text.
    for (std::size_t at = item.find("\\-"); at != std::string::npos; at = item.find("\\-", at))
      item.replace(at, 2, "-");
    items.push_back(single || alternating ? item : line);
  }
  return items;
}

// Tests the reader itself on a small page, so that a mismatch with the real page can be put down
// to the page or the table. The items under SYNOPSIS and EXIT STATUS must not appear, and the
// unknown .IP line must come back whole.
TEST(CliManPage, ReaderTakesEachItemsHeadOfTheOptionsSection) {
  const std::string page =
      ".SH SYNOPSIS\n.TP\n.B \\-x\n"
      ".SH OPTIONS\n.TP\n.BI \\-\\-format \" <expr>\"\nThe scheme.\n"
      ".TP\n.B \\-h, \\-\\-help\nHelp.\n.TP\n.IP odd\n"
      ".SH EXIT STATUS\n.TP\n.B 0\n";
  EXPECT_EQ(man_page_options(page),
            (std::vector<std::string>{"--format <expr>", "-h, --help", ".IP odd"}));
}

// The man page lists every option of the table, with its value, in the table's order, and no
// other; the mode flag is the synopsis's.
TEST(CliManPage, NamesEachOptionOfTheTableWithItsValue) {
  std::vector<std::string> table;
  for (const auto& o : cli_options()) {
    // The synopsis strings are gathered in table order, and the vectors are compared element by
    // element, so an item that is missing, extra or out of place fails the test.
    if (o.role != CliOption::Role::Mode) table.push_back(option_synopsis(o));
  }
  const std::string page = read_file(std::string(OT_SOURCE_DIR) + "/packaging/olvane-tamberk.1");
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(man_page_options(page), table);
}

// Each option of the table does what its role says, by the name and the alias it declares.
TEST(CliOptions, TheParserKnowsEachOptionByItsDeclaredNames) {
  for (const auto& o : cli_options()) {
    for (const std::string_view name : {o.name, o.alias}) {
      // An option without an alias has an empty one, which is no name to look up.
      if (name.empty()) continue;
      SCOPED_TRACE(std::string(name));
      const std::string n(name);
      // Addresses are compared, not contents: the lookup has to return the table's own entry. A
      // name declared by two options would fail here for at least one of them.
      EXPECT_EQ(find_option(n), &o);
      EXPECT_EQ(chooses_cli_mode(n),
                o.role == CliOption::Role::Mode || o.role == CliOption::Role::Help);
      switch (o.role) {
        case CliOption::Role::Help:
          // The command has neither a template nor an input, yet asking for help must win over
          // those errors.
          EXPECT_EQ(parse_args({"-rename", n}), CliCommand(Help{}));
          break;
        case CliOption::Role::Mode:
        case CliOption::Role::Ignored:
          // Put in front of a complete command, the flag must change nothing in the result. For
          // the mode flag this also shows that giving it twice is allowed.
          EXPECT_EQ(parse_args({n, "-rename", "--format", "x", "a.mkv"}),
                    parse_args({"-rename", "--format", "x", "a.mkv"}));
          break;
        case CliOption::Role::Value:
          // Everything before the option is already complete, so the missing value is the only
          // thing left to report. For --format it shows that an earlier value doesn't stand in for
          // the missing one.
          EXPECT_ERR_TEXT(parse_args({"-rename", "--format", "x", "a.mkv", n}),
                          n + " needs a value");
          break;
      }
    }
  }
}

// A command line without -rename is a successful result of its own kind, not an error, even when
// it holds rename options. Help is found wherever it stands before "--", even beside a bad flag or
// where a value is expected.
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
      {"-rename only after --", {"--format", "x", "--", "-rename"}, false},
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

// The cases also fix which error is told when there are several. Flags and values are judged
// first, in the order given, then the missing template, then the missing inputs: "-rename" alone
// lacks both of the last two and reports the template.
TEST(CliParse, Errors) {
  struct Case {
    std::string_view name;
    Args args;
    std::string_view message;
  };
  // Option names must match exactly, while values are lower-cased before they are judged and
  // quoted, so TVDB is refused as "tvdb". Only ASCII letters change: the bytes C3 84 stay as they
  // are. A byte that isn't valid UTF-8 is shown in a message as EF BF BD, the replacement
  // character.
  const Case cases[] = {
      {"-rename alone", {"-rename"}, "-rename needs --format \"<naming scheme>\""},
      {"no inputs",
       {"-rename", "--format", "x"},
       "-rename needs at least one input file or folder"},
      {"only inputs", {"-rename", "a.mkv"}, "-rename needs --format \"<naming scheme>\""},
      {"unknown flag before the final checks", {"-rename", "-q"}, "unrecognized flag \"-q\""},
      {"-- with nothing after it",
       {"-rename", "--format", "x", "--"},
       "-rename needs at least one input file or folder"},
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

// ASSERT macros can't be used in a function that returns a value, so a failure is recorded with
// ADD_FAILURE and a default record returned. The error is checked before the variant is looked at,
// since *r needs a value to be there.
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
  // Builds the expected record from the defaults plus the smallest valid command, then lets the
  // case change what differs. Fields a case doesn't name are thus checked against their defaults
  // too.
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
         // "test" sets a flag of its own and leaves the action alone, so a later "copy" doesn't
         // clear it. The next case gives the two in the other order and expects the same record.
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
         // An empty template counts as given, so it isn't reported as a missing --format.
         r.format = "";
       })},
      {"lone dash and empty argument are inputs, duplicates kept",
       {"-rename", "--format", "x", "a.mkv", "-", "", "a.mkv"},
       with([](auto& r) {
         // Inputs keep their order and their repeats; a single dash is not taken for a flag.
         r.inputs = {"a.mkv", "-", "", "a.mkv"};
       })},
      {"after -- everything is an input",
       {"-rename", "--format", "x", "a.mkv", "--", "-h", "--format", "-rename", "--", "-q"},
       with([](auto& r) { r.inputs = {"a.mkv", "-h", "--format", "-rename", "--", "-q"}; })},
      {"-- as a value is that value", {"-rename", "--format", "--", "a.mkv"}, with([](auto& r) {
         // Here "--" is used up as the value of --format and doesn't end the options; only one
         // that stands where an option could does that.
         r.format = "--";
       })},
      {"raw bytes of an input are kept",
       {"-rename", "--format", "x", "b\xFF.mkv"},
       with([](auto& r) { r.inputs = {"b\xFF.mkv"}; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole record is compared, so an option that also changes a field it shouldn't touch
    // fails its case.
    EXPECT_EQ(parsed(c.args), c.expected);
  }
}

}  // namespace
}  // namespace ot::cli
