// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/options.h"

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "base/try.h"
#include "core/paths.h"

namespace ot::cli {

struct CliOption::Parsing {
  RenameCliArgs args;
  bool have_format = false;
};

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

using Parsing = CliOption::Parsing;

tl::expected<void, CliError> apply_format(const std::string& value, Parsing& p) {
  // The template ends up in file names; refusing bytes that are not text is clearer than
  // renaming files to replacement characters.
  if (!core::is_valid_utf8(value)) return fail("--format needs a naming scheme in valid UTF-8");
  p.args.format = value;
  p.have_format = true;
  return {};
}

tl::expected<void, CliError> apply_db(const std::string& value, Parsing& p) {
  const std::string v = ascii_lower(value);
  const auto* db = find_word(kSources, v);
  if (db == nullptr) {
    return fail("unknown --db source " + in_quotes(v) + " (expected tmdb, tvmaze, or omdb)");
  }
  p.args.db = *db;
  return {};
}

tl::expected<void, CliError> apply_action(const std::string& value, Parsing& p) {
  const std::string v = ascii_lower(value);
  const auto* action = find_word(kActions, v);
  if (action == nullptr) {
    return fail("unknown --action " + in_quotes(v) + " (expected move, copy, symlink, or test)");
  }
  if (*action) {
    p.args.action = **action;
  } else {
    p.args.test = true;
  }
  return {};
}

tl::expected<void, CliError> apply_conflict(const std::string& value, Parsing& p) {
  const std::string v = ascii_lower(value);
  const auto* policy = find_word(kPolicies, v);
  if (policy == nullptr) {
    return fail("unknown --conflict " + in_quotes(v) +
                " (expected skip, auto-number, or override)");
  }
  p.args.conflict = *policy;
  return {};
}

using Role = CliOption::Role;

// Every option of the command line, once. The usage's column spacing is its own (each option's
// gap), kept as the usage has always been written.
constexpr CliOption kOptions[] = {
    {"-rename", "", "", Role::Mode, nullptr, 0, ""},
    {"--format", "", "<expr>", Role::Value, &apply_format, 7,
     R"(Naming scheme, e.g. "{show name} - {season number}x{episode number} - {episode name}" (required))"},
    {"--db", "", "<tmdb|tvmaze|omdb>", Role::Value, &apply_db, 3,
     "Resolve TV episodes online against this source before rendering names (optional;\n"
     "movies are also looked up online when this is tmdb or omdb - TVmaze has no movie catalog)"},
    {"--action", "", "<move|copy|symlink|test>", Role::Value, &apply_action, 3,
     R"(What to do with each file (default: move; "test" prints the plan without touching anything:)"
     "\nalone it tests a move; beside another --action it tests that one, e.g. --action copy "
     "--action test)"},
    {"--conflict", "", "<skip|auto-number|override>", Role::Value, &apply_conflict, 3,
     "What to do when a computed target already exists (default: skip)"},
    {"-non-strict", "", "", Role::Ignored, nullptr, 12,
     "Accepted for compatibility with existing rename scripts; has no effect (local\n"
     "matching has no confidence score to loosen - see the olvane_tamberk_core::cli\n"
     "module doc)"},
    {"-h", "--help", "", Role::Help, nullptr, 14, "Show this help and exit"},
};

// Where the further lines of an option's help start.
constexpr std::size_t kContinuationColumn = 25;

constexpr std::string_view kUsageHead = R"(Olvane Tamberk - command-line rename mode

Usage:
  olvane-tamberk -rename --format <naming scheme> [options] <file-or-folder>...

Options:
)";
constexpr std::string_view kUsageTail = R"(
A --db tmdb/omdb source needs the matching API token/key already saved through the app's own Fetch Data
Settings at least once - the CLI never accepts a token or key as a command-line argument.
)";

std::string build_usage() {
  std::string out(kUsageHead);
  for (const auto& o : kOptions) {
    if (o.role == Role::Mode) continue;
    out.append("  ").append(option_synopsis(o)).append(o.gap, ' ');
    std::string_view help = o.help;
    for (std::size_t line = 0;; ++line) {
      const auto end = help.find('\n');
      if (line > 0) out.append(kContinuationColumn, ' ');
      out += help.substr(0, end);
      out += '\n';
      if (end == std::string_view::npos) break;
      help.remove_prefix(end + 1);
    }
  }
  out += kUsageTail;
  return out;
}

bool takes_value(std::string_view a) {
  const auto* o = find_option(a);
  return o != nullptr && o->role == Role::Value;
}

// Where the options end: at the first "--" that is not an option's value, else at the end.
std::size_t end_of_options(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") return i;
    if (takes_value(args[i])) ++i;  // "--format --" is a template, not the end
  }
  return args.size();
}

bool has_role(std::string_view argument, Role role) {
  const auto* o = find_option(argument);
  return o != nullptr && o->role == role;
}

}  // namespace

std::span<const CliOption> cli_options() {
  return kOptions;
}

const CliOption* find_option(std::string_view argument) {
  for (const auto& o : kOptions) {
    if (argument == o.name || (!o.alias.empty() && argument == o.alias)) return &o;
  }
  return nullptr;
}

std::string option_synopsis(const CliOption& option) {
  std::string out(option.name);
  if (!option.alias.empty()) out.append(", ").append(option.alias);
  if (!option.value.empty()) out.append(" ").append(option.value);
  return out;
}

bool chooses_cli_mode(std::string_view argument) {
  return has_role(argument, Role::Mode) || has_role(argument, Role::Help);
}

const std::string_view kUsage = [] {
  static const std::string text = build_usage();
  return std::string_view(text);
}();

tl::expected<CliCommand, CliError> parse_args(const std::vector<std::string>& args) {
  if (args.empty()) return NotRename{};
  // After "--" every argument is a path, whatever it looks like: a file named "-h" or
  // "--format" that a shell's wildcard puts there changes nothing.
  const std::size_t end = end_of_options(args);
  const auto options_end = args.begin() + static_cast<std::ptrdiff_t>(end);
  for (auto it = args.begin(); it != options_end; ++it) {
    if (has_role(*it, Role::Help)) return Help{};
  }
  if (std::none_of(args.begin(), options_end,
                   [](const std::string& a) { return has_role(a, Role::Mode); })) {
    return NotRename{};
  }

  Parsing p;
  for (std::size_t i = 0; i < end; ++i) {
    const std::string& a = args[i];
    if (const auto* o = find_option(a)) {
      if (o->role != Role::Value) continue;
      if (i + 1 >= args.size()) return fail(a + " needs a value");
      ++i;
      OT_TRY_VOID(o->apply(args[i], p));
      continue;
    }
    if (a.size() > 1 && a.front() == '-') return fail("unrecognized flag " + in_quotes(a));
    p.args.inputs.emplace_back(a);
  }
  for (std::size_t i = end + 1; i < args.size(); ++i) p.args.inputs.emplace_back(args[i]);
  if (!p.have_format) return fail("-rename needs --format \"<naming scheme>\"");
  if (p.args.inputs.empty()) return fail("-rename needs at least one input file or folder");
  return std::move(p.args);
}

}  // namespace ot::cli
