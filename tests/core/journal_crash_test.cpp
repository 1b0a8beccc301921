// SPDX-License-Identifier: GPL-3.0-or-later
// A window batch killed part-way, in a child process: what the history then says.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/history_file.h"
#include "core/history_journal.h"
#include "core/history_reader.h"
#include "core/rename.h"
#include "support/expected.h"
#include "support/sandbox.h"

namespace ot::core {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

constexpr int kFiles = 40;

class KilledBatch : public test::SandboxedTest {
 protected:
  fs::path history() const { return sandbox_ / "config/history.json"; }
  fs::path media(int i) const { return sandbox_ / fmt::format("media/f{:02}", i); }
  fs::path renamed(int i) const { return sandbox_ / fmt::format("media/F{:02}", i); }

  void SetUp() override {
    fs::create_directories(sandbox_ / "config");
    for (int i = 1; i <= kFiles; ++i)
      sandbox_.write(media(i).lexically_relative(sandbox_.root()), std::to_string(i));
  }

  // A plan whose first item has no file (so nothing has moved when it is carried out), then
  // the files f01..f40 to F01..F40.
  std::vector<RenamePlanItem> plan() const {
    std::vector<RenamePlanItem> items{{(sandbox_ / "media/none").string(), "NONE"}};
    for (int i = 1; i <= kFiles; ++i)
      items.push_back({media(i).string(), renamed(i).filename().string()});
    return items;
  }

  // Runs the batch in a child that stops for good once item `stop_at` is carried out (and
  // journalled); answers its pid once it has stopped there.
  pid_t run_until(std::size_t stop_at) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const auto items = plan();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      (void)run_recorded_batch(history(), items, RenameAction::Move, ConflictPolicy::Skip,
                               [&](std::size_t index, const RenameResult&) {
                                 if (index != stop_at) return;
                                 (void)!::write(ready[1], "x", 1);
                                 for (;;) ::pause();
                               });
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    return pid;
  }

  static void kill_now(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
  }

  std::size_t journals() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(sandbox_ / "config"))
      n += is_journal_name(e.path().filename().string()) ? 1 : 0;
    return n;
  }
};

TEST_F(KilledBatch, TheHistoryListsExactlyWhatMovedBeforeTheKill) {
  struct Case {
    std::string_view name;
    std::size_t stop_at;  // the plan's item after which the batch is killed
    int moved;            // files f01.. that had moved by then
  };
  const Case cases[] = {
      {"before the first file moved", 0, 0},
      {"half-way", 20, 20},
      {"after the last file, before the history was written", kFiles, kFiles},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sandbox_ / "config");
    fs::remove_all(sandbox_ / "media");
    SetUp();
    kill_now(run_until(c.stop_at));
    for (int i = 1; i <= kFiles; ++i) {
      // Every file is in exactly one place.
      ASSERT_NE(fs::exists(media(i)), fs::exists(renamed(i))) << i;
      ASSERT_EQ(fs::exists(renamed(i)), i <= c.moved) << i;
    }
    EXPECT_EQ(journals(), 1u);

    const History h = load_history_file(history());
    EXPECT_EQ(journals(), 0u);
    if (c.moved == 0) {
      EXPECT_TRUE(h.empty());
      continue;
    }
    ASSERT_EQ(h.size(), 1u);
    ASSERT_EQ(h[0].entries.size(), static_cast<std::size_t>(c.moved));
    for (int i = 1; i <= c.moved; ++i) {
      EXPECT_EQ(h[0].entries[i - 1].source, media(i));
      EXPECT_EQ(h[0].entries[i - 1].new_path, renamed(i));
    }
    // And it can be undone.
    const auto undone = undo_batch(history(), h[0].id);
    ASSERT_OK(undone);
    for (int i = 1; i <= kFiles; ++i) EXPECT_TRUE(fs::exists(media(i))) << i;
    EXPECT_TRUE(load_history_file(history()).empty());
  }
}

TEST_F(KilledBatch, TheJournalOfABatchStillRunningInAnotherProcessIsLeftAlone) {
  const pid_t pid = run_until(20);
  EXPECT_TRUE(load_history_file(history()).empty());
  EXPECT_EQ(listed_history(history()), "[]");
  EXPECT_EQ(journals(), 1u);
  kill_now(pid);
  const History h = load_history_file(history());
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].entries.size(), 20u);
}

// A seeded batch (plain renames, chains, cycles, into subfolders; or copies), killed in a child
// at one of its instants: just after an act's line is in the journal (before the act), or just
// after an act. Then, here, as a fresh process would: the fold, and an undo. At every step each
// file is in exactly one place, the history says exactly where the moved ones are, and nothing
// stays under a hidden name. Half the seeds kill the undo instead, the same way.
//
// Sixty fixed seeds and twenty fresh ones; OT_CRASH_SEEDS=<n> runs n fresh ones instead of
// twenty, OT_CRASH_SEED=<s> replays one.
class CrashInjection : public test::SandboxedTest {
 protected:
  struct Model {
    RenameAction action = RenameAction::Move;
    std::vector<std::string> names;    // the files' names in media/, f00..
    std::vector<std::string> targets;  // each one's new name
    bool kill_undo = false;
    int kill_at = 0;  // the instant, counted from 1
  };

  fs::path media() const { return sandbox_ / "media"; }
  fs::path history() const { return sandbox_ / "config/history.json"; }
  static std::string content(std::size_t i) { return fmt::format("file {}\n", i); }

  static Model model_of(unsigned seed) {
    std::mt19937 rng(seed);
    const auto pick = [&](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(rng);
    };
    Model m;
    const int kind = pick(0, 7);
    m.action = kind == 0   ? RenameAction::Symlink
               : kind <= 2 ? RenameAction::Copy
                           : RenameAction::Move;
    const int n = pick(2, 14);
    for (int i = 0; i < n; ++i) m.names.push_back(fmt::format("f{:02}", i));
    // Any one-to-one choice of names makes chains and cycles for moves; copies and links go to
    // new names.
    std::vector<std::string> pool;
    for (int i = 0; i < n; ++i) {
      pool.push_back(fmt::format("g{:02}", i));
      if (pick(0, 4) == 0) pool.push_back(fmt::format("sub/h{:02}", i));
      if (m.action == RenameAction::Move) pool.push_back(m.names[i]);
    }
    std::shuffle(pool.begin(), pool.end(), rng);
    std::set<std::string> taken;
    for (int i = 0; i < n; ++i) {
      // Cycles on purpose now and then: this file onto the name of the one before.
      std::string t;
      if (m.action == RenameAction::Move && i > 0 && pick(0, 2) == 0 &&
          !taken.contains(m.names[i - 1]))
        t = m.names[i - 1];
      for (std::size_t k = 0; t.empty() && k < pool.size(); ++k) {
        if (pool[k] != m.names[i] && !taken.contains(pool[k])) t = pool[k];
      }
      if (t.empty()) t = fmt::format("x{:02}", i);
      taken.insert(t);
      m.targets.push_back(t);
    }
    m.kill_undo = pick(0, 1) == 1;
    m.kill_at = pick(1, 3 * n + 2);
    return m;
  }

  std::vector<RenamePlanItem> plan_of(const Model& m) const {
    std::vector<RenamePlanItem> items;
    for (std::size_t i = 0; i < m.names.size(); ++i)
      items.push_back({(media() / m.names[i]).string(), m.targets[i]});
    return items;
  }

  // Runs `body` in a child that kills itself at its `kill_at`-th instant (`instant` counts
  // them); answers how it ended: killed, or exited normally having passed every instant.
  static bool killed_in_child(const std::function<void(const std::function<void()>&)>& body,
                              int kill_at) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int seen = 0;
      body([&] {
        if (++seen == kill_at) ::raise(SIGKILL);
      });
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status);
  }

  // What the media folder holds: each content's places, and any hidden name.
  struct Seen {
    std::map<std::string, std::vector<std::string>> at;
    std::vector<std::string> hidden;
  };
  Seen look() const {
    Seen seen;
    for (const auto& e : fs::recursive_directory_iterator(media())) {
      const std::string name = e.path().filename().string();
      if (name.starts_with('.')) seen.hidden.push_back(e.path().string());
      if (e.is_symlink()) {
        seen.at["link to " + fs::read_symlink(e.path()).lexically_normal().string()].push_back(
            e.path().lexically_normal().string());
        continue;
      }
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path());
      std::stringstream text;
      text << in.rdbuf();
      seen.at[text.str()].push_back(e.path().lexically_normal().string());
    }
    return seen;
  }

  // The first thing wrong with the disk and the history, or nothing. `done`: the batch was
  // undone to its end.
  std::string problem(const Model& m, bool done) const {
    const History h = load_history_file(history());  // folds what the kill left first
    const Seen seen = look();
    if (!seen.hidden.empty()) return "a hidden name is left: " + seen.hidden[0];
    if (h.size() > 1) return "more than one batch";
    std::map<std::string, std::string> recorded;  // source -> new path
    for (const auto& b : h) {
      for (const auto& e : b.entries) {
        if (!e.made) return "an entry without identity";
        recorded[fs::path(e.source).lexically_normal().string()] =
            fs::path(e.new_path).lexically_normal().string();
      }
    }
    std::size_t moved = 0;
    for (std::size_t i = 0; i < m.names.size(); ++i) {
      const std::string source = (media() / m.names[i]).lexically_normal().string();
      const auto it = seen.at.find(content(i));
      if (it == seen.at.end()) return "file " + m.names[i] + " is nowhere";
      std::vector<std::string> places = it->second;
      if (m.action == RenameAction::Symlink) {
        // The file stays; its link is the place to look at.
        if (std::count(places.begin(), places.end(), source) != 1)
          return "the original " + m.names[i] + " is not in its place";
        const auto link = seen.at.find("link to " + source);
        places = link == seen.at.end() ? std::vector<std::string>{} : link->second;
      } else if (m.action == RenameAction::Copy) {
        if (std::count(places.begin(), places.end(), source) != 1)
          return "the original " + m.names[i] + " is not in its place";
        std::erase(places, source);
      }
      if (places.size() > 1) return "file " + m.names[i] + " is in two places";
      const std::string at = places.empty() ? source : places[0];
      if (at == source) {
        if (recorded.contains(source)) return "an entry for " + m.names[i] + ", which is home";
        continue;
      }
      ++moved;
      if (done) return "file " + m.names[i] + " did not come back";
      const auto r = recorded.find(source);
      if (r == recorded.end()) return "file " + m.names[i] + " is at " + at + ", recorded nowhere";
      if (r->second != at)
        return "file " + m.names[i] + " is at " + at + ", recorded at " + r->second;
    }
    if (recorded.size() != moved) return "entries for files that did not move";
    if (!h.empty() && h[0].entries.empty()) return "an empty batch";
    return {};
  }

  void set_up() {
    fs::remove_all(media());
    fs::remove_all(sandbox_ / "config");
    fs::create_directories(sandbox_ / "config");
    fs::create_directories(media());
  }

  // One seed's run; the first problem met, or nothing.
  std::string run_seed(unsigned seed) {
    set_up();
    const Model m = model_of(seed);
    for (std::size_t i = 0; i < m.names.size(); ++i)
      sandbox_.write(media() / m.names[i], content(i));
    const auto items = plan_of(m);
    const auto batch = [&](const std::function<void()>& instant) {
      (void)run_recorded_batch(
          history(), items, m.action, ConflictPolicy::Skip,
          [&](std::size_t, const RenameResult&) { instant(); },
          [&](const ActAhead&) { instant(); });
    };
    if (!m.kill_undo) {
      (void)killed_in_child(batch, m.kill_at);
    } else {
      batch([] {});
      if (auto p = problem(m, false); !p.empty()) return "after the batch: " + p;
      const History h = load_history_file(history());
      if (h.size() != 1) return "the batch was not recorded";
      const std::string id = h[0].id;
      (void)killed_in_child(
          [&](const std::function<void()>& instant) {
            (void)undo_batch(history(), id, nullptr, instant);
          },
          m.kill_at);
    }
    if (std::getenv("OT_CRASH_DEBUG") != nullptr) {
      std::string shown = fmt::format("seed {} {} kill at {}{}:\n", seed, action_name(m.action),
                                      m.kill_at, m.kill_undo ? " of the undo" : "");
      for (std::size_t i = 0; i < m.names.size(); ++i)
        shown += "  " + m.names[i] + " -> " + m.targets[i] + "\n";
      for (const auto& e : fs::directory_iterator(sandbox_ / "config")) {
        const std::string text = Sandbox::read(e.path());
        shown += e.path().filename().string() + ":\n" + text.substr(0, text.find('\0')) + "\n";
        if (is_journal_name(e.path().filename().string())) {
          const auto parsed = parse_journal(text.substr(0, text.find('\0')));
          shown += parsed ? fmt::format("read: {} lines, {} refused, {} items\n", parsed->lines,
                                        parsed->refused, parsed->items.size())
                          : "unreadable: " + parsed.error() + "\n";
        }
      }
      std::fputs(shown.c_str(), stderr);
    }
    if (auto p = problem(m, false); !p.empty()) return "after the kill and the fold: " + p;
    const History h = load_history_file(history());
    if (!h.empty()) {
      const auto undone = undo_batch(history(), h[0].id);
      if (!undone) return "the undo failed: " + undone.error();
    }
    if (auto p = problem(m, true); !p.empty()) return "after the undo: " + p;
    for (const auto& e : fs::directory_iterator(sandbox_ / "config")) {
      if (e.path().filename().string().find("journal") != std::string::npos)
        return "left in the configuration folder: " + e.path().filename().string();
    }
    return {};
  }
};

TEST_F(CrashInjection, AKillAtAnyInstantOfABatchOrAnUndoLeavesEachFileInOnePlaceAndRecorded) {
  // Fixed seeds, then fresh ones; OT_CRASH_SEEDS asks for more fresh ones.
  std::vector<unsigned> seeds;
  if (const char* s = std::getenv("OT_CRASH_SEED")) {
    seeds.push_back(static_cast<unsigned>(std::strtoul(s, nullptr, 10)));
  } else {
    for (unsigned seed = 1; seed <= 60; ++seed) seeds.push_back(seed);
    unsigned fresh = 20;
    if (const char* s = std::getenv("OT_CRASH_SEEDS")) fresh = static_cast<unsigned>(std::atoi(s));
    std::random_device random;
    for (unsigned k = 0; k < fresh; ++k) seeds.push_back(random());
  }
  for (const unsigned seed : seeds) {
    const std::string p = run_seed(seed);
    ASSERT_TRUE(p.empty()) << "seed " << seed << ": " << p << "\nreplay: OT_CRASH_SEED=" << seed
                           << " tests/ot_core_integration_tests"
                              " --gtest_filter=CrashInjection.*";
  }
}

}  // namespace
}  // namespace ot::core
