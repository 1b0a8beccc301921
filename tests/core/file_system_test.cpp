// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/file_system.h"

#include <gtest/gtest.h>
#include <stdlib.h>  // realpath
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/sandbox.h"

namespace ot::core::fs_ops {
namespace {

namespace fs = std::filesystem;

// With a null second argument, realpath allocates the result itself, so the text is copied and the
// buffer freed here. Failure for whatever reason becomes an empty optional.
std::optional<std::string> realpath_of(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string text(real);
  std::free(real);
  return text;
}

// The canonical path answers what realpath answers, for every kind of path a batch hands it.
TEST(CanonicalPath, AnswersWhatRealpathAnswers) {
  test::Sandbox box;
  const fs::path root = box.root();
  box.write("show/Season 01/a.mkv");
  box.write(std::string("show/caf\xE9.mkv"));  // not UTF-8
  fs::create_directory_symlink(root / "show", root / "alias");
  fs::create_symlink(root / "show/Season 01/a.mkv", root / "link.mkv");
  fs::create_symlink("show/Season 01", root / "relative");  // a link holding a relative path
  fs::create_symlink(root / "nowhere", root / "dangling");
  // A link can be created before its target exists, which lets these two point at each other.
  // Resolving either one goes round in a circle and fails.
  fs::create_symlink(root / "loop1", root / "loop2");
  fs::create_symlink(root / "loop2", root / "loop1");
  box.write("closed/inside.mkv");
  // Needed for the one relative case below, whose path must lead from the current directory to the
  // sandbox.
  const std::string cwd = fs::current_path().native();

  const std::string cases[] = {
      root / "show",
      root / "show/Season 01/a.mkv",
      root / "show/./Season 01/../Season 01/a.mkv",
      root / "show//Season 01/",
      root / std::string("show/caf\xE9.mkv"),
      root / "alias/Season 01",
      root / "alias/Season 01/a.mkv",
      root / "link.mkv",
      root / "relative/a.mkv",
      root / "dangling",
      root / "loop1",
      root / "missing",
      root / "missing/deeper",
      root / "show/Season 01/a.mkv/",
      root / "closed/inside.mkv",
      fs::relative(root / "show/Season 01", cwd),
      "",
      "/",
  };
  // The mode is taken away after the file inside was written. An ordinary user can then no longer
  // resolve "closed/inside.mkv" while root still can; since the wanted answer comes from realpath
  // in the same run, the test holds for both.
  ASSERT_EQ(::chmod((root / "closed").c_str(), 0), 0);
  for (const auto& path : cases) {
    SCOPED_TRACE(path);
    const auto got = canonical_path(path);
    const auto want = realpath_of(path);
    // Success must agree first, because the path is read from both results below.
    ASSERT_EQ(got.has_value(), want.has_value());
    if (want) {
      EXPECT_EQ(got->native(), *want);
    }
  }
}

}  // namespace
}  // namespace ot::core::fs_ops
