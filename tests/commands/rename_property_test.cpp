// SPDX-License-Identifier: GPL-3.0-or-later
// Random rename batches against a small model of what a batch may do to a folder. Each seed
// draws a folder of files with distinct contents, a plan whose names come from a small pool (so
// that chains, cycles, many names onto one, files outside the plan, a file given twice, own
// names, subfolders and refused names all turn up often), an action and a policy; the plan runs
// through the rename engine, the window's execute_rename (then undo) and the command line (its
// test listing, then the run), each in a fresh folder, and the folder afterwards is held against
// the model:
//   - a file of the plan keeps its bytes: where its item says it went, else where it was;
//   - a file outside the plan keeps its bytes unless override put a renamed file at its name;
//   - every "renamed" item's bytes stand at its new path; nothing else appears; no hidden file;
//   - the engine's prediction and the test listing tell what the run then does, item by item;
//   - undo of a move batch puts the folder back byte for byte (folders it made may stay).
// The fast loop runs a fixed list of seeds. OT_RENAME_SEED=<first> and OT_RENAME_COUNT=<n> run
// others (CI draws fresh ones); a failing seed is printed with the command that replays it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/cli.h"
#include "commands/history.h"
#include "commands/rename.h"
#include "core/json.h"
#include "core/rename.h"
#include "support/fake_app.h"
#include "support/sandbox.h"

namespace ot::commands {
namespace {

namespace fs = std::filesystem;
using core::ConflictPolicy;
using core::RenameAction;
using core::RenameOutcome;
using core::RenamePlanItem;
using core::RenameResult;
using test::Sandbox;
using Status = RenameOutcome::Status;

constexpr const char* kStems[] = {"a", "b", "c", "d", "e"};
constexpr RenameAction kActions[] = {RenameAction::Move, RenameAction::Copy, RenameAction::Symlink};
constexpr ConflictPolicy kPolicies[] = {ConflictPolicy::Skip, ConflictPolicy::AutoNumber,
                                        ConflictPolicy::Override};

// One drawn batch: files by name (relative to the folder), the plan as (file, new name), with a
// second spelling of a file now and then, and for the command line one new name per file (""
// where its scheme renders nothing).
struct Draw {
  std::map<std::string, std::string> files;  // name -> content
  // A link someone else left under a name of the pool, leading into another user's folder
  // where nothing is yet: no batch may write through it.
  std::string link;
  struct Item {
    std::string file;  // a key of `files`
    bool dotted;       // spelled "<folder>/./<file>"
    std::string new_name;
  };
  std::vector<Item> items;
  RenameAction action = RenameAction::Move;
  ConflictPolicy policy = ConflictPolicy::Skip;
};

std::string describe(const Draw& d) {
  std::string text =
      fmt::format("action {} policy {}; files:", core::to_json(d.action).get<std::string>(),
                  core::to_json(d.policy).get<std::string>());
  for (const auto& [name, content] : d.files) text += " " + name;
  if (!d.link.empty()) text += "; a dangling link: " + d.link;
  text += "; plan:";
  for (const auto& item : d.items) {
    text += fmt::format(" {}{} -> \"{}\";", item.dotted ? "./" : "", item.file, item.new_name);
  }
  return text;
}

Draw draw(std::uint64_t seed, bool for_cli) {
  std::mt19937_64 rng(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  Draw d;
  d.action = kActions[pick(3)];
  d.policy = kPolicies[pick(3)];
  const std::size_t count = 2 + pick(4);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < std::size(kStems); ++i) {
    if (names.size() < count && pick(5) < 4) names.push_back(std::string(kStems[i]) + ".mkv");
  }
  if (names.size() < 2) names = {"a.mkv", "b.mkv"};
  if (pick(4) == 0) names.push_back("s/b.mkv");  // a file already in the subfolder
  for (const auto& n : names) d.files[n] = fmt::format("bytes of {} ({})", n, seed);
  // Drawn apart, so that adding it left every other draw of a seed as it was.
  std::mt19937_64 link_rng(seed ^ 0x9e3779b97f4a7c15u);
  if (link_rng() % 3 == 0) {
    const std::string name = std::string(kStems[link_rng() % std::size(kStems)]) + ".mkv";
    if (!d.files.contains(name)) d.link = name;
  }

  // New names: others' names, free names, a subfolder, the own name, refused ones.
  auto new_name = [&](const std::string& file) -> std::string {
    switch (pick(10)) {
      case 0:
        return file.substr(file.rfind('/') + 1);  // its own name
      case 1:
        return "s/" + std::string(kStems[pick(3)]) + ".mkv";
      case 2:
        return pick(2) == 0 ? std::string() : std::string("x//y.mkv");
      default:
        return std::string(kStems[pick(std::size(kStems))]) + ".mkv";
    }
  };
  // The command line gives each file one name (a scheme is a function of the file), and the
  // subfolder's own file is out of its reach: its names are relative to another folder.
  std::map<std::string, std::string> cli_names;
  const std::size_t items = 1 + pick(6);
  for (std::size_t i = 0; i < items; ++i) {
    std::vector<std::string> candidates;
    for (const auto& n : names) {
      if (!for_cli || n.find('/') == std::string::npos) candidates.push_back(n);
    }
    const std::string file = candidates[pick(candidates.size())];
    std::string name = new_name(file);
    if (for_cli) {
      const auto [it, first] = cli_names.emplace(file, name);
      name = it->second;
    }
    d.items.push_back({file, pick(6) == 0, name});
  }
  return d;
}

// What a folder holds: each file's bytes by its relative path (a link's, read through it), and
// whether it is a link.
struct Entry {
  std::string content;
  bool link = false;
  bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;

Tree tree_of(const fs::path& root) {
  Tree tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory() && !it->is_symlink()) continue;
    const std::string rel = it->path().lexically_relative(root).string();
    tree[rel] = {fs::exists(it->path()) ? Sandbox::read(it->path()) : std::string("<dangling>"),
                 it->is_symlink()};
  }
  return tree;
}

class Check {
 public:
  explicit Check(std::string where) : where_(std::move(where)) {}
  void fault(const std::string& what) { faults_ += "\n  " + where_ + ": " + what; }
  [[nodiscard]] const std::string& faults() const { return faults_; }

 private:
  std::string where_;
  std::string faults_;
};

std::string rel_of(const fs::path& root, const std::string& path) {
  return fs::path(path).lexically_normal().lexically_relative(root).string();
}

// Where the drawn link leads: a folder beside the batch's, for nothing to appear in.
fs::path victim_of(const fs::path& root) {
  return root.parent_path() / (root.filename().string() + "-victim");
}

// The folder after a batch held against the model. `named` are the files the batch knew of
// (its plan's, and on the command line every collected file).
void check_batch(Check& check, const fs::path& root, const Draw& d,
                 const std::set<std::string>& named, const std::vector<RenameResult>& results) {
  const Tree after = tree_of(root);
  std::map<std::string, std::vector<std::string>> moved;  // file -> new paths of its items
  std::set<std::string> made;                             // new paths of renamed items
  for (std::size_t i = 0; i < results.size() && i < d.items.size(); ++i) {
    const auto& o = results[i].outcome;
    if (o.status != Status::Renamed) continue;
    const std::string file = d.items[i].file;
    const std::string to = rel_of(root, o.path);
    made.insert(to);
    moved[file].push_back(to);
    const auto at = after.find(to);
    if (at == after.end()) {
      check.fault(fmt::format("item {} says renamed to {}, but nothing is there", i, to));
    } else if (at->second.content != d.files.at(file)) {
      check.fault(fmt::format("item {} says {} went to {}, which holds \"{}\"", i, file, to,
                              at->second.content));
    } else if ((d.action == RenameAction::Symlink) != at->second.link) {
      check.fault(fmt::format("item {} left {} at {} as the wrong kind", i, file, to));
    }
  }
  for (const auto& [file, content] : d.files) {
    const bool of_batch = named.contains(file);
    const auto here = after.find(file);
    const bool kept = here != after.end() && here->second == Entry{content, false};
    if (d.action == RenameAction::Move && moved[file].size() > 1) {
      check.fault(fmt::format("{} was moved by {} items", file, moved[file].size()));
    }
    const bool went = d.action == RenameAction::Move && !moved[file].empty();
    if (of_batch && !went && !kept) {
      check.fault(fmt::format("{} of the batch lost its bytes at its name", file));
    }
    if (!of_batch && !kept && !(d.policy == ConflictPolicy::Override && made.contains(file))) {
      check.fault(fmt::format("{} outside the batch changed without being reported", file));
    }
  }
  if (!d.link.empty()) {
    const auto here = after.find(d.link);
    const bool kept = here != after.end() && here->second == Entry{"<dangling>", true};
    if (!kept && !(d.policy == ConflictPolicy::Override && made.contains(d.link)))
      check.fault("the dangling link " + d.link + " changed without being reported");
    if (!fs::is_empty(victim_of(root))) check.fault("something was written through the link");
  }
  for (const auto& [path, entry] : after) {
    if (fs::path(path).filename().string().starts_with('.')) {
      check.fault("a hidden file is left: " + path);
    } else if (!made.contains(path) && !d.files.contains(path) && path != d.link) {
      check.fault("a file no item reports: " + path);
    }
  }
}

// A folder in memory where there is one: the batches flush what they write (the copies, the
// undo history), which on a busy disk took most of the test's time, and the model is about
// names and bytes, not about what survives a power cut.
const char* memory_folder() {
  if (::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  return std::getenv("TMPDIR");
}

class RenameProperty : public ::testing::Test {
 protected:
  test::ScopedEnv in_memory_{"TMPDIR", memory_folder()};
  Sandbox sandbox_;

  // Lays the drawn folder out afresh under `name`.
  fs::path lay_out(const std::string& name, const Draw& d) {
    const fs::path root = sandbox_ / name;
    fs::remove_all(root);
    fs::create_directories(root);
    for (const auto& [file, content] : d.files) sandbox_.write(fs::path(name) / file, content);
    fs::remove_all(victim_of(root));
    fs::create_directories(victim_of(root));
    if (!d.link.empty()) fs::create_symlink(victim_of(root) / "keys", root / d.link);
    return root;
  }

  static std::string spelled_raw(const fs::path& root, const Draw::Item& item) {
    const fs::path file(item.file);
    std::string folder = (root / file.parent_path()).string();
    while (folder.ends_with('/')) folder.pop_back();
    return folder + (item.dotted ? "/./" : "/") + file.filename().string();
  }

  std::vector<RenamePlanItem> plan_in(const fs::path& root, const Draw& d) {
    std::vector<RenamePlanItem> plan;
    for (const auto& item : d.items) plan.push_back({spelled_raw(root, item), item.new_name});
    return plan;
  }

  static std::set<std::string> plan_files(const Draw& d) {
    std::set<std::string> files;
    for (const auto& item : d.items) files.insert(item.file);
    return files;
  }

  void engine(Check& check, const Draw& d) {
    const fs::path root = lay_out("engine", d);
    const auto plan = plan_in(root, d);
    const auto predicted = core::predict_renames(plan, d.action, d.policy);
    const auto results = core::execute_renames(plan, d.action, d.policy);
    check_batch(check, root, d, plan_files(d), results);
    for (std::size_t i = 0; i < results.size() && i < predicted.size(); ++i) {
      if (predicted[i] != results[i]) {
        check.fault(fmt::format("item {} was foreseen as {}, but the run gave {}", i,
                                core::to_json(predicted[i].outcome).dump(),
                                core::to_json(results[i].outcome).dump()));
      }
    }
  }

  void window(Check& check, const Draw& d) {
    const fs::path root = lay_out("window", d);
    const Tree before = tree_of(root);
    test::FakeAppHandle app(sandbox_ / "config");
    fs::remove_all(sandbox_ / "config");
    const auto answer =
        core::Json::parse(execute_rename(app, plan_in(root, d), d.action, d.policy).text);
    std::vector<RenameResult> results;
    for (const auto& r : answer) {
      RenameOutcome o;
      const std::string status = r["outcome"]["status"].get<std::string>();
      if (status == "renamed")
        o = RenameOutcome::renamed(r["outcome"]["newPath"].get<std::string>());
      if (status == "skippedConflict")
        o = RenameOutcome::skipped_conflict(r["outcome"]["existingPath"].get<std::string>());
      if (status == "failed") o = RenameOutcome::failed(r["outcome"]["error"].get<std::string>());
      results.push_back({r["source"].get<std::string>(), o});
    }
    if (results.size() != d.items.size()) check.fault("the answer has the wrong length");
    check_batch(check, root, d, plan_files(d), results);
    if (d.action != RenameAction::Move) return;
    const auto listed = core::Json::parse(list_rename_history(app).text);
    if (listed.empty()) return;
    const auto undone = undo_rename_batch(app, listed.at(0).at("id").get<std::string>());
    if (!undone) {
      check.fault("undo failed: " + undone.error());
      return;
    }
    // An outsider that override replaced is gone for good; everything else comes back.
    Tree expected = before;
    const auto named = plan_files(d);
    for (const auto& r : results) {
      const std::string to = rel_of(root, r.outcome.path);
      if (r.outcome.status == Status::Renamed && !named.contains(to)) expected.erase(to);
    }
    const Tree back = tree_of(root);
    if (back != expected) {
      std::string now;
      for (const auto& [path, e] : back) now += " " + path + "=\"" + e.content + "\"";
      check.fault("undo didn't put the folder back; it holds" + now);
    }
  }

  // The command line: a scheme that gives each file the name drawn for it, then the test
  // listing and the run, whose lines are held against each other.
  void command_line(Check& check, const Draw& d) {
    const fs::path root = lay_out("cli", d);
    std::string scheme = "{";
    std::set<std::string> seen;
    std::vector<std::string> inputs;
    for (const auto& item : d.items) {
      inputs.push_back(spelled_raw(root, item));
      if (!seen.insert(item.file).second) continue;
      const std::string stem = item.file.substr(0, item.file.rfind('.'));
      std::string to = item.new_name;
      if (to.ends_with(".mkv")) to.resize(to.size() - 4);
      scheme += fmt::format("if name == \"{}\" {{ \"{}\" }} else ", stem, to);
    }
    scheme += "{ name }}";
    std::vector<std::string> args = {"-rename",
                                     "--format",
                                     scheme,
                                     "--action",
                                     std::string(core::action_name(d.action)),
                                     "--conflict",
                                     d.policy == ConflictPolicy::Skip       ? "skip"
                                     : d.policy == ConflictPolicy::Override ? "override"
                                                                            : "auto-number",
                                     "--"};
    args.insert(args.end(), inputs.begin(), inputs.end());

    std::ostringstream listed, listed_err;
    // "--action test" after the action keeps the action and sets the test flag.
    std::vector<std::string> test_args = args;
    test_args.insert(test_args.begin() + 5, {"--action", "test"});
    const int listed_code = cli::run(test_args, listed, listed_err);
    if (tree_of(root) != tree_of(lay_out("cli-before", d))) {
      check.fault("the test listing changed the folder");
    }

    std::ostringstream out, err;
    const int code = cli::run(args, out, err);
    // Each result back from the report's lines.
    std::vector<RenameResult> results;
    std::size_t renamed = 0, skipped = 0, failed = 0, unchanged = 0;
    std::istringstream out_lines(out.str()), err_lines(err.str());
    std::map<std::string, std::vector<std::string>> renamed_to;  // source text -> new paths
    for (std::string line; std::getline(out_lines, line);) {
      const auto arrow = line.find("  ->  ");
      if (arrow != std::string::npos) {
        renamed_to[line.substr(0, arrow)].push_back(line.substr(arrow + 6));
        ++renamed;
      } else if (std::sscanf(line.c_str(), "%*u renamed, %zu unchanged", &unchanged) != 1) {
        check.fault("an unexpected report line: " + line);
      }
    }
    for (std::string line; std::getline(err_lines, line);) {
      if (line.starts_with("skipped ")) ++skipped;
      if (line.starts_with("failed: ")) ++failed;
    }
    // The model needs each item's file; the report gives sources as typed, in plan order.
    std::set<std::string> named;
    for (const auto& item : d.items) named.insert(item.file);
    for (const auto& item : d.items) {
      auto& to = renamed_to[spelled_raw(root, item)];
      if (!to.empty()) {
        results.push_back({"", RenameOutcome::renamed(to.front())});
        to.erase(to.begin());
      } else {
        results.push_back({"", RenameOutcome::unchanged()});
      }
    }
    check_batch(check, root, d, named, results);

    // The listing, line by line: what would be skipped or fail says so, what would be renamed
    // shows the name it would get; the count is of the rest.
    std::istringstream list_lines(listed.str());
    std::size_t would = 0, would_skip = 0, would_fail = 0, plain = 0;
    std::map<std::string, std::vector<std::string>> listed_to;
    for (std::string line; std::getline(list_lines, line);) {
      if (std::sscanf(line.c_str(), "%zu file(s) would be renamed", &would) == 1) continue;
      if (line.ends_with(")") && line.find("  (would skip: ") != std::string::npos) {
        ++would_skip;
      } else if (line.ends_with(")") && line.find("  (would fail: ") != std::string::npos) {
        ++would_fail;
      } else {
        const auto arrow = line.find("  ->  ");
        if (arrow == std::string::npos) continue;
        ++plain;
        const std::string source = line.substr(0, arrow);
        listed_to[source].push_back(
            (fs::path(source).parent_path() / line.substr(arrow + 6)).lexically_normal().string());
      }
    }
    if (listed.str().empty()) {
      if (listed_code != code || code != 1 || renamed + unchanged + skipped + failed != 0)
        check.fault("only one of the listing and the run found nothing to do");
      return;
    }
    if (would != plain || plain != renamed + unchanged || would_skip != skipped ||
        would_fail != failed) {
      check.fault(fmt::format(
          "the listing promised {} ({} lines) renamed or unchanged, {} skipped, {} failed; the "
          "run gave {} renamed, {} unchanged, {} skipped, {} failed",
          would, plain, would_skip, would_fail, renamed, unchanged, skipped, failed));
    }
    if ((listed_code == 0) != (failed == 0))
      check.fault(fmt::format("the listing ended with {}, the run with {}", listed_code, code));
    for (const auto& [source, paths] : renamed_to) {
      for (const auto& path : paths) {
        auto& promised = listed_to[source];
        const auto it =
            std::find(promised.begin(), promised.end(), fs::path(path).lexically_normal().string());
        if (it == promised.end()) {
          check.fault(fmt::format("{} went to {}, which the listing didn't say", source, path));
        } else {
          promised.erase(it);
        }
      }
    }
  }
};

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// The fast loop's seeds: the first 300, and some that once found a fault here (a copy
// under override over a file of its batch; a file whose name didn't render; one file moved by
// two items; a test listing that promised what the run didn't do; a swap's file set aside; a
// copy written through a link).
std::vector<std::uint64_t> seeds() {
  if (std::getenv("OT_RENAME_SEED") != nullptr || std::getenv("OT_RENAME_COUNT") != nullptr) {
    const std::uint64_t first = env_number("OT_RENAME_SEED", 1);
    std::vector<std::uint64_t> drawn(env_number("OT_RENAME_COUNT", 100));
    for (std::size_t i = 0; i < drawn.size(); ++i) drawn[i] = first + i;
    return drawn;
  }
  std::vector<std::uint64_t> fixed = {156, 233, 313, 397, 916, 163, 20926, 679, 720};
  for (std::uint64_t seed = 1; seed <= 300; ++seed) fixed.push_back(seed);
  return fixed;
}

TEST_F(RenameProperty, RandomBatchesKeepEveryFileAndTellTheTruth) {
  const auto list = seeds();
  std::size_t failing = 0;
  for (const std::uint64_t seed : list) {
    std::string faults;
    for (const char* where : {"engine", "window", "command line"}) {
      const bool cli = std::string_view(where) == "command line";
      const Draw d = draw(seed, cli);
      Check check(fmt::format("{} ({})", where, describe(d)));
      if (std::string_view(where) == "engine") engine(check, d);
      if (std::string_view(where) == "window") window(check, d);
      if (cli) command_line(check, d);
      faults += check.faults();
    }
    if (faults.empty()) continue;
    if (++failing <= env_number("OT_RENAME_SHOW", 10)) {
      ADD_FAILURE() << "seed " << seed << ":" << faults << "\n  replay: OT_RENAME_SEED=" << seed
                    << " OT_RENAME_COUNT=1 " << ::testing::internal::GetArgvs().front()
                    << " --gtest_filter=RenameProperty.*";
    }
  }
  EXPECT_EQ(failing, 0u) << "of " << list.size() << " seeds";
}

}  // namespace
}  // namespace ot::commands
