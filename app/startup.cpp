#include "app/startup.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "app/cli.h"

namespace ot::app {

bool looks_like_cli_invocation(const std::vector<std::string>& args) {
  // Whole arguments, byte for byte: "-Rename", "--help=1" or "-h " choose the window.
  return std::any_of(args.begin(), args.end(), [](std::string_view a) {
    return a == "-rename" || a == "-h" || a == "--help";
  });
}

int run_cli(std::vector<std::string> args) {
  return cli::run(std::move(args));
}

}  // namespace ot::app
