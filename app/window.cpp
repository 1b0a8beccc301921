/*
 * Prints one fixed error line and ends the process with status 101.
 */
#include <cstdio>
#include <cstdlib>

#include "app/startup.h"

namespace ot::app {

void run() {
  std::fputs("error while running Olvane Tamberk: the window shell is not available in this build\n", stderr);
  std::exit(101);
}

}  // namespace ot::app
