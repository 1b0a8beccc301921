/*
 * Checks how the arguments decide between the command line and the window, at two levels. The
 * predicate is first called directly on argument lists. Then the built program is started as a
 * child process, and its choice is read from the exit status and from whether standard error holds
 * the window's failure text. The process tests depend on the fixture taking the display variables
 * out of the child's environment, because a failing window start is what makes that choice
 * visible.
 */
#include "app/startup.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cli.h"
#include "support/sandbox.h"

extern char** environ;

namespace ot::app {
namespace {

TEST(ModeChoice, OnlyAWholeExactFlagChoosesTheCommandLine) {
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    bool cli;
  };
  // The last row is a four-byte string that begins with -h. A comparison that stopped at the NUL
  // would accept it, so the whole length has to count.
  const Case cases[] = {
      {"no arguments", {}, false},
      {"rename among others", {"a.mkv", "-rename", "--format", "x"}, true},
      {"help alone", {"-h"}, true},
      {"long help last", {"x", "y", "--help"}, true},
      {"capital R", {"-Rename"}, false},
      {"capital help", {"--HELP"}, false},
      {"single-dash help", {"-help"}, false},
      {"help with a value", {"--help=1"}, false},
      {"trailing blank", {"-rename "}, false},
      {"a file path", {"/media/Show.S01E02.mkv"}, false},
      {"flag inside an argument", {"--format", "-rename-me"}, false},
      {"not UTF-8 beside the flag", {"\xff\xfe", "-rename"}, true},
      {"a NUL and more after the flag", {std::string("-h\0x", 4)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(looks_like_cli_invocation(c.args), c.cli);
  }
}

struct ProgramRun {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out, err;
};

// Runs the built executable without any display, so the window cannot open.
class Executable : public test::SandboxedTest {
 protected:
  ProgramRun run(const std::vector<std::string>& args) {
    const std::string program = std::string(OT_BINARY_DIR) + "/olvane-tamberk";
    std::vector<std::string> env_text;
    // The parent's own XDG_CONFIG_HOME is dropped as well, so that the sandbox's value added below
    // is the single entry of that name.
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view v(*e);
      if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
          v.rfind("XDG_CONFIG_HOME=", 0) == 0) {
        continue;
      }
      env_text.emplace_back(v);
    }
    env_text.push_back("XDG_CONFIG_HOME=" + (sandbox_ / "xdg").string());
    std::vector<char*> env;
    // The pointers lead into the strings of env_text, so that vector must be complete by now:
    // growing it later could move the strings and leave the pointers dangling. The same order
    // holds for argv_text and argv.
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);

    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    const auto out = sandbox_ / "stdout", err = sandbox_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, sandbox_.root().c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Output goes to files, so the child cannot stall on a full pipe while the parent waits.
    // Truncation matters because one test may call this several times in the same sandbox: a
    // shorter output would otherwise keep the tail of the previous one.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ProgramRun r;
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc).
    if (rc != 0) {
      ADD_FAILURE() << "could not start " << program << ": " << std::strerror(rc);
      return r;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit status has meaning only after a normal exit; a child killed by a signal yields -1,
    // which the tests tell apart from every real status.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = test::Sandbox::read(out);
    r.err = test::Sandbox::read(err);
    return r;
  }
};

constexpr std::string_view kWindowFailure = "error while running Olvane Tamberk";

TEST_F(Executable, CommandLineModeNeedsNoDisplayAndPassesItsStatusThrough) {
  const ProgramRun help = run({"-h"});
  EXPECT_NE(help.status, -1);
  EXPECT_EQ(help.err.find(kWindowFailure), std::string::npos) << help.err;
  // The very status the command-line mode returns for these arguments, unchanged.
  EXPECT_EQ(help.status, cli::run({"-h"}));
}

TEST_F(Executable, AnyFlagPositionChoosesTheCommandLine) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"a.mkv", "-rename", "--format", "x"},
        std::vector<std::string>{"--help", "\xff\xfe"}}) {
    SCOPED_TRACE(args.front());
    const ProgramRun r = run(args);
    EXPECT_GE(r.status, 0) << "ended abnormally";
    EXPECT_LE(r.status, 2);
    EXPECT_EQ(r.err.find(kWindowFailure), std::string::npos) << r.err;
  }
}

TEST_F(Executable, EverythingElseStartsTheWindow) {
  // Without a display the window start fails, which shows that it was chosen.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"-Rename"},
                                               {"--HELP"},
                                               {"-help"},
                                               {"--help=1"},
                                               {"/media/a.mkv"}}) {
    // front() on an empty vector is undefined, so the run without arguments gets its own label.
    SCOPED_TRACE(args.empty() ? "(none)" : args.front());
    const ProgramRun r = run(args);
    EXPECT_EQ(r.status, 101);
    EXPECT_NE(r.err.find(kWindowFailure), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace ot::app
