// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/options.h"

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "base/try.h"
#include "core/paths.h"

namespace ot::cli {

const std::string_view kUsage = R"usage(Olvane Tamberk - command-line rename mode

Usage:
  olvane-tamberk -rename --format <naming scheme> [options] <file-or-folder>...

Options:
  --format <expr>       Naming scheme, e.g. "{show name} - {season number}x{episode number} - {episode name}" (required)
  --db <tmdb|tvmaze|omdb>   Resolve TV episodes online against this source before rendering names (optional;
                         movies are also looked up online when this is tmdb or omdb - TVmaze has no movie catalog)
  --action <move|copy|symlink|test>   What to do with each file (default: move; "test" prints the plan without touching anything:
                         alone it tests a move; beside another --action it tests that one, e.g. --action copy --action test)
  --conflict <skip|auto-number|override>   What to do when a computed target already exists (default: skip)
  -non-strict            Accepted for compatibility with existing rename scripts; has no effect (local
                         matching has no confidence score to loosen - see the olvane_tamberk_core::cli
                         module doc)
  -h, --help              Show this help and exit

A --db tmdb/omdb source needs the matching API token/key already saved through the app's own Fetch Data
Settings at least once - the CLI never accepts a token or key as a command-line argument.
)usage";

namespace {

// ---------------------------------------------------------------------------------------------
// Arguments

// Only A to Z change, so any other byte keeps a value from matching an accepted word.
using base::ascii_lower;

tl::unexpected<CliError> fail(std::string message) {
  return tl::make_unexpected(CliError{std::move(message)});
}

// Messages are text; an argument that is not valid UTF-8 is shown lossily.
std::string in_quotes(std::string_view raw) {
  std::string out = "\"";
  out.append(core::lossy_utf8(raw));
  out.push_back('"');
  return out;
}

bool takes_value(std::string_view a) {
  return a == "--format" || a == "--db" || a == "--action" || a == "--conflict";
}

template <typename T>
struct Word {
  std::string_view word;
  T value;
};

constexpr Word<DbSource> kSources[] = {
    {"tmdb", DbSource::Tmdb}, {"tvmaze", DbSource::Tvmaze}, {"omdb", DbSource::Omdb}};
// "test" is not an action of the engine: it sets the test flag and keeps the action.
constexpr Word<std::optional<core::RenameAction>> kActions[] = {
    {"move", core::RenameAction::Move},
    {"copy", core::RenameAction::Copy},
    {"symlink", core::RenameAction::Symlink},
    {"test", std::nullopt}};
constexpr Word<core::ConflictPolicy> kPolicies[] = {
    {"skip", core::ConflictPolicy::Skip},
    {"auto-number", core::ConflictPolicy::AutoNumber},
    {"autonumber", core::ConflictPolicy::AutoNumber},
    {"auto", core::ConflictPolicy::AutoNumber},
    {"override", core::ConflictPolicy::Override}};

template <typename T, std::size_t N>
const T* find_word(const Word<T> (&words)[N], std::string_view v) {
  for (const auto& w : words) {
    if (w.word == v) return &w.value;
  }
  return nullptr;
}

[[nodiscard]] tl::expected<void, CliError> apply_option(std::string_view option,
                                                        const std::string& value, RenameCliArgs& r,
                                                        bool& have_format) {
  if (option == "--format") {
    // The template ends up in file names; refusing bytes that are not text is clearer
    // than renaming files to replacement characters.
    if (!core::is_valid_utf8(value)) return fail("--format needs a naming scheme in valid UTF-8");
    r.format = value;
    have_format = true;
    return {};
  }
  const std::string v = ascii_lower(value);
  if (option == "--db") {
    const auto* db = find_word(kSources, v);
    if (db == nullptr) {
      return fail("unknown --db source " + in_quotes(v) + " (expected tmdb, tvmaze, or omdb)");
    }
    r.db = *db;
  } else if (option == "--action") {
    const auto* action = find_word(kActions, v);
    if (action == nullptr) {
      return fail("unknown --action " + in_quotes(v) + " (expected move, copy, symlink, or test)");
    }
    if (*action) {
      r.action = **action;
    } else {
      r.test = true;
    }
  } else {  // --conflict
    const auto* policy = find_word(kPolicies, v);
    if (policy == nullptr) {
      return fail("unknown --conflict " + in_quotes(v) +
                  " (expected skip, auto-number, or override)");
    }
    r.conflict = *policy;
  }
  return {};
}

// Where the options end: at the first "--" that is not an option's value, else at the end.
std::size_t end_of_options(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") return i;
    if (takes_value(args[i])) ++i;  // "--format --" is a template, not the end
  }
  return args.size();
}

}  // namespace

tl::expected<CliCommand, CliError> parse_args(const std::vector<std::string>& args) {
  if (args.empty()) return NotRename{};
  // After "--" every argument is a path, whatever it looks like: a file named "-h" or
  // "--format" that a shell's wildcard puts there changes nothing.
  const std::size_t end = end_of_options(args);
  const auto options_end = args.begin() + static_cast<std::ptrdiff_t>(end);
  for (auto it = args.begin(); it != options_end; ++it) {
    if (*it == "-h" || *it == "--help") return Help{};
  }
  if (std::find(args.begin(), options_end, "-rename") == options_end) return NotRename{};

  RenameCliArgs r;
  bool have_format = false;
  for (std::size_t i = 0; i < end; ++i) {
    const std::string& a = args[i];
    if (a == "-rename" || a == "-non-strict") continue;
    if (takes_value(a)) {
      if (i + 1 >= args.size()) return fail(a + " needs a value");
      ++i;
      OT_TRY_VOID(apply_option(a, args[i], r, have_format));
      continue;
    }
    if (a.size() > 1 && a.front() == '-') return fail("unrecognized flag " + in_quotes(a));
    r.inputs.emplace_back(a);
  }
  for (std::size_t i = end + 1; i < args.size(); ++i) r.inputs.emplace_back(args[i]);
  if (!have_format) return fail("-rename needs --format \"<naming scheme>\"");
  if (r.inputs.empty()) return fail("-rename needs at least one input file or folder");
  return r;
}

}  // namespace ot::cli
