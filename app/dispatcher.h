#pragma once
// The one handler the window shell calls for every command the page invokes.

#include "app/app_handle.h"
#include "shell/host.h"

namespace ot::app {

class TaskRuntime;  // app/runtime.h

// Recognises the command name exactly. Unknown names: returns false and answers nothing.
// Known names: returns true at once; the answer goes through invocation.reply, synchronously
// for synchronous commands, from a task on `runtime` for asynchronous ones.
[[nodiscard]] bool command_dispatcher(shell::Invocation& invocation, const AppHandle& app,
                                      TaskRuntime& runtime);

}  // namespace ot::app
