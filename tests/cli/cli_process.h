#pragma once
// Runs the built program as a child process in a given folder with a given configuration
// home, and captures its standard output and standard error (apart, or merged into one pipe to
// see their order).

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace ot::test {

struct ProcessResult {
  int code = -1;
  std::string out;
  std::string err;
  std::string merged;  // only with merge_streams: both streams through one pipe
};

struct ProcessOptions {
  std::filesystem::path cwd;
  std::filesystem::path config_home;  // XDG_CONFIG_HOME and HOME point here
  bool merge_streams = false;
};

inline std::string program_path() {
  return std::string(OT_BINARY_DIR) + "/olvane-tamberk";
}

inline ProcessResult run_program(const std::vector<std::string>& args, const ProcessOptions& o) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  const std::string program = program_path();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(o.merge_streams ? out_pipe[1] : err_pipe[1], 2);
    if (::chdir(o.cwd.c_str()) != 0) ::_exit(127);
    ::setenv("XDG_CONFIG_HOME", o.config_home.c_str(), 1);
    ::setenv("HOME", o.config_home.c_str(), 1);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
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
