#pragma once
// The window mode: the shell, the command bridge into the application and the page.

namespace ot::app {

// Starts the window shell and runs its event loop until the window closes. Fatal start-up
// errors print their message on standard error and end the process with status 101.
void run();

}  // namespace ot::app
