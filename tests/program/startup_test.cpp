// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/startup.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "program/window_module.h"
#include "support/sandbox.h"

// Checks how the program chooses between its command-line mode and its window, and how the window
// module is found and loaded. The choice is tested directly and also on the built executable,
// which the fixture starts as a child process in a sandbox with no display; its exit status and
// both output streams are then compared. Reports from the dynamic loader show which libraries a
// run pulled in. The last tests call the module functions directly with files made for the
// purpose. The environment declared here is what the child's is built from.
extern char** environ;

namespace ot::program {
namespace {

TEST(ModeChoice, OnlyAWholeExactFlagChoosesTheCommandLine) {
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    bool cli;
  };
  // A flag counts at any position, but only as a complete, case-sensitive argument. The last case
  // has length 4, so the text goes on after the NUL; a comparison of C strings would stop there
  // and wrongly see "-h".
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
  static std::string built_program() { return std::string(OT_BINARY_DIR) + "/olvane-tamberk"; }

  // Starts the program, waits for it to end and returns its status and output. If it cannot be
  // started, the failure is recorded and the result keeps status -1 with empty output.
  ProgramRun run(const std::vector<std::string>& args,
                 const std::vector<std::string>& extra_env = {},
                 const std::string& program = built_program()) {
    // The extra entries are not passed through the filter below, which is how a test can set
    // LD_DEBUG although inherited LD_ variables are dropped.
    std::vector<std::string> env_text = extra_env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view v(*e);
      // Display variables go so that no window can open, inherited loader settings so that they
      // cannot distort the library checks. The configuration folder is replaced further down by
      // one in the sandbox, away from the user's own.
      if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
          v.rfind("XDG_CONFIG_HOME=", 0) == 0 || v.rfind("LD_", 0) == 0) {
        continue;
      }
      env_text.emplace_back(v);
    }
    env_text.push_back("XDG_CONFIG_HOME=" + (sandbox_ / "xdg").string());
    // These pointers refer to the strings in env_text, so that vector must not change from here
    // until the spawn. The list has to end with a null pointer.
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);

    // By convention the first argument is the program itself.
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    const auto out = sandbox_ / "stdout", err = sandbox_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child performs these actions in the order they are added, so it is already in the
    // sandbox when it opens its files.
    posix_spawn_file_actions_addchdir_np(&actions, sandbox_.root().c_str());
    // Reading standard input gives end of file at once, so the child cannot hang waiting for it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Files rather than pipes: a full pipe would block the child while the parent waits for it to
    // end. Truncating keeps the output of an earlier run in the same test out of this one.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ProgramRun r;
    if (rc != 0) {
      ADD_FAILURE() << "could not start " << program << ": " << std::strerror(rc);
      return r;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit status lies between 0 and 255, so -1 cannot be confused with one; it marks an end by
    // a signal.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = test::Sandbox::read(out);
    r.err = test::Sandbox::read(err);
    return r;
  }
};

// The window mode writes this to standard error when it cannot start, so its presence or absence
// there tells which mode ran.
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
    // The range leaves room for success and ordinary errors but excludes 101, the status of a
    // failed window start in the next test.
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
    // Calling front() on an empty vector is undefined, so the case without arguments gets a label
    // of its own.
    SCOPED_TRACE(args.empty() ? "(none)" : args.front());
    const ProgramRun r = run(args);
    EXPECT_EQ(r.status, 101);
    EXPECT_NE(r.err.find(kWindowFailure), std::string::npos) << r.err;
  }
}

// Every shared object the dynamic loader mapped, as LD_DEBUG=libs reports them.
std::vector<std::string> loaded_libraries(const std::string& debug_output) {
  std::vector<std::string> found;
  // The loader prints this before it runs the initialiser of an object, followed by the object's
  // path up to the end of the line.
  constexpr std::string_view kMarker = "calling init: ";
  std::size_t at = 0;
  while ((at = debug_output.find(kMarker, at)) != std::string::npos) {
    at += kMarker.size();
    // "calling init: /lib/libc.so.6" gives "/lib/libc.so.6". If the last line has no newline, the
    // length becomes huge and substr stops at the end of the text.
    found.push_back(debug_output.substr(at, debug_output.find('\n', at) - at));
  }
  return found;
}

// What LD_DEBUG_OUTPUT=<dir>/ld wrote (the loader adds the process id to the name); removed after.
std::string take_loader_output(const std::filesystem::path& dir) {
  std::string text;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    // The folder also holds the captured output and the test's media, so only names starting with
    // "ld." are read.
    if (e.path().filename().string().rfind("ld.", 0) != 0) continue;
    text += test::Sandbox::read(e.path());
    // A file left behind would add this run's libraries to those of the next one.
    std::filesystem::remove(e.path());
  }
  return text;
}

// Picks the libraries whose file name starts with one of the window toolkit's families, so
// "/usr/lib/libgtk-3.so.0" gives "libgtk-3.so.0". The folder plays no part.
std::vector<std::string> window_libraries(const std::vector<std::string>& libraries) {
  std::vector<std::string> window;
  for (const auto& lib : libraries) {
    const std::string name = std::filesystem::path(lib).filename().string();
    for (const std::string_view family : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore"}) {
      if (name.rfind(family, 0) == 0) window.push_back(name);
    }
  }
  return window;
}

TEST_F(Executable, TheCommandLineModeLoadsNoWindowLibrary) {
  sandbox_.write("media/Show.S01E02.mkv");
  const std::string media = (sandbox_ / "media").string();
  const std::string debug_file = (sandbox_ / "ld").string();
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
  };
  // The cases end at different points, from a completed test run to errors in arguments, template
  // or credentials, since an early exit could hide a library that is loaded later.
  const Case cases[] = {
      {"one-file test run", {"-rename", "--action", "test", "--format", "{n} - {s00e00}", media}},
      {"help", {"-h"}},
      {"argument error", {"-rename", "--no-such-option"}},
      {"template error", {"-rename", "--format", "{n", media}},
      {"credential error", {"-rename", "--db", "tmdb", "--format", "{n}", media}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun r = run(c.args, {"LD_DEBUG=libs", "LD_DEBUG_OUTPUT=" + debug_file});
    EXPECT_GE(r.status, 0);
    const auto libraries = loaded_libraries(take_loader_output(sandbox_.root()));
    // Without loader output the next check would pass on an empty list and prove nothing.
    EXPECT_FALSE(libraries.empty()) << "no loader output: " << r.err;
    EXPECT_EQ(window_libraries(libraries), std::vector<std::string>{});
  }

  // The same check sees them when the window mode loads its module.
  const ProgramRun window = run({}, {"LD_DEBUG=libs", "LD_DEBUG_OUTPUT=" + debug_file});
  EXPECT_EQ(window.status, 101) << window.err;
  // If the name prefixes matched nothing on this system, the loop above would pass for the wrong
  // reason; this run shows that they do match.
  EXPECT_FALSE(window_libraries(loaded_libraries(take_loader_output(sandbox_.root()))).empty());
}

TEST_F(Executable, AMissingWindowModuleFailsTheWindowModeAlone) {
  // The executable alone in a folder, as if the module had not been installed beside it.
  const auto alone = sandbox_ / "alone" / "bin" / "olvane-tamberk";
  std::filesystem::create_directories(alone.parent_path());
  // copy_file carries the permissions over, so the copy can be executed.
  std::filesystem::copy_file(built_program(), alone);
  const auto beside = alone.parent_path() / program::kWindowModuleName;
  // Normalised because the error message is compared with this text and prints the path in that
  // form.
  const auto installed =
      (alone.parent_path() / program::kWindowModuleInstallDir / program::kWindowModuleName)
          .lexically_normal();

  // One line, naming the package that holds the window.
  const ProgramRun window = run({}, {}, alone.string());
  // Status 1 sets a module that cannot be loaded apart from 101, where the module loads but the
  // window cannot start.
  EXPECT_EQ(window.status, 1);
  EXPECT_EQ(window.out, "");
  EXPECT_EQ(window.err,
            "the window is not installed: install the package olvane-tamberk-gtk to open it "
            "(the command-line mode, olvane-tamberk -h, works without it)\n");

  // A module that is there but does not load is named with the loader's reason instead.
  sandbox_.write(std::filesystem::path("alone/bin") / program::kWindowModuleName,
                 std::string(4096, 'x'));
  const ProgramRun broken = run({}, {}, alone.string());
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err.rfind("unable to load the window module " + beside.string() + ": ", 0), 0u)
      << broken.err;
  // Both places are tried and each gets its own reason: the file beside the executable is not a
  // valid module, and the installed one does not exist.
  EXPECT_NE(broken.err.find("unable to load the window module " + installed.string() +
                            ": cannot open shared object file: No such file or directory\n"),
            std::string::npos)
      << broken.err;
  // Takes the broken module away, so that the help run below again has none at all.
  std::filesystem::remove(beside);

  const ProgramRun help = run({"-h"}, {}, alone.string());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out, "");
  EXPECT_EQ(help.err, "");
}

TEST(WindowModule, LooksBesideTheExecutableThenInItsInstalledLibraryFolder) {
  const auto candidates = program::window_module_candidates("/opt/ot/bin/olvane-tamberk");
  // Fixes the number of places as well as their order, and guards the indexing below.
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0], std::filesystem::path("/opt/ot/bin") / program::kWindowModuleName);
  EXPECT_EQ(candidates[1], (std::filesystem::path("/opt/ot/bin") /
                            program::kWindowModuleInstallDir / program::kWindowModuleName)
                               .lexically_normal());
  EXPECT_TRUE(candidates[1].is_absolute());
  // The second path must come out with its parent steps resolved, ready to be shown to the user.
  EXPECT_EQ(candidates[1].string().find(".."), std::string::npos);
}

TEST(WindowModule, AFileThatIsNoModuleIsNamedWithTheLoadersReason) {
  test::Sandbox sandbox;
  // 4096 bytes are more than an ELF header needs, so the loader gets as far as checking the
  // contents instead of reporting a file that is too short.
  const auto fake = sandbox.write(program::kWindowModuleName, std::string(4096, 'x'));
  const auto loaded = program::load_window_module({fake});
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().rfind("unable to load the window module " + fake.string() + ": ", 0), 0u)
      << loaded.error();
  EXPECT_NE(loaded.error().find("invalid ELF header"), std::string::npos) << loaded.error();
}

// A module that another user could have put in place, or changed, is never loaded: the reason
// names the file or folder at fault. Folders that anyone may write but only owners may rename in
// (sticky, as /tmp) are fine.
TEST(WindowModule, OneThatAnotherUserCouldHavePlacedIsRefused) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    fs::perms folder;
    fs::perms file;
    bool foreign_owner;
    std::string fault;  // "folder", "file" or empty: not refused
  };
  const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write;
  const Case cases[] = {
      {"own file in own folder", fs::perms::owner_all, rw, false, ""},
      {"folder anyone may write", fs::perms::all, rw, false, "folder"},
      {"sticky folder anyone may write", fs::perms::all | fs::perms::sticky_bit, rw, false, ""},
      {"file anyone may write", fs::perms::owner_all, rw | fs::perms::others_write, false, "file"},
      {"file of another user", fs::perms::owner_all, rw, true, "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // In a run without root this case is passed over silently, so the check for a foreign owner is
    // exercised only as root.
    if (c.foreign_owner && ::geteuid() != 0) continue;  // only root can give a file away
    test::Sandbox sandbox;
    const auto folder = sandbox / "lib";
    const auto fake =
        sandbox.write(fs::path("lib") / program::kWindowModuleName, std::string(4096, 'x'));
    // Set explicitly after writing, because the mode of a new file depends on the umask of whoever
    // runs the test.
    fs::permissions(fake, c.file);
    fs::permissions(folder, c.folder);
    if (c.foreign_owner) {
      ASSERT_EQ(::chown(fake.c_str(), 54321, 54321), 0);
    }
    const auto loaded = program::load_window_module({fake});
    // Loading fails in every case, as the file is no module; what differs is the reason.
    ASSERT_FALSE(loaded);
    const std::string prefix = "unable to load the window module " + fake.string() + ": ";
    if (c.fault.empty()) {
      // The ELF complaint comes from the loader itself, which shows that the file passed the
      // ownership and permission checks.
      EXPECT_NE(loaded.error().find("invalid ELF header"), std::string::npos) << loaded.error();
    } else {
      const std::string at = (c.fault == "file" ? fake : folder).string();
      const std::string why =
          c.foreign_owner ? " belongs to another user" : " can be changed by any user";
      // The whole message is compared: it names the file or the folder, whichever is at fault, and
      // nothing from the loader may follow.
      EXPECT_EQ(loaded.error(), prefix + "refused, since " + at + why + "\n");
    }
  }
}

}  // namespace
}  // namespace ot::program
