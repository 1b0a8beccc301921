// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs the same work in several child processes released at one moment, for the behaviour
// that only shows between processes (locks that a process-wide mutex cannot give).

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace ot::test {

// Forks one child per element of `count`, each calling `work(index)`; the children wait on a
// pipe until all are forked, then run together. Answers how many children failed: a child fails
// when `work` answers false or the child does not exit normally.
inline int run_children_at_once(int count, const std::function<bool(int)>& work) {
  int start[2];
  if (::pipe(start) != 0) return count;
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(start[1]);
      char byte;
      while (::read(start[0], &byte, 1) < 0) {
      }
      ::_exit(work(i) ? 0 : 1);
    }
    if (pid > 0) children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);  // every child's read returns now
  int failed = count - static_cast<int>(children.size());
  for (const pid_t pid : children) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      ++failed;
  }
  return failed;
}

}  // namespace ot::test
