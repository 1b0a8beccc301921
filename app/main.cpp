// The executable's entry. Mode choice and start-up live in the application library.
#include <cstdio>

int main(int /*argc*/, char** /*argv*/) {
  std::fputs("error while running Olvane Tamberk: the window is not available in this build\n", stderr);
  return 101;
}
