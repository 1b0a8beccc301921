// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs a piece of a test in a child process that sees renameat2 refuse RENAME_NOREPLACE with
// EINVAL, as file systems without the flag answer (some network and FUSE file systems): a
// seccomp filter in the child gives that answer, so the fallbacks beside each such call run on
// any machine. As in run_in_child, the body answers a text that the parent then checks.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <fcntl.h>  // AT_FDCWD
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>  // renameat2, RENAME_NOREPLACE
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/unprivileged.h"

namespace ot::test {

namespace no_replace_detail {

inline constexpr std::string_view kNoFilter =
    "\x01"
    "no filter";

#if defined(__x86_64__)
inline constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
inline constexpr unsigned kArch = 0;  // no filter: the tests skip
#endif

inline bool refuse_no_replace() {
  if (kArch == 0) return false;
  // The flags are the fifth argument; their low half holds RENAME_NOREPLACE.
  constexpr unsigned kFlagsLow = offsetof(seccomp_data, args) + 4 * sizeof(std::uint64_t);
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlagsLow),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_NOREPLACE, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    return false;
  }
  // The refusal must be the filter's and not a missing file's.
  return ::renameat2(AT_FDCWD, "/nonexistent/a", AT_FDCWD, "/nonexistent/b", RENAME_NOREPLACE) !=
             0 &&
         errno == EINVAL;
}

}  // namespace no_replace_detail

// nullopt when this system cannot install the filter (the caller skips).
inline std::optional<std::string> run_where_no_replace_is_refused(
    const std::function<std::string()>& body) {
  using no_replace_detail::kNoFilter;
  const std::string answer = run_in_child([&]() -> std::string {
    if (!no_replace_detail::refuse_no_replace()) return std::string(kNoFilter);
    return body();
  });
  if (answer.starts_with(kNoFilter)) return std::nullopt;
  return answer;
}

}  // namespace ot::test
