// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The folder a benchmark makes its files in: a new one under OT_BENCH_DIR, else TMPDIR, else
// /tmp, named after the benchmark. Says why on standard error when it can't be made.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace ot::bench {

inline std::optional<std::filesystem::path> make_work_dir(const std::string& name) {
  const char* where = std::getenv("OT_BENCH_DIR");
  if (where == nullptr || where[0] == '\0') where = std::getenv("TMPDIR");
  std::string templ = std::string(where != nullptr && where[0] != '\0' ? where : "/tmp") +
                      "/ot-bench-" + name + "-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) {
    std::perror(("benchmark folder " + templ).c_str());
    return std::nullopt;
  }
  return std::filesystem::path(templ);
}

}  // namespace ot::bench
