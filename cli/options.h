// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command-line rename mode's arguments: the option parser with its messages, and the usage
// text. Nothing here prints; cli/cli.cpp decides what is shown and which code follows.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "core/rename.h"  // RenameAction, ConflictPolicy

namespace ot::cli {

// The online database chosen with --db. Its own type: the window's source settings are not used
// here.
enum class DbSource { Tmdb, Tvmaze, Omdb };

// A parsed rename request. Owned values; inputs keep the argument bytes exactly as typed.
struct RenameCliArgs {
  std::string format;                         // the template exactly as given
  std::vector<std::filesystem::path> inputs;  // argument order, duplicates kept
  std::optional<DbSource> db;
  core::RenameAction action = core::RenameAction::Move;
  bool test = false;  // --action test: list the plan, touch nothing
  core::ConflictPolicy conflict = core::ConflictPolicy::Skip;

  bool operator==(const RenameCliArgs&) const = default;
};

struct Help {
  bool operator==(const Help&) const = default;
};
struct NotRename {
  bool operator==(const NotRename&) const = default;
};
using CliCommand = std::variant<Help, NotRename, RenameCliArgs>;

// One message; its display form is the text alone ("error: " and the usage are the caller's).
struct CliError {
  std::string message;

  bool operator==(const CliError&) const = default;
  friend bool operator==(const CliError& e, std::string_view text) { return e.message == text; }
  friend std::ostream& operator<<(std::ostream& os, const CliError& e) { return os << e.message; }
};

// The usage text, 18 lines, each ending in a line feed.
extern const std::string_view kUsage;

// Arguments are raw bytes, program name excluded. Help anywhere wins over every error; without
// "-rename" the answer is NotRename; otherwise the first error of the left-to-right pass, then
// the missing template, then the missing inputs.
[[nodiscard]] tl::expected<CliCommand, CliError> parse_args(const std::vector<std::string>& args);

}  // namespace ot::cli
