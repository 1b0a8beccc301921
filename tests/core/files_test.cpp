// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/unprivileged.h"

namespace ot::core {
namespace {

namespace fs = std::filesystem;

// The name is cut at its last dot, so "archive.tar.gz" gives "archive.tar" and "gz". A dot at the
// very start does not begin an extension, and a final dot leaves an empty one. Paths without a
// usable file name, "/" and "/m/..", keep their whole text as the name. The extension is
// lower-cased, while the stem keeps its capitals.
TEST(FileEntry, StemAndLowerCasedExtension) {
  struct Case {
    std::string_view path, name, ext;
  };
  const Case cases[] = {
      {"/m/Show.S01E02.MKV", "Show.S01E02", "mkv"},
      {"/m/archive.tar.gz", "archive.tar", "gz"},
      {"/m/.bashrc", ".bashrc", ""},
      {"/m/name.", "name", ""},
      {"/m/README", "README", ""},
      {"relative.Avi", "relative", "avi"},
      {"/m/film.ÀVİ", "film", "\u00e0vi\u0307"},  // full lower-case mapping
      {"/m/caf\xE9.mkv", "caf\xEF\xBF\xBD", "mkv"},
      {"/", "/", ""},
      {"/m/..", "/m/..", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const FileEntry e = to_file_entry(std::string(c.path));
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.ext, c.ext);
  }
  // The stored path is text too: the byte that is not UTF-8 is replaced by U+FFFD there as well as
  // in the name.
  EXPECT_EQ(to_file_entry("/m/caf\xE9.mkv").path, "/m/caf\xEF\xBF\xBD.mkv");
  // Fixes the JSON form, including the order of the keys.
  EXPECT_EQ(json::to_compact(to_json(std::vector<FileEntry>{to_file_entry("/m/A.MKV")})),
            R"([{"path":"/m/A.MKV","name":"A","ext":"mkv"}])");
}

class Expand : public test::SandboxedTest {
 protected:
  std::string p(const std::string& rel) { return (sandbox_ / rel).string(); }
  // Keeps the order in which expand returned the entries, for the tests where order matters.
  std::vector<std::string> paths(const std::vector<std::string>& inputs) {
    std::vector<std::string> out;
    for (const auto& e : expand(inputs)) out.push_back(e.path);
    return out;
  }
  // Paths found, relative to the sandbox, in the order the listing gave; for checks that
  // don't depend on the folder's listing order.
  std::vector<std::string> sorted_paths(const std::vector<std::string>& inputs) {
    auto out = paths(inputs);
    // lexically_relative works on the text alone. That matters for names with replaced bytes,
    // since no file of that spelling need exist on disk.
    for (auto& s : out) s = fs::path(s).lexically_relative(sandbox_.root()).string();
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Expand, NothingThereGivesNothing) {
  EXPECT_TRUE(expand({}).empty());
  // The explicit length keeps the zero byte in the string. Cut off there, it would read "/tmp", a
  // real folder whose files would then turn up.
  EXPECT_TRUE(expand({p("missing"), "", std::string("/tmp\0x", 6)}).empty());
  ASSERT_EQ(::mkfifo(p("fifo").c_str(), 0644), 0);
  EXPECT_TRUE(expand({p("fifo")}).empty());
}

// Links met during the walk are left out, to files and to folders alike, and so are hidden entries
// and the FIFO. The sorted form is compared because the folder's listing order is not fixed.
TEST_F(Expand, FoldersAreWalkedWithoutHiddenEntriesOrLinks) {
  sandbox_.write("show/S01/a.mkv");
  sandbox_.write("show/b.srt");
  sandbox_.write("show/.DS_Store");
  sandbox_.write("show/.git/objects/x");
  sandbox_.write("show/S01/.hidden.mkv");
  sandbox_.write("show/caf\xE9.mkv");
  sandbox_.write("show/.\xFF-not-utf8.mkv");  // only valid UTF-8 names count as hidden
  sandbox_.write("elsewhere/c.mkv");
  fs::create_symlink(sandbox_ / "elsewhere/c.mkv", sandbox_ / "show/link.mkv");
  fs::create_directory_symlink(sandbox_ / "elsewhere", sandbox_ / "show/linked-folder");
  ASSERT_EQ(::mkfifo(p("show/fifo").c_str(), 0644), 0);
  EXPECT_EQ(sorted_paths({p("show")}),
            (std::vector<std::string>{"show/.\xEF\xBF\xBD-not-utf8.mkv", "show/S01/a.mkv",
                                      "show/b.srt", "show/caf\xEF\xBF\xBD.mkv"}));
}

TEST_F(Expand, EachFoldersContentFollowsTheFolderItself) {
  // One stem everywhere, so the sort keeps the walk's order.
  sandbox_.write("flat/A/x.mkv");
  sandbox_.write("flat/A/sub/x.mkv");
  sandbox_.write("flat/B/x.mkv");
  sandbox_.write("flat/C/x.mkv");
  const auto found = paths({p("flat")});
  ASSERT_EQ(found.size(), 4u);
  // Gives a file's place in the result. Siblings may be listed in whatever order the folder
  // yields, so the check uses the distance between two places rather than fixed positions.
  const auto pos = [&](const std::string& rel) {
    return std::find(found.begin(), found.end(), p(rel)) - found.begin();
  };
  // Depth first: nothing from B or C comes between A's own file and the one in A/sub.
  EXPECT_EQ(std::abs(pos("flat/A/sub/x.mkv") - pos("flat/A/x.mkv")), 1);
}

// The rules for hidden entries and links apply to what the walk finds, not to the inputs
// themselves. ".config" is therefore walked, but ".secret" inside it is still skipped. A file
// reached through a link is listed under the link's path.
TEST_F(Expand, WhatIsDroppedDirectlyIsTakenEvenWhenHiddenOrALink) {
  sandbox_.write(".bashrc");
  sandbox_.write(".config/app/settings.json");
  sandbox_.write(".config/.secret");
  sandbox_.write("real/c.mkv");
  fs::create_symlink(sandbox_ / "real/c.mkv", sandbox_ / "link.mkv");
  fs::create_directory_symlink(sandbox_ / "real", sandbox_ / "linked");
  EXPECT_EQ(paths({p(".bashrc")}), std::vector<std::string>{p(".bashrc")});
  EXPECT_EQ(paths({p(".config")}), std::vector<std::string>{p(".config/app/settings.json")});
  EXPECT_EQ(paths({p("link.mkv")}), std::vector<std::string>{p("link.mkv")});
  EXPECT_EQ(paths({p("linked")}), std::vector<std::string>{p("linked/c.mkv")});
}

// Duplicates are found by comparing the path texts as they are, so "show//a.mkv" and "show/a.mkv"
// both stay in the list.
TEST_F(Expand, APathTextMetTwiceIsListedOnce) {
  sandbox_.write("show/a.mkv");
  EXPECT_EQ(paths({p("show/a.mkv"), p("show"), p("show/a.mkv")}),
            std::vector<std::string>{p("show/a.mkv")});
  // Other spellings of the same file are other paths.
  EXPECT_EQ(paths({p("show/a.mkv"), p("show//a.mkv"), p("show/./a.mkv")}),
            (std::vector<std::string>{p("show/a.mkv"), p("show//a.mkv"), p("show/./a.mkv")}));
  // The same folder twice, and two names that read alike once invalid bytes are replaced.
  sandbox_.write("show/b\xFF.mkv");
  // This name really holds the bytes of U+FFFD, which is also what \xFF turns into when the other
  // path becomes text. Two files on disk thus share one path text and are listed once.
  sandbox_.write("show/b\xEF\xBF\xBD.mkv");
  EXPECT_EQ(sorted_paths({p("show"), p("show")}),
            (std::vector<std::string>{"show/a.mkv", "show/b\xEF\xBF\xBD.mkv"}));
  // Both extra files are removed so that the last check finds "a.mkv" alone again.
  fs::remove(sandbox_ / "show/b\xFF.mkv");
  fs::remove(sandbox_ / "show/b\xEF\xBF\xBD.mkv");
  // A folder written with a final "/" joins without doubling it.
  EXPECT_EQ(paths({p("show") + "/"}), std::vector<std::string>{p("show/a.mkv")});
}

TEST_F(Expand, SortedStablyByTheLowerCasedStem) {
  for (const char* name : {"b.mkv", "A.mkv", "a.avi", "episode 10.mkv", "episode 2.mkv", "z.mkv",
                           "\xC3\xA9t\xC3\xA9.mkv", "Zebra.mkv", "ab.mkv"}) {
    sandbox_.write(name);
  }
  const auto names = [&](std::vector<std::string> inputs) {
    std::vector<std::string> out;
    // The inputs are a copy, so they can be turned into sandbox paths in place.
    for (auto& in : inputs) in = p(in);
    for (const auto& e : expand(inputs)) out.push_back(fs::path(e.path).filename().string());
    return out;
  };
  // "A" and "a" are equal once lower-cased, so their order of input decides. The next check gives
  // them the other way round and gets them back that way.
  EXPECT_EQ(names({"b.mkv", "A.mkv", "a.avi"}),
            (std::vector<std::string>{"A.mkv", "a.avi", "b.mkv"}));
  EXPECT_EQ(names({"a.avi", "A.mkv"}), (std::vector<std::string>{"a.avi", "A.mkv"}));
  // The comparison goes character by character and knows no numbers: "episode 10" comes before
  // "episode 2" because '1' is less than '2'. "Zebra" sorts as "zebra", and the accented name
  // follows it.
  EXPECT_EQ(names({"\xC3\xA9t\xC3\xA9.mkv", "Zebra.mkv", "episode 2.mkv", "episode 10.mkv",
                   "ab.mkv", "A.mkv"}),
            (std::vector<std::string>{"A.mkv", "ab.mkv", "episode 10.mkv", "episode 2.mkv",
                                      "Zebra.mkv", "\xC3\xA9t\xC3\xA9.mkv"}));
}

TEST_F(Expand, UnreadableFoldersAreSkippedSilently) {
  sandbox_.write("show/locked/secret.mkv");
  sandbox_.write("show/open.mkv");
  // The tree is handed over before the rights are dropped, since the callback changes the mode of
  // "locked" itself and that takes the owner. Run as root, the walk would read the folder in spite
  // of its mode.
  test::hand_over(sandbox_.root());
  const fs::path locked = sandbox_ / "show/locked";
  const std::string show = p("show");
  const std::string answer = test::run_unprivileged([&] {
    ::chmod(locked.c_str(), 0);
    std::string seen;
    // The order doesn't matter here, as a single path is expected; the folder that cannot be read
    // must leave no entry and no error behind.
    for (const auto& e : expand({show})) seen += e.path + "\n";
    return seen;
  });
  EXPECT_EQ(answer, p("show/open.mkv") + "\n");
}

}  // namespace
}  // namespace ot::core
