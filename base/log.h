// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where a failure that was caught and answered leaves its trace. The window hands a sink on the
// system's log to the code that catches; the command line hands none (its output is fixed byte
// for byte), and then nothing is written anywhere.

#include <exception>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace ot::base {

// One named value beside a record's message. Names follow the journal's rules (upper-case
// ASCII letters, digits, '_') and are string literals.
struct LogField {
  const char* name;
  std::string_view value;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  // One failure, told once, where it was caught. May be called from any thread.
  virtual void failure(std::string_view message, std::span<const LogField> fields) const = 0;
};

// Tells `sink` of a failure; no sink, no trace.
inline void log_failure(const LogSink* sink, std::string_view message,
                        std::initializer_list<LogField> fields = {}) {
  if (sink != nullptr) sink->failure(message, {fields.begin(), fields.size()});
}

// An exception as it describes itself: its own text, and its error code where it carries one.
struct CaughtException {
  std::string text;
  std::optional<int> code;  // std::system_error's value (a filesystem_error's errno)
};

// Call only inside a catch block: what the exception being handled says of itself.
[[nodiscard]] inline CaughtException describe_current_exception() {
  try {
    throw;
  } catch (const std::system_error& e) {
    return {e.what(), e.code().value()};
  } catch (const std::exception& e) {
    return {e.what(), std::nullopt};
  } catch (...) {
    return {"an exception that is no std::exception", std::nullopt};
  }
}

}  // namespace ot::base
