// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A log sink for tests: keeps each failure it is told of, message and fields, from any thread.

#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace ot::test {

class RecordingLog final : public base::LogSink {
 public:
  struct Record {
    std::string message;
    std::map<std::string, std::string> fields;
  };

  void failure(std::string_view message, std::span<const base::LogField> fields) const override {
    Record r{std::string(message), {}};
    for (const auto& f : fields) r.fields.emplace(f.name, std::string(f.value));
    const std::lock_guard lock(mutex_);
    records_.push_back(std::move(r));
  }

  [[nodiscard]] std::vector<Record> records() const {
    const std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<Record> records_;
};

}  // namespace ot::test
