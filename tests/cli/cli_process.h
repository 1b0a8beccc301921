// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs the built program as a child process in a given folder with a given configuration
// home, and captures its standard output and standard error (apart, or merged into one pipe to
// see their order, or onto one pseudo-terminal to see what a terminal would be sent).

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace ot::test {

struct ProcessResult {
  int code = -1;
  std::string out;
  std::string err;
  std::string merged;  // only with merge_streams or on_terminal: both streams in one
};

struct ProcessOptions {
  std::filesystem::path cwd;
  std::filesystem::path config_home;  // XDG_CONFIG_HOME and HOME point here
  bool merge_streams = false;
  bool on_terminal = false;  // both streams on one pseudo-terminal, read into `merged`
  std::filesystem::path stdout_path = {};  // when set, standard output goes to this file instead
};

inline std::string program_path() {
  return std::string(OT_BINARY_DIR) + "/olvane-tamberk";
}

inline std::vector<char*> program_argv(const std::string& program,
                                       const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// In the child: the folder and configuration home of `o`, then the program.
[[noreturn]] inline void exec_program(const std::string& program, std::vector<char*>& argv,
                                      const ProcessOptions& o) {
  if (::chdir(o.cwd.c_str()) != 0) ::_exit(127);
  ::setenv("XDG_CONFIG_HOME", o.config_home.c_str(), 1);
  ::setenv("HOME", o.config_home.c_str(), 1);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

// The child's standard output and error on the slave side of a new pseudo-terminal, without the
// terminal's output processing (a line feed stays a line feed).
inline ProcessResult run_on_terminal(const std::vector<std::string>& args,
                                     const ProcessOptions& o) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return {};
  const std::string slave_name = ::ptsname(master);
  const std::string program = program_path();
  std::vector<char*> argv = program_argv(program, args);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int slave = ::open(slave_name.c_str(), O_RDWR);
    if (slave < 0) ::_exit(127);
    termios mode{};
    ::tcgetattr(slave, &mode);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(slave, TCSANOW, &mode);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    exec_program(program, argv, o);
  }
  ProcessResult r;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      r.merged.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO: every holder of the slave side is gone
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

inline ProcessResult run_program(const std::vector<std::string>& args, const ProcessOptions& o) {
  if (o.on_terminal) return run_on_terminal(args, o);
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  const std::string program = program_path();
  std::vector<char*> argv = program_argv(program, args);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(o.merge_streams ? out_pipe[1] : err_pipe[1], 2);
    if (!o.stdout_path.empty()) {
      const int file = ::open(o.stdout_path.c_str(), O_WRONLY | O_CLOEXEC);
      if (file < 0 || ::dup2(file, 1) < 0) ::_exit(127);
    }
    exec_program(program, argv, o);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ProcessResult r;
  std::string& first = o.merge_streams ? r.merged : r.out;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? first : r.err).append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace ot::test
