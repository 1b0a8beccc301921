// SPDX-License-Identifier: GPL-3.0-or-later
// The page's command list against the dispatcher's table: the same names, each with the same
// argument keys, and the same commands sent in runs. A key renamed on one side only fails here,
// not in the window.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "page_commands.h"

namespace ot::commands {
namespace {

using Keys = std::vector<std::string>;

// Compares in both directions: each table entry must be on the page with equal keys, and each name
// on the page must be in the table.
TEST(PageCommandList, HasEveryCommandOfTheTableWithTheKeysItReads) {
  const auto page = test::read_page_commands();
  ASSERT_TRUE(page.has_value()) << page.error();
  std::map<std::string, Keys> listed;
  // `emplace` keeps the first of two equal names, but none is lost here because the reader refuses
  // a list that names a command twice.
  for (const auto& c : *page) listed.emplace(c.name, c.keys);

  std::map<std::string, Keys> table;
  for (const auto& c : command_table())
    table.emplace(std::string(c.name), Keys(c.keys.begin(), c.keys.end()));
  // With an empty table the first loop would compare nothing.
  ASSERT_FALSE(table.empty());

  for (const auto& [name, keys] : table) {
    SCOPED_TRACE(name);
    const auto it = listed.find(name);
    if (it == listed.end()) {
      ADD_FAILURE() << "the page's command list lacks `" << name << "`";
      // There is no entry to compare keys with, and going on lets one run report the other
      // differences as well.
      continue;
    }
    // The keys are compared as vectors, so their order counts: `one, two` on one side and `two,
    // one` on the other fails.
    EXPECT_EQ(it->second, keys);
  }
  for (const auto& [name, keys] : listed) {
    EXPECT_TRUE(table.contains(name))
        << "the page lists `" << name << "`, which the dispatcher does not have";
  }
}

// The page sends a command of runs always as a script message, which keeps the order the back
// end tells the runs apart by; one the page does not know as such could overtake its own run.
TEST(PageCommandList, TheBridgeSendsInRunsExactlyTheTablesCommandsOfRuns) {
  const auto page = test::read_page_in_runs();
  ASSERT_TRUE(page.has_value()) << page.error();
  std::set<std::string> table;
  for (const auto& c : command_table()) {
    if (c.kind == CommandKind::InRuns) table.emplace(c.name);
  }
  ASSERT_FALSE(table.empty());
  // Compared as sets, so the page may list the names in another order.
  EXPECT_EQ(std::set<std::string>(page->begin(), page->end()), table);
  // The set above merges repeats: a page list of `a`, `a` would equal a table holding `a`, but its
  // size of 2 against 1 fails here.
  EXPECT_EQ(page->size(), table.size()) << "a name twice";
}

// Pins down the narrow form the reader accepts, so that a reformatted list gives an error and not
// a shorter set of names.
TEST(PageCommandList, InRunsReaderTakesOneLineOfQuotedNames) {
  const std::string head = "const IN_RUNS: ReadonlySet<string> = new Set<CommandName>([";
  const auto in_runs = test::parse_page_in_runs(head + "'a', 'b_c']);\n");
  ASSERT_TRUE(in_runs.has_value()) << in_runs.error();
  EXPECT_EQ(*in_runs, (std::vector<std::string>{"a", "b_c"}));
  // An empty list is a valid result. The fallback `x` keeps a refusal from looking like one, since
  // a failed parse would then give a vector of one name.
  EXPECT_EQ(test::parse_page_in_runs(head + "]);").value_or(std::vector<std::string>{"x"}),
            std::vector<std::string>{});
  // Refused in turn: names spread over several lines, a name without quotes, and a text without
  // the expected declaration.
  for (const std::string& text :
       {head + "\n  'a',\n]);", head + "a]);", std::string("const OTHER = 1;")}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(test::parse_page_in_runs(text).has_value());
  }
}

// An entry the reader skipped would look like a command the page lacks, so any line it cannot take
// in must fail the whole read.
TEST(PageCommandList, ReaderRefusesWhatItCannotReadWhole) {
  // Adds the opening and closing lines of the list, so a case gives only the entries between them.
  const auto wrap = [](std::string_view lines) {
    return "export const COMMANDS = {\n" + std::string(lines) + "\n};\n";
  };
  struct Case {
    std::string_view name;
    std::string text;
    // A fragment that must occur in the message, not the whole message.
    std::string_view error;
  };
  const Case cases[] = {
      {"no list", "export const OTHER = {\n};\n", "no `export const COMMANDS"},
      {"an entry over two lines", wrap("  a: { args: {},\n    answer: of<null>() },"),
       "unreadable line"},
      {"a key without its type", wrap("  a: { args: { key }, answer: of<null>() },"),
       "unreadable arguments"},
      {"a quoted key", wrap("  a: { args: { 'key': of<string>() }, answer: of<null>() },"),
       "unreadable arguments"},
      {"a name twice",
       wrap("  a: { args: {}, answer: of<null>() },\n  a: { args: {}, answer: of<null>() },"),
       "names `a` twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto list = test::parse_page_commands(c.text);
    ASSERT_FALSE(list.has_value());
    EXPECT_NE(list.error().find(c.error), std::string::npos) << list.error();
  }

  // The accepted forms: a comment, a blank line, and types that themselves contain commas, bars
  // and braces. The comma inside `Record<string, string>` must not split the arguments, so `a` has
  // exactly the keys `one` and `two`.
  const auto list =
      test::parse_page_commands(wrap("  // A comment.\n"
                                     "\n"
                                     "  a: { args: { one: of<Record<string, string>>(), two: "
                                     "of<number | null>() }, answer: of<{ x: 1 }>() },\n"
                                     "  b: { args: {}, answer: of<string[]>() },"));
  ASSERT_TRUE(list.has_value()) << list.error();
  // Has to stop the test on a mismatch, because the lines below index both entries.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "a");
  EXPECT_EQ((*list)[0].keys, (Keys{"one", "two"}));
  EXPECT_EQ((*list)[1].name, "b");
  EXPECT_TRUE((*list)[1].keys.empty());
}

}  // namespace
}  // namespace ot::commands
