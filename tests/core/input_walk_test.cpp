// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/input_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/sandbox.h"
#include "support/unprivileged.h"

namespace ot::core {
namespace {

namespace fs = std::filesystem;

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
    EXPECT_TRUE(path_less(c.a, c.b));
    EXPECT_FALSE(path_less(c.b, c.a));
    EXPECT_FALSE(path_equal(c.a, c.b));
  }
}

TEST(CliPathOrder, Equality) {
  EXPECT_TRUE(path_equal("a/b", "a//b"));
  EXPECT_TRUE(path_equal("a/b", "a/./b"));
  EXPECT_TRUE(path_equal("a/b", "a/b/"));
  EXPECT_TRUE(path_equal("./a", ".//./a"));
  EXPECT_FALSE(path_equal("./a", "a"));
  EXPECT_FALSE(path_equal("a/../b", "b"));  // nothing is resolved
}

class CliCollect : public test::SandboxedTest {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(sandbox_.root());
  }
  void TearDown() override { fs::current_path(old_cwd_); }

  static std::vector<std::string> expand(const std::vector<std::string>& inputs) {
    std::vector<fs::path> in(inputs.begin(), inputs.end());
    return expand_inputs(in);
  }

  fs::path old_cwd_;
};

using Strings = std::vector<std::string>;

TEST_F(CliCollect, WalksSortsAndRemovesDuplicates) {
  sandbox_.write("show/Season 1/e2.mkv");
  sandbox_.write("show/Season 1/e1.mkv");
  sandbox_.write("show/a.mkv");
  sandbox_.write("show/B.srt");
  sandbox_.write("dir/b.mkv");
  sandbox_.write("dir-x/a.mkv");
  sandbox_.write("x.mkv");

  EXPECT_EQ(expand({"show"}),
            (Strings{"show/B.srt", "show/Season 1/e1.mkv", "show/Season 1/e2.mkv", "show/a.mkv"}));
  EXPECT_EQ(expand({"dir-x", "dir"}), (Strings{"dir/b.mkv", "dir-x/a.mkv"}));
  // Same file twice, a folder and a file in it, a folder with and without its slash.
  EXPECT_EQ(expand({"x.mkv", "dir/", "x.mkv", "dir/b.mkv", "dir"}),
            (Strings{"dir/b.mkv", "x.mkv"}));
  // Different spellings of one file: ./x.mkv and x.mkv differ, dir//b.mkv and dir/b.mkv do not.
  EXPECT_EQ(expand({"x.mkv", "./x.mkv"}), (Strings{"./x.mkv", "x.mkv"}));
  EXPECT_EQ(expand({"dir//b.mkv", "dir/b.mkv"}), (Strings{"dir//b.mkv"}));
  // A folder given with its trailing slash gets no second one.
  EXPECT_EQ(expand({"dir/"}), (Strings{"dir/b.mkv"}));
  // Absolute before relative.
  const std::string abs = (sandbox_.root() / "dir").native();
  EXPECT_EQ(expand({"x.mkv", abs}), (Strings{abs + "/b.mkv", "x.mkv"}));
}

TEST_F(CliCollect, HiddenEntriesMissingPathsAndOtherKinds) {
  sandbox_.write("d/.hidden.mkv");
  sandbox_.write("d/.cache/inside.mkv");
  sandbox_.write("d/seen.mkv");
  sandbox_.write("d/\xFF.odd.mkv");  // not text: kept whatever its first byte
  sandbox_.write("d/.\xFF.mkv");     // begins with a dot but is not text: kept too
  sandbox_.write(".dotdir/.inner.mkv");
  sandbox_.write(".dotdir/shown.mkv");
  ASSERT_EQ(::mkfifo("d/fifo", 0600), 0);

  EXPECT_EQ(expand({"d"}), (Strings{"d/.\xFF.mkv", "d/seen.mkv", "d/\xFF.odd.mkv"}));
  // Given directly, a hidden file is taken and a hidden folder is walked.
  EXPECT_EQ(expand({"d/.hidden.mkv", ".dotdir"}), (Strings{".dotdir/shown.mkv", "d/.hidden.mkv"}));
  EXPECT_EQ(expand({"missing.mkv", "d/seen.mkv", ""}), (Strings{"d/seen.mkv"}));
  EXPECT_EQ(expand({"missing.mkv", "", "d/fifo"}), Strings{});
}

TEST_F(CliCollect, FollowsLinksAndEndsOnCycles) {
  sandbox_.write("real/a.mkv");
  sandbox_.write("real/sub/b.mkv");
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
  test::hand_over(sandbox_.root());
  const std::string seen = test::run_unprivileged([] {
    fs::permissions("locked", fs::perms::none);
    std::string joined;
    for (const auto& p : expand({"locked", "open"})) joined += p + "\n";
    return joined;
  });
  EXPECT_EQ(seen, "open/b.mkv\n");
}

}  // namespace
}  // namespace ot::core
