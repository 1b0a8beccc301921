// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What command handlers get from the running window, and what they answer. Besides the
// configuration directory that is the native dialogs of the shell.

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "app/app_handle.h"
#include "base/log.h"
#include "base/try.h"
#include "core/json.h"
#include "shell/host.h"  // Dialogs

namespace ot::core {
class HistoryReader;  // core/history_reader.h
}  // namespace ot::core

namespace ot::commands {

// A command's answer: the value to send, or the text of a failure of the whole command.
using Answer = tl::expected<core::Json, std::string>;

// An answer value already written as compact JSON, for answers too long to build as a tree first.
struct CompactJson {
  std::string text;
};

// An answer already written, or the text of a failure of the whole command.
using WrittenAnswer = tl::expected<CompactJson, std::string>;

// The null answer of a command that only changes something, or the text of its failure.
[[nodiscard]] inline Answer null_or_error(tl::expected<void, std::string> done) {
  OT_TRY_VOID(std::move(done));
  return core::Json(nullptr);
}

class Host : public app::AppHandle {
 public:
  virtual shell::Dialogs& dialogs() const = 0;
  // Where a failure the dispatcher catches leaves its trace; none by default.
  [[nodiscard]] virtual const base::LogSink* log() const { return nullptr; }

  // The window's reader of its history in pieces, which keeps what it learnt of the file
  // between the commands: made by `make` on first use. Held by pointer, so that this header
  // needs none of the history's records (the window's sources meet X11's macros).
  template <typename Make>
  [[nodiscard]] core::HistoryReader& history_reader(Make&& make) const {
    std::call_once(history_reader_made_, [&] { history_reader_ = make(); });
    return *history_reader_;
  }

 private:
  mutable std::once_flag history_reader_made_;
  mutable std::shared_ptr<core::HistoryReader> history_reader_;
};

// The real host: the system's configuration directory, the given dialogs, and the given log for
// the dispatcher and the online services' requests.
class SystemHost final : public Host {
 public:
  explicit SystemHost(shell::Dialogs& dialogs, std::shared_ptr<const base::LogSink> log = nullptr)
      : dialogs_(dialogs), log_(std::move(log)), services_(system_.services()) {
    services_.http.log = log_;
  }
  [[nodiscard]] tl::expected<std::filesystem::path, std::string> config_dir() const override {
    return system_.config_dir();
  }
  shell::Dialogs& dialogs() const override { return dialogs_; }
  [[nodiscard]] const core::web::ServiceSettings& services() const override { return services_; }
  [[nodiscard]] const base::LogSink* log() const override { return log_.get(); }

 private:
  app::SystemAppHandle system_;
  shell::Dialogs& dialogs_;
  std::shared_ptr<const base::LogSink> log_;
  // The process's settings (its request stop included), with the log.
  core::web::ServiceSettings services_;
};

}  // namespace ot::commands
