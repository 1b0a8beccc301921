// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A stand-in for the window shell's reply channel, and one invocation sent through the
// dispatcher. The application handle and dialogs are those of support/fake_app.h.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "commands/dispatcher.h"
#include "commands/host.h"
#include "commands/runtime.h"
#include "core/json.h"
#include "shell/host.h"
#include "support/fake_app.h"

namespace ot::test {

struct Outcome {
  bool ok = false;
  std::string text;  // the compact JSON of an answer, or the error text
  std::thread::id thread;

  bool operator==(const Outcome& o) const { return ok == o.ok && text == o.text; }
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << (o.ok ? "ok " : "err ") << o.text;
}

inline Outcome ok(std::string json) {
  return {true, std::move(json), {}};
}
inline Outcome err(std::string text) {
  return {false, std::move(text), {}};
}

class FakeReply final : public shell::Reply {
 public:
  void ok(std::string compact_json) override { record(true, std::move(compact_json)); }
  void err(std::string text) override { record(false, std::move(text)); }

  // The first answer, waiting up to `limit` for it.
  std::optional<Outcome> wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    answered_.wait_for(lock, limit, [this] { return !answers_.empty(); });
    if (answers_.empty()) return std::nullopt;
    return answers_.front();
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  void record(bool ok, std::string text) {
    std::lock_guard lock(mutex_);
    answers_.push_back({ok, std::move(text), std::this_thread::get_id()});
    answered_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable answered_;
  std::vector<Outcome> answers_;
};

// Sends one invocation through the dispatcher and waits for its answer.
struct Dispatch {
  bool handled = false;
  std::shared_ptr<FakeReply> reply = std::make_shared<FakeReply>();
};

inline Dispatch dispatch(const commands::Host& app, commands::TaskRuntime& runtime,
                         std::string name, core::Json args = core::Json::object()) {
  Dispatch d;
  shell::Invocation invocation{std::move(name), std::move(args), d.reply};
  d.handled = commands::command_dispatcher(invocation, app, runtime);
  return d;
}

}  // namespace ot::test
