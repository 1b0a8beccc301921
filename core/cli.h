#pragma once
// The command-line rename mode's arguments and input collection: the option parser with its
// messages and usage text, and the walk that turns files and folders into one sorted file list.
// Nothing here prints or changes a file; app/cli decides what is shown and which code follows.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "core/rename.h"  // RenameAction, ConflictPolicy

namespace ot::core::cli {

// The online database chosen with --db. Its own type: the window's source settings are not used
// here.
enum class DbSource { Tmdb, Tvmaze, Omdb };

// A parsed rename request. Owned values; inputs keep the argument bytes exactly as typed.
struct RenameCliArgs {
  std::string format;                         // the template exactly as given
  std::vector<std::filesystem::path> inputs;  // argument order, duplicates kept
  std::optional<DbSource> db;
  RenameAction action = RenameAction::Move;
  bool test = false;  // --action test: list the plan, touch nothing
  ConflictPolicy conflict = ConflictPolicy::Skip;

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

// Files as given, folders walked depth first (following links, ending on link cycles, leaving
// out dot-named entries inside folders), sorted by path components and freed of duplicates.
// Unreadable or missing paths are passed over in silence.
[[nodiscard]] std::vector<std::string> expand_inputs(
    const std::vector<std::filesystem::path>& inputs);

// Appends what one path yields to `out` (a file, or the files under a folder), unsorted at the
// top level.
void collect(const std::filesystem::path& path, std::vector<std::string>& out);

// The path order used by expand_inputs: component by component, root before "." before ".."
// before names, names byte by byte, a path that runs out first coming first.
[[nodiscard]] bool path_less(std::string_view a, std::string_view b);
[[nodiscard]] bool path_equal(std::string_view a, std::string_view b);

}  // namespace ot::core::cli
