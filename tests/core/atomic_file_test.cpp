// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/atomic_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/expected.h"
#include "support/no_replace_refused.h"
#include "support/sandbox.h"
#include "support/small_fs.h"
#include "support/unprivileged.h"

namespace ot::core {
namespace {

namespace fs = std::filesystem;
using AtomicFile = test::SandboxedTest;

// Lists direct children only, sorted because directory iteration has no defined order. Comparing
// the full list is how the tests notice a leftover temporary file without knowing its name.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete when the call returns.
void put(const fs::path& p, std::string_view content) {
  std::ofstream(p, std::ios::binary) << content;
}

// Every entry below `dir` with its size, sorted: what a failed write must leave as it was.
std::string contents_of(const fs::path& dir) {
  // A folder is marked with `/` and a file with its size, so a `settings.json` folder holding
  // `kept` reads `settings.json/ settings.json/kept=4 `. Equal sizes look the same whatever the
  // bytes, so the cases that use this write new content of a different size than the old.
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    entries.push_back(e.path().lexically_relative(dir).string() +
                      (e.is_regular_file() ? "=" + std::to_string(e.file_size()) : "/"));
  }
  std::sort(entries.begin(), entries.end());
  std::string text;
  for (const auto& entry : entries) text += entry + " ";
  return text;
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// failed `stat` gives 0, which matches none of the modes expected below.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(AtomicFile, ReplacesTheWholeFileAndLeavesNoTemporaryBehind) {
  // Old content longer than the new would leave a visible tail if the file were overwritten
  // without truncation.
  const auto path = sandbox_.write("history.json", "a much longer old content than the new one");
  ASSERT_OK(write_file_atomically(path, "[]", 0666));
  EXPECT_EQ(test::Sandbox::read(path), "[]");
  EXPECT_EQ(names_in(sandbox_.root()), std::vector<std::string>{"history.json"});
}

TEST_F(AtomicFile, NewFileHasTheModeLessTheUmaskFromTheStart) {
  // The umask belongs to the whole process, so a known value is set and the old one put back
  // afterwards. With 022, a requested 0600 stays 0600 and 0666 becomes 0644.
  const mode_t old = ::umask(022);
  ASSERT_OK(write_file_atomically(sandbox_ / "settings.json", "{}", 0600));
  ASSERT_OK(write_file_atomically(sandbox_ / "presets.json", "{}", 0666));
  ::umask(old);
  EXPECT_EQ(mode_of(sandbox_ / "settings.json"), 0600u);
  EXPECT_EQ(mode_of(sandbox_ / "presets.json"), 0644u);
}

TEST_F(AtomicFile, ALinkedFileIsReplacedBehindTheLink) {
  const auto real = sandbox_.write("dotfiles/history.json", "old");
  fs::create_directory(sandbox_ / "config");
  fs::create_symlink(real, sandbox_ / "config/history.json");
  ASSERT_OK(write_file_atomically(sandbox_ / "config/history.json", "new", 0666));
  // Both checks are needed: the link must survive, and the new content must have landed in the
  // file it points at. Renaming a temporary file over the link itself would break the first and
  // leave `real` with the old text.
  EXPECT_TRUE(fs::is_symlink(sandbox_ / "config/history.json"));
  EXPECT_EQ(test::Sandbox::read(real), "new");
}

TEST_F(AtomicFile, AFailedWriteNamesThePathAndKeepsTheOldFile) {
  const auto dir = sandbox_ / "config";
  fs::create_directory(dir);
  const auto path = sandbox_.write("config/history.json", "old");
  // Root ignores permission bits, so the failure can be provoked only without privileges. The
  // sandbox is handed over first so that the unprivileged code may change the folder's mode.
  test::hand_over(sandbox_.root());
  const std::string answer = test::run_unprivileged([&] {
    ::chmod(dir.c_str(), 0555);
    // Mode 0555 takes away the right to create entries in the folder, though `history.json` itself
    // is still readable. The error and the old content return as one text, so both are compared at
    // once outside.
    auto written = write_file_atomically(path, "new", 0666);
    if (written) return std::string("written");
    return written.error() + "|" + test::Sandbox::read(path);
  });
  EXPECT_EQ(answer, "couldn't write " + path.string() + ": Permission denied (os error 13)|old");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"history.json"});
}

// A write that fails once its temporary file exists takes the temporary file away again and
// leaves whatever stood at the path as it was.
TEST_F(AtomicFile, AWriteThatFailsPartWayLeavesNothingButWhatWasThere) {
  struct Case {
    std::string_view name;
    std::function<void(const fs::path& dir)> before;  // what the folder holds beforehand
    std::size_t size;                                 // of the new content
    std::string_view error;
  };
  // The file system holds 1 MiB, or 1024 KiB. In the second case the 700 KiB filler leaves at most
  // 324 KiB, too little for 600 KiB of new content, which would have fitted on an empty one. In
  // the first case the two bytes fit, so the failure comes from the folder that occupies the
  // target name.
  const Case cases[] = {
      {"a folder at the path: the last rename fails",
       [](const fs::path& dir) {
         fs::create_directory(dir / "settings.json");
         put(dir / "settings.json/kept", "kept");
       },
       2, "Is a directory (os error 21)"},
      {"no room for the new content: the write fails",
       [](const fs::path& dir) {
         put(dir / "settings.json", "old");
         put(dir / "filler", std::string(700 * 1024, 'f'));
       },
       600 * 1024, "No space left on device (os error 28)"},
  };
  fs::create_directory(sandbox_ / "small");
  const auto dir = sandbox_ / "small";
  const auto answer = test::run_on_small_file_system(dir, 1 << 20, [&] {
    std::string seen;
    for (const auto& c : cases) {
      // The cases share one small file system, so whatever the previous one left, the large filler
      // included, has to go before the next is set up.
      for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
      c.before(dir);
      // Taken after the setup and before the write, so a leftover temporary file or a changed size
      // shows up as a difference and is added to the report.
      const std::string before = contents_of(dir);
      auto written = write_file_atomically(dir / "settings.json", std::string(c.size, 'n'), 0600);
      seen += std::string(c.name) + ": " + (written ? "written" : written.error()) +
              (contents_of(dir) == before ? "" : " | changed: " + contents_of(dir)) + "\n";
    }
    return seen;
  });
  if (!answer) GTEST_SKIP() << "this system doesn't let a test mount a tmpfs";
  std::string expected;
  for (const auto& c : cases) {
    expected += std::string(c.name) + ": couldn't write " + (dir / "settings.json").string() +
                ": " + std::string(c.error) + "\n";
  }
  EXPECT_EQ(*answer, expected);
}

TEST_F(AtomicFile, UnreadableFilesAreKeptAsideWithoutReplacingEarlierOnes) {
  const auto path = sandbox_.write("history.json", "{broken");
  // The returned path is the only way to learn the copy's name, since part of it is chosen at run
  // time. The file is moved rather than copied, so nothing remains at `path`.
  auto first = keep_unreadable_aside(path);
  ASSERT_OK(first);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(test::Sandbox::read(*first), "{broken");
  EXPECT_EQ(first->filename().string().rfind("history.json.unreadable-", 0), 0u);

  sandbox_.write("history.json", "{broken again");
  auto second = keep_unreadable_aside(path);
  ASSERT_OK(second);
  // The two calls can fall within the same moment, so a name based on time alone would not be
  // enough to keep them apart.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(test::Sandbox::read(*first), "{broken");
  EXPECT_EQ(test::Sandbox::read(*second), "{broken again");

  // The second call moved the file away and nothing was written since, so there is nothing left to
  // keep aside.
  EXPECT_ERR_TEXT(
      keep_unreadable_aside(path),
      "couldn't keep " + path.string() + " aside: No such file or directory (os error 2)");
}

// Where the file system refuses RENAME_NOREPLACE, the copy is kept by a check and a plain
// rename, and an earlier copy under the name it would take is still never replaced.
TEST_F(AtomicFile, WhereNoReplaceIsRefusedAnEarlierKeptCopyIsNotReplaced) {
  const auto path = sandbox_.write("history.json", "{broken");
  const auto answer = test::run_where_no_replace_is_refused([&] {
    // Every name the next few seconds could give is taken already.
    constexpr int kTaken = 3000;
    // The names end in milliseconds since the epoch, so 3000 consecutive numbers cover three
    // seconds from now. Whichever of those moments the call picks, its first choice already
    // exists.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    for (int i = 0; i < kTaken; ++i)
      put(path.native() + ".unreadable-" + std::to_string(now + i), "earlier");
    auto kept = keep_unreadable_aside(path);
    if (!kept) return kept.error();
    int earlier = 0;
    // Counts by content rather than by name: if one earlier copy had been overwritten, this would
    // give 2999.
    for (const auto& e : fs::directory_iterator(sandbox_.root()))
      earlier += test::Sandbox::read(e.path()) == "earlier" ? 1 : 0;
    const std::string name = kept->filename().string();
    // A taken name gets `-1` appended. The number before it depends on the clock, so the suffix is
    // turned into a fixed phrase; any other name is reported as it is and makes the comparison
    // fail readably.
    return std::string(name.ends_with("-1") ? "the next free name" : name) + ", " +
           test::Sandbox::read(*kept) + ", " + std::to_string(earlier) + " earlier copies, " +
           (fs::exists(path) ? "history.json still there" : "history.json gone");
  });
  if (!answer) GTEST_SKIP() << "this system can't refuse a system call to a test child";
  EXPECT_EQ(*answer, "the next free name, {broken, 3000 earlier copies, history.json gone");
}

}  // namespace
}  // namespace ot::core
