#pragma once
// The one handler the window shell calls for every command the page invokes.

#include "commands/host.h"
#include "shell/host.h"

namespace ot::commands {

class TaskRuntime;  // commands/runtime.h

// Recognises the command name exactly. Unknown names: returns false and answers nothing.
// Known names: returns true at once; the answer goes through invocation.reply, synchronously
// for synchronous commands, from a task on `runtime` for asynchronous ones.
[[nodiscard]] bool command_dispatcher(shell::Invocation& invocation, const Host& app,
                                      TaskRuntime& runtime);

}  // namespace ot::commands
