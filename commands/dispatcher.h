// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one handler the window shell calls for every command the page invokes.

#include <span>
#include <string_view>
#include <vector>

#include "commands/host.h"
#include "shell/host.h"

namespace ot::commands {

class TaskRuntime;  // commands/runtime.h

// The answer of a call of runs that was skipped because a newer run came first. The page has
// left that run behind, so nobody reads it.
inline constexpr std::string_view kSkippedText =
    "skipped: a newer run of the same series came first";

// Recognises the command name exactly. Unknown names: returns false and answers nothing.
// Known names: returns true at once; the answer goes through invocation.reply, synchronously
// for synchronous commands, from a task on `runtime` for the others.
[[nodiscard]] bool command_dispatcher(shell::Invocation& invocation, const Host& app,
                                      TaskRuntime& runtime);

// How a command is run, as the table declares it.
enum class CommandKind {
  Sync,   // decoded and answered on the calling thread (the window's main thread)
  Async,  // decoded in a task; the handler runs on the pool for blocking work
  // Decoded and answered in a task; the calls come in runs (named by their "series" and "run"
  // arguments) and a call still waiting when a call of a newer run arrives is skipped. For work
  // that only computes, whose newest run is all the page shows (the previews: one run per key).
  // The page sends these in order (ui/src/bridge.ts), which a test compares with the table.
  InRuns,
};

// One command as the table holds it: what the page's command list must say of it.
struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  std::span<const std::string_view> keys;  // every argument key it reads
};

// The whole table, in its order; the entries point into it and live as long as the program.
[[nodiscard]] std::vector<CommandEntry> command_table();

}  // namespace ot::commands
