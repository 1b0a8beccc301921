// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_names.h"

#include <gtest/gtest.h>

namespace ot::cli {
namespace {

TEST(CliNames, SplitStemExt) {
  struct Case {
    std::string_view path;
    std::string_view stem, ext;
  };
  const Case cases[] = {
      {"Show.S01E05.MKV", "Show.S01E05", "mkv"},
      {"dir/archive.tar.gz", "archive.tar", "gz"},
      {".hidden.mkv", ".hidden", "mkv"},
      {".mkv", ".mkv", ""},
      {"notes", "notes", ""},
      {"clip.", "clip", ""},
      {"..a", ".", "a"},
      {"a.b/c", "c", ""},                // a dot in the folder does not count
      {"dir/file.mkv/", "file", "mkv"},  // trailing slash and "." passed over
      {"dir/file.mkv/.", "file", "mkv"},
      {"dir/..", "dir/..", ""},  // no file name: the whole path
      {"/", "/", ""},
      {".", ".", ""},
      {"", "", ""},
      {"x.\xCE\xA3\xCE\xA3", "x", "\xCF\x83\xCF\x82"},  // ΣΣ: final sigma
      {"x.\xC3\x84VI", "x", "\xC3\xA4vi"},              // ÄVI
      {"b\xFF.mkv", "b\xEF\xBF\xBD", "mkv"},            // invalid bytes become U+FFFD
      {"b.M\xFF", "b", "m\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto r = split_stem_ext(c.path);
    EXPECT_EQ(r.stem, c.stem);
    EXPECT_EQ(r.ext, c.ext);
  }
}

TEST(CliNames, GuessInputIsTheFileNameAsText) {
  EXPECT_EQ(guess_input("shows/Show.S01E05.MKV"), "Show.S01E05.MKV");
  EXPECT_EQ(guess_input("a/b\xFF.mkv"), "b\xEF\xBF\xBD.mkv");
  EXPECT_EQ(guess_input("/"), "");
  EXPECT_EQ(guess_input("x/.."), "");
}

}  // namespace
}  // namespace ot::cli
