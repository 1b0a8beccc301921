/*
 * Ignores its arguments, prints one error line and returns 2.
 */
#include "app/cli.h"

#include <cstdio>

namespace ot::app::cli {

int run(std::vector<std::string> /*args*/) {
  std::fputs("error: the command-line rename mode is not available in this build\n", stderr);
  return 2;
}

}  // namespace ot::app::cli
