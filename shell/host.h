// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the window shell offers the application, and the one handler the application gives it.
// No GTK here: the application and its tests build against these interfaces alone.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ot::shell {

// The one-shot way back to the page for one invocation. Either call may come from any thread;
// the shell delivers the answer on the main thread. Calls after the first are ignored.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void ok(std::string compact_json) = 0;  // the answer value, already serialized
  virtual void err(std::string text) = 0;         // a failed call; the page sees `text`
};
using ReplyPtr = std::shared_ptr<Reply>;

struct Invocation {
  std::string name;
  nlohmann::ordered_json args;  // always an object
  ReplyPtr reply;
};

// Native dialogs. Each call blocks the calling thread (never the main thread) until the user
// closes the dialog; nullopt when the user cancels.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual std::optional<std::vector<std::filesystem::path>> open_files() = 0;
  virtual std::optional<std::filesystem::path> choose_folder() = 0;
  // Suggests `file_name` and nothing else; asks before replacing an existing file.
  virtual std::optional<std::filesystem::path> save_file(const std::string& file_name) = 0;
};

// Receives every invocation on the main thread. Returns false for a name it does not know; the
// shell then rejects the call with its own text. For a known name it answers through `reply`.
using CommandHandler = std::function<bool(Invocation&)>;

}  // namespace ot::shell
