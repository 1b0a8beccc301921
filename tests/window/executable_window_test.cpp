// SPDX-License-Identifier: GPL-3.0-or-later
// The built executable's window mode, through the module it loads, seen from outside.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "gui_support.h"
#include "support/sandbox.h"

extern char** environ;

namespace ot::test {
namespace {

// Runs a command line and returns what it printed, or nothing when it failed.
std::optional<std::string> output_of(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string text;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) text += buf;
  if (::pclose(pipe) != 0) return std::nullopt;
  return text;
}

TEST(Executable, OpensItsWindowThroughTheModuleAndEndsWhenItCloses) {
  VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  Sandbox home;
  ::setenv("HOME", home.root().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);

  const std::string program = std::string(OT_BINARY_DIR) + "/olvane-tamberk";
  const std::string probe = std::string(OT_BINARY_DIR) + "/shell/ot_x11_probe";
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  // Under the sanitizers the leak checker's exit scan of a whole GTK and WebKit process can crash
  // the checker itself; this test is about the window and the exit status, so the child skips it.
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).rfind("ASAN_OPTIONS=", 0) != 0) env_texts.emplace_back(*e);
  }
  const char* asan = std::getenv("ASAN_OPTIONS");
  env_texts.push_back(std::string("ASAN_OPTIONS=") +
                      (asan != nullptr ? std::string(asan) + ":" : "") + "detect_leaks=0");
  std::vector<char*> env;
  for (std::string& e : env_texts) env.push_back(e.data());
  env.push_back(nullptr);
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, env.data()), 0);

  const auto size = output_of(probe + " window 'Olvane Tamberk' 30000");
  EXPECT_EQ(size.value_or("no window"), "1100 720 720 480\n");
  EXPECT_TRUE(output_of(probe + " close 'Olvane Tamberk'"));
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace ot::test
