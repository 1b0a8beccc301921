// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command-line rename mode's arguments: the option parser with its messages, and the usage
// text. Nothing here prints; cli/cli.cpp decides what is shown and which code follows.

#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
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

// One option of the command line, declared once: the parser and the usage text's Options block
// both come from kOptions, and a test holds the man page's OPTIONS to it.
struct CliOption {
  enum class Role {
    Mode,     // chooses the rename mode; named in the usage's synopsis, not in its Options
    Help,     // anywhere before "--", the usage text
    Ignored,  // accepted anywhere, no effect
    Value,    // takes the next argument as its value
  };
  struct Parsing;  // the parse so far (options.cpp)
  using Apply = tl::expected<void, CliError> (*)(const std::string& value, Parsing&);

  std::string_view name;
  std::string_view alias;  // a second name ("" for none), written after the first in the usage
  std::string_view value;  // the value's placeholder in the usage; "" for an option without one
  Role role;
  Apply apply;  // Value options only
  // The usage's lines for it: the blanks between "name value" and the help, and the help, whose
  // further lines ("\n" between them) start in the usage's continuation column. A Mode option
  // has none.
  std::size_t gap;
  std::string_view help;
};

// Every option, in the order of the usage's Options block.
[[nodiscard]] std::span<const CliOption> cli_options();

// The option of that exact name (case-sensitive, whole argument), or null.
[[nodiscard]] const CliOption* find_option(std::string_view argument);

// How the usage and the man page write an option: its names, then its value ("-h, --help",
// "--db <tmdb|tvmaze|omdb>").
[[nodiscard]] std::string option_synopsis(const CliOption& option);

// True for an argument that chooses the command-line mode wherever it stands: the mode flag and
// the help flags.
[[nodiscard]] bool chooses_cli_mode(std::string_view argument);

// The usage text: its synopsis, the Options block built from the table, the note on keys; each
// line ending in a line feed.
extern const std::string_view kUsage;

// Arguments are raw bytes, program name excluded. Help anywhere wins over every error; without
// "-rename" the answer is NotRename; otherwise the first error of the left-to-right pass, then
// the missing template, then the missing inputs.
[[nodiscard]] tl::expected<CliCommand, CliError> parse_args(const std::vector<std::string>& args);

}  // namespace ot::cli
