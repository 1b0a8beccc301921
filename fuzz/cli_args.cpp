// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line parser and path order on arbitrary arguments (NUL-separated bytes): a
// command or a message, never a crash; messages are always text, and the path order is a
// strict order whose equality is path_equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "core/input_walk.h"
#include "core/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cli = ot::cli;
  namespace core = ot::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      args.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }

  // After a "--" that ends the options a "-h" is a path; a "--" may also be an option's value,
  // so where one is present only "help needs a help flag" is checked.
  bool help = false, double_dash = false;
  for (const auto& a : args) {
    help = help || a == "-h" || a == "--help";
    double_dash = double_dash || a == "--";
  }
  const bool must_help = help && !double_dash;
  const auto parsed = cli::parse_args(args);
  if (!parsed) {
    if (must_help || !core::is_valid_utf8(parsed.error().message)) std::abort();
  } else if (std::holds_alternative<cli::Help>(*parsed) ? !help : must_help) {
    std::abort();
  } else if (const auto* r = std::get_if<cli::RenameCliArgs>(&*parsed)) {
    if (r->inputs.empty() || !core::is_valid_utf8(r->format)) std::abort();
  }

  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    const std::string& a = args[i];
    const std::string& b = args[i + 1];
    const bool ab = core::path_less(a, b), ba = core::path_less(b, a);
    if (core::path_less(a, a) || (ab && ba) || (!ab && !ba) != core::path_equal(a, b)) std::abort();
  }
  return 0;
}
