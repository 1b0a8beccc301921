// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A command host for tests: a configuration directory inside a sandbox (created on demand, like
// the real one, or failing with a given text), dialogs that answer what the test set up, and
// service settings that the test points at its doubles.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/host.h"
#include "core/config_dir.h"

namespace ot::test {

class FakeDialogs final : public shell::Dialogs {
 public:
  std::optional<std::vector<std::filesystem::path>> files;  // nullopt: the user cancels
  std::optional<std::filesystem::path> folder;
  std::optional<std::filesystem::path> save_to;
  int opened = 0;
  std::vector<std::string> suggested_names;

  std::optional<std::vector<std::filesystem::path>> open_files() override {
    ++opened;
    return files;
  }
  std::optional<std::filesystem::path> choose_folder() override {
    ++opened;
    return folder;
  }
  std::optional<std::filesystem::path> save_file(const std::string& file_name) override {
    ++opened;
    suggested_names.push_back(file_name);
    return save_to;
  }
};

class FakeAppHandle final : public commands::Host {
 public:
  explicit FakeAppHandle(std::filesystem::path config_dir) : dir_(std::move(config_dir)) {}

  [[nodiscard]] tl::expected<std::filesystem::path, std::string> config_dir() const override {
    if (failure_) return tl::make_unexpected(*failure_);
    if (auto made = core::create_dir_all(dir_); !made) return tl::make_unexpected(made.error());
    return dir_;
  }
  shell::Dialogs& dialogs() const override { return dialogs_; }
  [[nodiscard]] const core::web::ServiceSettings& services() const override { return services_; }
  [[nodiscard]] core::web::ServiceSettings& services() { return services_; }

  [[nodiscard]] const base::LogSink* log() const override { return log_; }
  void set_log(const base::LogSink* log) { log_ = log; }

  void fail_config_dir(std::string text) { failure_ = std::move(text); }
  [[nodiscard]] FakeDialogs& fake_dialogs() const { return dialogs_; }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> failure_;
  mutable FakeDialogs dialogs_;
  const base::LogSink* log_ = nullptr;
  core::web::ServiceSettings services_;
};

}  // namespace ot::test
