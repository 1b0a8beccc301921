#pragma once
// What command handlers get from the running application: the configuration directory, the
// native dialogs and the online services' settings. Tests hand in a fake.

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "core/json.h"
#include "core/web/endpoints.h"
#include "shell/host.h"

namespace ot::app {

// A command's answer: the value to send, or the text of a failure of the whole command.
using Answer = tl::expected<core::Json, std::string>;

// An answer value already written as compact JSON, for answers too long to build as a tree first.
struct CompactJson {
  std::string text;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Resolves the per-user configuration directory and creates it (window mode rule).
  [[nodiscard]] virtual tl::expected<std::filesystem::path, std::string> config_dir() const = 0;
  virtual shell::Dialogs& dialogs() const = 0;
  // Where the online services are and how their requests run; ending its stop ends them all.
  // By default the production settings, one set for the process.
  [[nodiscard]] virtual const core::web::ServiceSettings& services() const;
};

// The real handle: core::ensure_config_dir() and the given dialogs.
class SystemAppHandle final : public AppHandle {
 public:
  explicit SystemAppHandle(shell::Dialogs& dialogs) : dialogs_(dialogs) {}
  [[nodiscard]] tl::expected<std::filesystem::path, std::string> config_dir() const override;
  shell::Dialogs& dialogs() const override { return dialogs_; }

 private:
  shell::Dialogs& dialogs_;
};

}  // namespace ot::app
