#include "core/atomic_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/expected.h"
#include "support/sandbox.h"
#include "support/unprivileged.h"

namespace ot::core {
namespace {

namespace fs = std::filesystem;
using AtomicFile = test::SandboxedTest;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(AtomicFile, ReplacesTheWholeFileAndLeavesNoTemporaryBehind) {
  const auto path = sandbox_.write("history.json", "a much longer old content than the new one");
  ASSERT_OK(write_file_atomically(path, "[]", 0666));
  EXPECT_EQ(test::Sandbox::read(path), "[]");
  EXPECT_EQ(names_in(sandbox_.root()), std::vector<std::string>{"history.json"});
}

TEST_F(AtomicFile, NewFileHasTheModeLessTheUmaskFromTheStart) {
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
  EXPECT_TRUE(fs::is_symlink(sandbox_ / "config/history.json"));
  EXPECT_EQ(test::Sandbox::read(real), "new");
}

TEST_F(AtomicFile, AFailedWriteNamesThePathAndKeepsTheOldFile) {
  const auto dir = sandbox_ / "config";
  fs::create_directory(dir);
  const auto path = sandbox_.write("config/history.json", "old");
  test::hand_over(sandbox_.root());
  const std::string answer = test::run_unprivileged([&] {
    ::chmod(dir.c_str(), 0555);
    auto written = write_file_atomically(path, "new", 0666);
    if (written) return std::string("written");
    return written.error() + "|" + test::Sandbox::read(path);
  });
  EXPECT_EQ(answer, "couldn't write " + path.string() + ": Permission denied (os error 13)|old");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"history.json"});
}

TEST_F(AtomicFile, UnreadableFilesAreKeptAsideWithoutReplacingEarlierOnes) {
  const auto path = sandbox_.write("history.json", "{broken");
  auto first = keep_unreadable_aside(path);
  ASSERT_OK(first);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(test::Sandbox::read(*first), "{broken");
  EXPECT_EQ(first->filename().string().rfind("history.json.unreadable-", 0), 0u);

  sandbox_.write("history.json", "{broken again");
  auto second = keep_unreadable_aside(path);
  ASSERT_OK(second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(test::Sandbox::read(*first), "{broken");
  EXPECT_EQ(test::Sandbox::read(*second), "{broken again");

  EXPECT_ERR_TEXT(
      keep_unreadable_aside(path),
      "couldn't keep " + path.string() + " aside: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace ot::core
