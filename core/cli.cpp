/*
 * Turns the arguments of a rename command line into one command value, and the files and folders
 * it names into a sorted file list. Parsing looks for help first, then for the rename switch, and
 * only then reads options from left to right into a request, stopping at the first error.
 * Collecting is a separate step: two functions that call each other walk each input and append to
 * one shared list, which is then ordered and freed of repeats by a key built from each path. Parse
 * errors come back as values, while a path that can't be read only leaves the list shorter.
 */
#include "core/cli.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <numeric>
#include <utility>

#include "core/paths.h"

namespace ot::core::cli {

const std::string_view kUsage = R"usage(Olvane Tamberk - command-line rename mode

Usage:
  olvane-tamberk -rename --format <naming scheme> [options] <file-or-folder>...

Options:
  --format <expr>       Naming scheme, e.g. "{show name} - {season number}x{episode number} - {episode name}" (required)
  --db <tmdb|tvmaze|omdb>   Resolve TV episodes online against this source before rendering names (optional;
                         movies are also looked up online when this is tmdb or omdb - TVmaze has no movie catalog)
  --action <move|copy|symlink|test>   What to do with each file (default: move; "test" prints the plan without touching anything)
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
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

tl::unexpected<CliError> fail(std::string message) {
  return tl::make_unexpected(CliError{std::move(message)});
}

// Messages are text; an argument that is not valid UTF-8 is shown lossily.
std::string in_quotes(std::string_view raw) {
  std::string out = "\"";
  out.append(lossy_utf8(raw));
  out.push_back('"');
  return out;
}

// Keep this list in step with apply_option, which treats an option it doesn't test for by name as
// --conflict.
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
constexpr Word<std::optional<RenameAction>> kActions[] = {{"move", RenameAction::Move},
                                                          {"copy", RenameAction::Copy},
                                                          {"symlink", RenameAction::Symlink},
                                                          {"test", std::nullopt}};
constexpr Word<ConflictPolicy> kPolicies[] = {{"skip", ConflictPolicy::Skip},
                                              {"auto-number", ConflictPolicy::AutoNumber},
                                              {"autonumber", ConflictPolicy::AutoNumber},
                                              {"auto", ConflictPolicy::AutoNumber},
                                              {"override", ConflictPolicy::Override}};

// The result points into the constant table, so it stays valid, and null means no match. A pointer
// keeps "no such word" apart from a word whose value is itself empty, as with "test".
template <typename T, std::size_t N>
const T* find_word(const Word<T> (&words)[N], std::string_view v) {
  for (const auto& w : words) {
    if (w.word == v) return &w.value;
  }
  return nullptr;
}

// Writes one option into the request. A repeated option overwrites the earlier value, except that
// nothing clears the test flag: "--action test --action copy" ends with the copy action and test
// still set.
[[nodiscard]] tl::expected<void, CliError> apply_option(std::string_view option,
                                                        const std::string& value, RenameCliArgs& r,
                                                        bool& have_format) {
  if (option == "--format") {
    // The template ends up in file names; refusing bytes that are not text is clearer
    // than renaming files to replacement characters.
    if (!is_valid_utf8(value)) return fail("--format needs a naming scheme in valid UTF-8");
    r.format = value;
    have_format = true;
    return {};
  }
  // The template was handled above because its letter case matters. The other values match in any
  // case, so "TMDB" finds "tmdb", and error messages quote the lowered form.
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

// ---------------------------------------------------------------------------------------------
// Path order

// Encodes a path's components so that comparing two keys byte by byte is the path order and
// equal keys are equal paths. Each component is a kind byte (root < "." < ".." < name), the
// name's bytes, and a NUL, which no name contains, so a name sorts before its extensions.
std::string sort_key(std::string_view p) {
  // The NUL after each name makes a folder's contents sort before longer sibling names: "a/b"
  // comes before "a.b", although '.' is a lower byte than '/'.
  std::string key;
  key.reserve(p.size() + 8);
  // A "." counts only as the first component, so "./a" and "a" stay different while "a/./b" equals
  // "a/b".
  bool at_start = true;
  std::size_t i = 0;
  if (!p.empty() && p.front() == '/') {
    key.append("\x01", 1).push_back('\0');
    at_start = false;
  }
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view component = p.substr(i, j - i);
    i = j + 1;
    // Doubled and trailing slashes leave no trace in the key: "/a//b/" and "/a/b" both become
    // root, "a", "b".
    if (component.empty()) continue;
    if (component == ".") {
      if (at_start) key.append("\x02", 1).push_back('\0');
    } else if (component == "..") {
      // Kept as it stands, since dropping the component before it could name another place when
      // that component is a link. "a/../b" therefore differs from "b".
      key.append("\x03", 1).push_back('\0');
    } else {
      key.push_back('\x04');
      key.append(component);
      key.push_back('\0');
    }
    at_start = false;
  }
  return key;
}

// ---------------------------------------------------------------------------------------------
// Walk

struct DirId {
  // Device and inode together identify a folder whatever path led to it, which comparing path
  // texts could not do across links.
  dev_t dev;
  ino_t ino;
};

void collect_path(std::string path, std::vector<DirId>& descent,
                  std::vector<std::string>& out);

struct Entry {
  std::string name;
  unsigned char type;
};

// A dot name that is not valid UTF-8 doesn't count as hidden, so it is walked like other entries.
bool is_hidden(std::string_view name) {
  return !name.empty() && name.front() == '.' && is_valid_utf8(name);
}

// `st` must be the stat result for `dir`. `descent` holds only the folders between the starting
// path and this one, so a folder reached by two separate branches is walked in both; just a folder
// inside itself is cut off.
void walk_folder(const std::string& dir, const struct stat& st, std::vector<DirId>& descent,
                 std::vector<std::string>& out) {
  // A link back to a folder already being walked would never end the descent.
  for (const DirId& d : descent) {
    if (d.dev == st.st_dev && d.ino == st.st_ino) return;
  }
  std::vector<Entry> entries;
  {
    DIR* handle = ::opendir(dir.c_str());
    if (handle == nullptr) return;
    while (const dirent* e = ::readdir(handle)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == ".." || is_hidden(name)) continue;
      entries.push_back({std::string(name), e->d_type});
    }
    // Closed before descending, so a deep tree does not hold one descriptor per level.
    ::closedir(handle);
  }
  // readdir gives no useful order. Sorting names by bytes at each level makes the output of one
  // folder follow the sort_key order, which expand_inputs relies on to skip its full sort.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  // Keeps a walk of "/" from producing "//name".
  const bool needs_slash = dir.empty() || dir.back() != '/';
  descent.push_back({st.st_dev, st.st_ino});
  for (Entry& e : entries) {
    std::string child;
    child.reserve(dir.size() + 1 + e.name.size());
    child.append(dir);
    if (needs_slash) child.push_back('/');
    child.append(e.name);
    // Links, folders and entries whose type the file system doesn't report go through
    // collect_path, where stat settles what they are.
    if (e.type == DT_REG) {
      out.emplace_back(std::move(child));  // a plain file: no need to ask the system again
    } else {
      collect_path(std::move(child), descent, out);
    }
  }
  descent.pop_back();
}

// stat follows links, so a link to a file is listed under the link's own path. Sockets, pipes and
// devices yield nothing. The dot-name filter is not applied here, so a hidden file or folder given
// directly is still collected.
void collect_path(std::string path, std::vector<DirId>& descent,
                  std::vector<std::string>& out) {
  if (path.empty()) return;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;  // missing, dangling link, refused: passed over
  if (S_ISREG(st.st_mode)) {
    out.emplace_back(std::move(path));
  } else if (S_ISDIR(st.st_mode)) {
    walk_folder(path, st, descent, out);
  }
}

}  // namespace

tl::expected<CliCommand, CliError> parse_args(const std::vector<std::string>& args) {
  if (args.empty()) return NotRename{};
  // The scan ignores position, so "-h" counts even where an option's value would stand.
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") return Help{};
  }
  if (std::find(args.begin(), args.end(), "-rename") == args.end()) return NotRename{};

  RenameCliArgs r;
  bool have_format = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-rename" || a == "-non-strict") continue;
    // The next argument is taken as the value whatever it looks like: "--format --db" makes "--db"
    // the template.
    if (takes_value(a)) {
      if (i + 1 >= args.size()) return fail(a + " needs a value");
      ++i;
      if (auto applied = apply_option(a, args[i], r, have_format); !applied) {
        return tl::make_unexpected(std::move(applied).error());
      }
      continue;
    }
    // A lone "-" passes as an input path and is not read as a flag.
    if (a.size() > 1 && a.front() == '-') return fail("unrecognized flag " + in_quotes(a));
    r.inputs.emplace_back(a);
  }
  if (!have_format) return fail("-rename needs --format \"<naming scheme>\"");
  if (r.inputs.empty()) return fail("-rename needs at least one input file or folder");
  return r;
}

void collect(const std::filesystem::path& path, std::vector<std::string>& out) {
  std::vector<DirId> descent;
  collect_path(path.native(), descent, out);
}

std::vector<std::string> expand_inputs(const std::vector<std::filesystem::path>& inputs) {
  std::vector<std::string> found;
  for (const auto& input : inputs) collect(input, found);
  // Nothing to sort or compare, and the code below needs a first element.
  if (found.size() < 2) return found;

  // One folder given alone is walked in order already: checked pair by pair, so the common case
  // holds no key per file.
  bool in_order = true, repeats = false;
  std::string last_key = sort_key(found.front());
  for (std::size_t i = 1; i < found.size() && in_order; ++i) {
    std::string key = sort_key(found[i]);
    // Zero means the same path spelled alike or differently, such as "a/b" and "a//b". In an
    // ordered list such repeats are neighbours, so this one pass finds them.
    const int order = last_key.compare(key);
    in_order = order <= 0;
    repeats = repeats || order == 0;
    last_key = std::move(key);
  }
  if (in_order) {
    // The first spelling collected stays.
    if (repeats) {
      found.erase(std::unique(found.begin(), found.end(),
                              [](const auto& a, const auto& b) {
                                return path_equal(a, b);
                              }),
                  found.end());
    }
    return found;
  }

  // Here keys are built once per path, because building them inside the comparison would repeat
  // the work for each pair compared.
  std::vector<std::string> keys;
  keys.reserve(found.size());
  for (const auto& p : found) keys.push_back(sort_key(p));
  std::vector<std::size_t> order(found.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Indexes are sorted so that keys and paths stay paired. Stability keeps equal keys in
  // collection order: "b", "a//c", "a/c" gives the order 1, 2, 0, and the result is "a//c", "b".
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<std::string> result;
  result.reserve(found.size());
  // Points into `keys`, which no longer changes, and not into `found`, whose strings are moved out
  // as the loop runs.
  const std::string* previous = nullptr;
  for (const std::size_t i : order) {
    if (previous != nullptr && *previous == keys[i]) continue;  // first spelling collected stays
    previous = &keys[i];
    result.push_back(std::move(found[i]));
  }
  return result;
}

// Builds two keys on each call, so sorting a long list is cheaper with stored keys.
bool path_less(std::string_view a, std::string_view b) {
  return sort_key(a) < sort_key(b);
}

// Compares text only and never asks the file system: two links to one file are different paths.
bool path_equal(std::string_view a, std::string_view b) {
  return sort_key(a) == sort_key(b);
}

}  // namespace ot::core::cli
