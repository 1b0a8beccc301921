// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/unprivileged.h"

namespace ot::core {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const char* kind_name(EntryKind kind) {
  switch (kind) {
    case EntryKind::file:
      return "file";
    case EntryKind::folder:
      return "folder";
    case EntryKind::other:
      return "other";
    case EntryKind::unknown:
      break;
  }
  return "unknown";
}

class Walk : public test::SandboxedTest {
 protected:
  // The tree every case walks: hidden entries, a name that is not text, links to a file, to a
  // folder and to nowhere, a link back up that closes a cycle, and a pipe.
  void SetUp() override {
    sandbox_.write("t/a.mkv");
    sandbox_.write("t/.hidden.mkv");
    sandbox_.write("t/.\xFF.mkv");
    sandbox_.write("t/.dot/in.mkv");
    sandbox_.write("t/sub/b.mkv");
    sandbox_.write("t/sub/deep/c.mkv");
    fs::create_directory_symlink("..", sandbox_ / "t/sub/up");
    fs::create_directory_symlink("sub", sandbox_ / "t/alias");
    fs::create_symlink("a.mkv", sandbox_ / "t/link.mkv");
    fs::create_symlink("nowhere", sandbox_ / "t/dangling");
    ASSERT_EQ(::mkfifo((sandbox_ / "t/fifo").c_str(), 0644), 0);
  }

  // What a walk of `root` visits, below the root and in visiting order, with the kinds when
  // asked. Stops at 1,000 entries, so a walk that would not end fails instead of hanging.
  static Strings visited(const WalkOptions& options, const fs::path& root, bool kinds,
                         WalkedRoot* walked = nullptr) {
    Strings out;
    const WalkedRoot answer = Walker(options).walk(root.native(), [&](const WalkEntry& e) {
      std::string seen =
          e.depth == 0 ? "(root)" : std::string(e.path.substr(root.native().size() + 1));
      if (kinds) seen = seen + " " + kind_name(e.kind);
      out.push_back(std::move(seen));
      return out.size() < 1000;
    });
    if (walked != nullptr) *walked = answer;
    return out;
  }
};

TEST_F(Walk, OptionsDecideWhatIsVisitedAndInWhatOrder) {
  // Sorted walks are compared in order, the others as sets; every-kind walks show the kinds.
  struct Case {
    const char* what;
    WalkOptions options;
    Strings expected;
  };
  const Case cases[] = {
      {"regular files, hidden entries and links left out",
       {},
       {".\xFF.mkv", "a.mkv", "sub/b.mkv", "sub/deep/c.mkv"}},
      {"hidden entries too",
       {.hidden = true},
       {".\xFF.mkv", ".dot/in.mkv", ".hidden.mkv", "a.mkv", "sub/b.mkv", "sub/deep/c.mkv"}},
      {"links followed under their own names, the cycle cut",
       {.follow_links = true, .sorted = true},
       {".\xFF.mkv", "a.mkv", "alias/b.mkv", "alias/deep/c.mkv", "link.mkv", "sub/b.mkv",
        "sub/deep/c.mkv"}},
      {"the root's own entries", {.max_depth = 1}, {".\xFF.mkv", "a.mkv"}},
      {"two levels", {.max_depth = 2}, {".\xFF.mkv", "a.mkv", "sub/b.mkv"}},
      {"the root's own entries, links followed",
       {.follow_links = true, .max_depth = 1},
       {".\xFF.mkv", "a.mkv", "link.mkv"}},
      {"below the first level", {.min_depth = 2}, {"sub/b.mkv", "sub/deep/c.mkv"}},
      {"every kind, each folder before its content",
       {.hidden = true, .sorted = true, .every_kind = true},
       {"(root) folder", ".dot folder", ".dot/in.mkv file", ".hidden.mkv file", ".\xFF.mkv file",
        "a.mkv file", "alias other", "dangling other", "fifo other", "link.mkv other", "sub folder",
        "sub/b.mkv file", "sub/deep folder", "sub/deep/c.mkv file", "sub/up other"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WalkedRoot walked = WalkedRoot::nothing;
    Strings seen = visited(c.options, sandbox_ / "t", c.options.every_kind, &walked);
    Strings expected = c.expected;
    if (!c.options.sorted) {
      std::sort(seen.begin(), seen.end());
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(walked, WalkedRoot::folder);
  }
  // One folder's names, whatever they name (the kinds are not looked up).
  Strings names = visited(kFolderNames, sandbox_ / "t", false);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Strings{".dot", ".hidden.mkv", ".\xFF.mkv", "a.mkv", "alias", "dangling",
                            "fifo", "link.mkv", "sub"}));
}

TEST_F(Walk, TheRootIsFollowedAndAFileRootIsItsOwnEntry) {
  struct Case {
    const char* root;
    WalkOptions options;
    WalkedRoot walked;
    Strings expected;
  };
  const Case cases[] = {
      {"t/a.mkv", {}, WalkedRoot::file, {"(root)"}},
      {"t/link.mkv", {}, WalkedRoot::file, {"(root)"}},
      {"t/a.mkv", kFolderNames, WalkedRoot::file, {}},
      {"t/alias", {.sorted = true}, WalkedRoot::folder, {"b.mkv", "deep/c.mkv"}},
      {"t/.dot", {}, WalkedRoot::folder, {"in.mkv"}},
      {"t/fifo", {.every_kind = true}, WalkedRoot::nothing, {"(root)"}},
      {"t/fifo", {}, WalkedRoot::nothing, {}},
      {"t/dangling", {}, WalkedRoot::nothing, {}},
      {"t/missing", {}, WalkedRoot::nothing, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    WalkedRoot walked = WalkedRoot::folder;
    EXPECT_EQ(visited(c.options, sandbox_ / c.root, false, &walked), c.expected);
    EXPECT_EQ(walked, c.walked);
  }
  EXPECT_EQ(visited({}, "", false), Strings{});
}

TEST_F(Walk, TextJoinsTheRootsTextWithLossyNames) {
  sandbox_.write("x/caf\xE9/v.mkv");
  sandbox_.write("x/ok/w.mkv");
  const std::string root = (sandbox_ / "x").native();
  Strings seen;
  Walker walker({.sorted = true, .text = true});
  walker.walk(root, "ROOT", [&](const WalkEntry& e) {
    seen.push_back(std::string(e.text) + (e.lossy ? " lossy " : " ") +
                   std::string(e.path.substr(root.size())));
    return true;
  });
  EXPECT_EQ(seen, (Strings{"ROOT/caf\xEF\xBF\xBD/v.mkv lossy /caf\xE9/v.mkv",
                           "ROOT/ok/w.mkv /ok/w.mkv"}));

  // A visit that answers false ends the walk; the walker then serves the next root afresh.
  seen.clear();
  EXPECT_EQ(walker.walk(root, "ROOT",
                        [&](const WalkEntry& e) {
                          seen.emplace_back(e.text);
                          return false;
                        }),
            WalkedRoot::folder);
  EXPECT_EQ(seen, Strings{"ROOT/caf\xEF\xBF\xBD/v.mkv"});
  seen.clear();
  walker.walk((sandbox_ / "t/sub").native(), "S", [&](const WalkEntry& e) {
    seen.emplace_back(e.text);
    return true;
  });
  EXPECT_EQ(seen, (Strings{"S/b.mkv", "S/deep/c.mkv"}));
}

TEST_F(Walk, AnUnreadableFolderIsPassedOverAndAsRootIsNothing) {
  sandbox_.write("t/locked/secret.mkv");
  test::hand_over(sandbox_.root());
  const fs::path t = sandbox_ / "t";
  const std::string answer = test::run_unprivileged([&] {
    ::chmod((t / "locked").c_str(), 0);
    std::string seen;
    for (const auto& s : visited({.sorted = true}, t, false)) seen += s + "\n";
    WalkedRoot walked = WalkedRoot::folder;
    if (!visited(kFolderNames, t / "locked", false, &walked).empty() ||
        walked != WalkedRoot::nothing) {
      seen += "the locked folder was listed\n";
    }
    return seen;
  });
  EXPECT_EQ(answer, ".\xFF.mkv\na.mkv\nsub/b.mkv\nsub/deep/c.mkv\n");
}

}  // namespace
}  // namespace ot::core
