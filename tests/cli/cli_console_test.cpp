// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_console.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace ot::cli {
namespace {

TEST(CliConsole, ShowsControlCharactersAsHexEscapes) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain name.mkv", "plain name.mkv"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x01\t\n\r\x1B[31m\x1F", "\\x01\\x09\\x0A\\x0D\\x1B[31m\\x1F"},
      {" ~\x7F", " ~\\x7F"},
      // C1 controls as UTF-8 (U+0080 to U+009F) by their code point; U+00A0 on is text.
      {"\xC2\x80\xC2\x9B\xC2\x9F\xC2\xA0", "\\x80\\x9B\\x9F\xC2\xA0"},
      {"é ü → 😀 \xEF\xBF\xBD", "é ü → 😀 \xEF\xBF\xBD"},
      // Bytes outside valid UTF-8 by their own value: a lone C1 byte, a cut sequence, an
      // overlong form, a surrogate.
      {"\x9B"
       "2J",
       "\\x9B2J"},
      {"a\xE2\x86", "a\\xE2\\x86"},
      {"\xC0\xAF", "\\xC0\\xAF"},
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"\\x1B stays as typed", "\\x1B stays as typed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(show_controls(c.text), c.shown);
  }
}

TEST(CliConsole, OnlyATerminalStreamGetsEscapedTexts) {
  std::ostringstream out, err;
  const Console to_terminal_err(out, err, false, true);
  EXPECT_EQ(to_terminal_err.out_text("a\nb"), "a\nb");
  EXPECT_EQ(to_terminal_err.err_text("a\nb"), "a\\x0Ab");
  const Console to_terminal_out(out, err, true, false);
  EXPECT_EQ(to_terminal_out.out_text("a\x1B"), "a\\x1B");
  EXPECT_EQ(to_terminal_out.err_text("a\x1B"), "a\x1B");
}

// Standard output goes out in blocks of at most 1,000 lines or 64 KiB, so a run killed at any
// point has written all but its last block of report lines; the first line goes out alone, so an
// output that takes nothing is found out at once.
TEST(CliConsole, StandardOutputIsWrittenInBoundedBlocksAfterItsFirstLine) {
  struct Case {
    const char* name;
    std::string line;
    std::size_t lines_in_a_block;
  };
  const Case cases[] = {
      {"short lines: 1,000 to a block", "./a.mkv  ->  ./b.mkv\n", 1000},
      {"long lines: 64 KiB to a block", std::string(1023, 'x') + "\n", 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out, err;
    Console console(out, err);
    console.out(c.line);
    EXPECT_EQ(out.str(), c.line);
    for (std::size_t i = 1; i < c.lines_in_a_block; ++i) console.out(c.line);
    EXPECT_EQ(out.str(), c.line);
    console.out(c.line);
    EXPECT_EQ(out.str().size(), c.line.size() * (c.lines_in_a_block + 1));
    console.out(c.line);
    EXPECT_EQ(out.str().size(), c.line.size() * (c.lines_in_a_block + 1));
  }
}

// Once standard output fails, its lines are dropped; a run's report, the record of what it did,
// goes on standard error instead, after a line that says why, in order with the lines meant
// for standard error.
TEST(CliConsole, LinesAStandardOutputCannotTakeGoToStandardErrorWhenKept) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "dropped");
    std::ostringstream out, err;
    Console console(out, err);
    if (keep) console.keep_on_error();
    console.out("one\n");
    out.setstate(std::ios::badbit);
    console.out("two\n");
    console.out("three\n");
    console.err("failed: x\n");
    console.out("summary\n");
    console.flush();
    EXPECT_EQ(out.str(), "one\n");
    EXPECT_NE(console.out_errno(), 0);
    EXPECT_EQ(console.out_error_told(), keep);
    EXPECT_EQ(err.str(), keep
                             ? "error: couldn't write to standard output: Input/output error (os "
                               "error 5); the report goes on here\ntwo\nthree\nfailed: x\nsummary\n"
                             : "failed: x\n");
  }
}

}  // namespace
}  // namespace ot::cli
