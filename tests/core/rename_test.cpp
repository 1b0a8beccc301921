// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/rename.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "core/paths.h"
#include "support/batch_text.h"
#include "support/exfat_drive.h"
#include "support/expected.h"
#include "support/fat_drive.h"
#include "support/loop_fs.h"
#include "support/no_replace_refused.h"
#include "support/sandbox.h"
#include "support/small_fs.h"
#include "support/unprivileged.h"

namespace ot::core {

// GoogleTest finds this printer through the namespace of its argument, so it stands in ot::core
// and not in the unnamed namespace below. A failed EXPECT_EQ on two outcomes then shows both as
// JSON text, with status and path or error.
void PrintTo(const RenameOutcome& o, std::ostream* os) {
  *os << to_json(o).dump();
}

namespace {

namespace fs = std::filesystem;
using Status = RenameOutcome::Status;
using test::Sandbox;

// The loops below run over these two tables, so an action or policy added here is taken into them
// at once. Several of those loops branch on the value or expect the same answer from every entry,
// so check them when adding one.
constexpr RenameAction kActions[] = {RenameAction::Move, RenameAction::Copy, RenameAction::Symlink};
constexpr ConflictPolicy kPolicies[] = {ConflictPolicy::Skip, ConflictPolicy::AutoNumber,
                                        ConflictPolicy::Override};

// Names a case in failure messages. In the test where no-replace is refused it is also written
// into both the text seen and the text expected, so its exact wording can't make that comparison
// fail.
std::string label(RenameAction a, ConflictPolicy p) {
  return std::string(action_name(a)) + "/" + to_json(p).get<std::string>();
}

// Runs the rest of a test from another working directory.
class ScopedCwd {
 public:
  // old_ is initialised before the body changes the directory, so it holds the earlier one. The
  // working directory belongs to the whole process. Each use is a local of a test body, so the old
  // directory is back before the fixture's sandbox_ is destroyed.
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Copies are flushed a group at a time on ext4 (and XFS, btrfs), each alone elsewhere.
bool on_ext4(const fs::path& dir) {
  // A statfs that fails counts as "not ext4", so the tests that depend on grouping skip instead of
  // judging a folder whose kind isn't known.
  struct statfs about {};
  return ::statfs(dir.c_str(), &about) == 0 && about.f_type == 0xEF53;
}

// GoogleTest builds a new fixture for each test, so no files pass from one test to the next
// through sandbox_. Within one test they do: loops whose cases would meet each other's files make
// a local Sandbox, empty the root, or give each case names of its own.
class Rename : public test::SandboxedTest {
 protected:
  // Gives back the full path, ready to be a source. Tests count on the write making missing
  // folders, as with "show/a.mkv", and on a second write to the same name replacing the content.
  fs::path file(const std::string& rel, std::string_view content) {
    return sandbox_.write(rel, content);
  }
  std::string read(const std::string& rel) { return Sandbox::read(sandbox_ / rel); }
  // Asks about the entry itself without following it, so a dangling link counts as there.
  // fs::exists would follow the link and answer no.
  bool there(const std::string& rel) {
    return fs::symlink_status(sandbox_ / rel).type() != fs::file_type::not_found;
  }
  // The new name is resolved from the source's own folder, not from the sandbox root: "show/a.mkv"
  // with the new name "b.mkv" ends at "show/b.mkv".
  RenameOutcome run(const std::string& source_rel, std::string_view new_name, RenameAction a,
                    ConflictPolicy p) {
    return rename_one(sandbox_ / source_rel, new_name, a, p);
  }
  // A new folder on /dev/shm, reached as "shm" inside the sandbox; none when /dev/shm and the
  // sandbox are on one file system. The test removes it.
  std::optional<fs::path> folder_on_another_file_system() {
    // Renames and hard links work within one device, so two equal device numbers would make the
    // tests that need a crossing meaningless. A failed stat gives none as well, and the callers
    // then skip.
    struct stat shm {
    }, tmp{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(sandbox_.root().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev) {
      return std::nullopt;
    }
    Sandbox unique;  // only for a unique name
    // The folder borrows only the name of `unique`. It is a separate directory outside both
    // sandboxes, so nothing here removes it when `unique` goes out of scope; callers end with
    // remove_all on the returned path.
    const fs::path folder = fs::path("/dev/shm") / unique.root().filename();
    fs::create_directory(folder);
    // A new name may not start with "/" or hold "..", so a target can't point at /dev/shm
    // directly. Through this link "shm/b.mkv" is a valid name below the source's folder and still
    // lands on the other device.
    fs::create_directory_symlink(folder, sandbox_ / "shm");
    return folder;
  }
};

// The order of the checks decides the reason given. A backslash is looked for before the name is
// split, then the segments are judged from left to right: "a/../" meets ".." before its empty last
// segment, while "a//.." meets the empty one first.
TEST_F(Rename, InvalidNamesAreRefusedWithTheirReasonAndTouchNothing) {
  struct Case {
    std::string_view new_name, reason;
  };
  constexpr std::string_view kEmpty = "empty";
  constexpr std::string_view kBackslash =
      "backslashes aren't allowed - use / to organize into subfolders";
  constexpr std::string_view kSegment =
      "contains an empty path segment (e.g. a leading, trailing, or doubled '/')";
  constexpr std::string_view kDot = "contains a '.' or '..' path segment";
  const Case cases[] = {
      {"", kEmpty},         {"a\\b.mkv", kBackslash},
      {"a\\/", kBackslash},  // the backslash wins over the empty segment
      {"a/", kSegment},     {"/a", kSegment},
      {"a//b", kSegment},   {"a/./b", kDot},
      {"../a", kDot},       {"./x", kDot},
      {"a/../", kDot},  // ".." comes before the trailing empty segment
      {"a//..", kSegment},
  };
  file("show/a.mkv", "A");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.new_name);
    for (auto action : kActions) {
      // Override is the policy that replaces things, so a refusal here shows that the name is
      // judged before any policy applies.
      EXPECT_EQ(run("show/a.mkv", c.new_name, action, ConflictPolicy::Override),
                RenameOutcome::failed(
                    fmt::format("\"{}\" is not a valid target: {}", c.new_name, c.reason)));
    }
  }
  EXPECT_EQ(read("show/a.mkv"), "A");
  // "a/./b" would have needed a folder "a" on the way. One entry left in "show" means no folder
  // was made and no file was left before the refusal.
  EXPECT_EQ(std::distance(fs::directory_iterator(sandbox_ / "show"), fs::directory_iterator()), 1);
}

TEST_F(Rename, EachActionRecordsWhatItLeftAtTheNewPath) {
  // With and without a conflict, through the fast path and the whole way.
  for (auto a : kActions) {
    for (auto p : {ConflictPolicy::Skip, ConflictPolicy::Override}) {
      SCOPED_TRACE(label(a, p));
      Sandbox box;
      const auto source = box.write("a.mkv", "AAA");
      // Only the Override pass meets an existing b.mkv. The Skip pass finds the name free, so the
      // two passes take different ways to the same record.
      if (p == ConflictPolicy::Override) box.write("b.mkv", "old");
      struct stat before {};
      ASSERT_EQ(::lstat(source.c_str(), &before), 0);
      const auto outcome = rename_one(source, "b.mkv", a, p);
      ASSERT_EQ(outcome.status, Status::Renamed);
      ASSERT_TRUE(outcome.made.has_value());
      struct stat after {};
      // lstat and not stat: after a Symlink the record must hold the link's own inode, and stat
      // would give that of a.mkv.
      ASSERT_EQ(::lstat((box / "b.mkv").c_str(), &after), 0);
      EXPECT_EQ(outcome.made->device, after.st_dev);
      EXPECT_EQ(outcome.made->inode, after.st_ino);
      // A move within one file system is a rename, which keeps the inode. A move done by copying
      // and deleting would show a new number here.
      if (a == RenameAction::Move) {
        EXPECT_EQ(outcome.made->inode, before.st_ino);
      }
      // Size and modification time are recorded for a copy and left empty for the other two. The
      // time is a single count of nanoseconds, so the expected value joins the two parts of
      // st_mtim: seconds times 1'000'000'000 plus the rest.
      EXPECT_EQ(outcome.made->size.has_value(), a == RenameAction::Copy);
      if (a == RenameAction::Copy) {
        EXPECT_EQ(*outcome.made->size, 3u);
        EXPECT_EQ(*outcome.made->mtime_ns,
                  after.st_mtim.tv_sec * 1'000'000'000LL + after.st_mtim.tv_nsec);
      }
      // The link's text is the source path as given, which is absolute here. For a move and a copy
      // the field must be empty, not an empty string.
      EXPECT_EQ(outcome.made->link_target,
                a == RenameAction::Symlink ? std::optional(source.native()) : std::nullopt);
    }
  }
}

// elsewhere.mkv is never made, so b.mkv starts as a dangling link. Writing through it would create
// elsewhere.mkv and leave the link standing; lstat with S_ISREG shows that a regular file now has
// the name, and the recorded inode must be that file's.
TEST_F(Rename, ACopyOverALinkRecordsTheCopyThatTookTheLinksPlace) {
  const auto source = file("a.mkv", "A");
  fs::create_symlink(sandbox_ / "elsewhere.mkv", sandbox_ / "b.mkv");
  const auto outcome = rename_one(source, "b.mkv", RenameAction::Copy, ConflictPolicy::Override);
  ASSERT_EQ(outcome.status, Status::Renamed);
  ASSERT_TRUE(outcome.made.has_value());
  struct stat copy {};
  ASSERT_EQ(::lstat((sandbox_ / "b.mkv").c_str(), &copy), 0);
  EXPECT_TRUE(S_ISREG(copy.st_mode));
  EXPECT_EQ(outcome.made->inode, copy.st_ino);
}

// Hidden names are listed too, so a forgotten temporary file makes a comparison fail. The sort is
// by bytes, since a directory gives its entries in no fixed order: capitals come before small
// letters. An empty folder gives an empty text.
std::string names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string text;
  for (const auto& n : names) text += (text.empty() ? "" : ",") + n;
  return text;
}

// Replacing b.mkv by a link must not cost the user b.mkv when the link turns out to be impossible.
// The content check shows the old file is whole, and the listing shows that no half-made link or
// file moved aside is left.
TEST_F(Rename, ALinkUnderOverrideOnADriveWithoutLinksLeavesTheFileThere) {
  std::string skipped;
  for (const bool exfat : {true, false}) {
    SCOPED_TRACE(exfat ? "exFAT" : "FAT");
    const fs::path dir = sandbox_ / (exfat ? "exfat" : "fat");
    fs::create_directory(dir);
    // Optionals, so that a pass sets up just the drive it needs. Both are locals of the loop body,
    // so one drive object is gone before the next pass begins.
    std::optional<test::ExfatDrive> exfat_drive;
    std::optional<test::FatDrive> fat_drive;
    const std::string why = exfat ? exfat_drive.emplace(sandbox_ / "exfat.img", dir).why_not()
                                  : fat_drive.emplace(sandbox_ / "fat.img", dir).why_not();
    if (!why.empty()) {
      // A drive that can't be set up doesn't end the test: the other kind is still judged, and the
      // reasons collected are reported by the skip at the end.
      skipped += why + "; ";
      continue;
    }
    sandbox_.write(dir / "a.mkv", "A");
    sandbox_.write(dir / "b.mkv", "the user's own");
    const auto results = execute_renames({{(dir / "a.mkv").native(), "b.mkv"}},
                                         RenameAction::Symlink, ConflictPolicy::Override);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome.status, Status::Failed);
    // Only the marker of a system error is looked for, not its number, so the test doesn't depend
    // on which error each driver gives.
    EXPECT_NE(results[0].outcome.error.find("(os error "), std::string::npos)
        << results[0].outcome.error;
    EXPECT_EQ(Sandbox::read(dir / "b.mkv"), "the user's own");
    EXPECT_EQ(names_in(dir), "a.mkv,b.mkv");
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST_F(Rename, NamesEqualButForCaseAreOneNameOnADriveThatIgnoresCase) {
  const fs::path dir = sandbox_ / "exfat";
  fs::create_directory(dir);
  const test::ExfatDrive drive(sandbox_ / "exfat.img", dir);
  if (!drive.why_not().empty()) GTEST_SKIP() << drive.why_not();
  struct Case {
    ConflictPolicy policy;
    Status second;
    // A format pattern, filled with the case's number at run time; hence fmt::runtime below,
    // because fmt checks constant patterns while compiling. It is read only where the second item
    // is Renamed, so the other rows don't depend on it.
    std::string second_name;
  };
  // Both items ask for one name in two spellings, in case 1 "The Wire - S01E01.mkv" and "the wire
  // - S01E01.mkv". The first gets it. The second is skipped, numbered with " (1)", or under
  // Override refused, because replacing would destroy the file this same batch has just put there.
  const Case cases[] = {
      {ConflictPolicy::Skip, Status::SkippedConflict, "the wire - S01E0{}.mkv"},
      {ConflictPolicy::AutoNumber, Status::Renamed, "the wire - S01E0{} (1).mkv"},
      {ConflictPolicy::Override, Status::Failed, ""},
  };
  // Each case has names of its own, in one folder: the drive is made once.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(to_json(c.policy).dump());
    ++n;
    const std::string one = fmt::format("one{}.mkv", n), two = fmt::format("two{}.mkv", n);
    sandbox_.write(dir / one, one);
    sandbox_.write(dir / two, two);
    const std::vector<RenamePlanItem> items = {
        {(dir / one).native(), fmt::format("The Wire - S01E0{}.mkv", n)},
        {(dir / two).native(), fmt::format("the wire - S01E0{}.mkv", n)}};
    // The prediction has to come first, while both files still have their old names; after the run
    // the sources would be gone. It must agree with the real results in full, down to paths and
    // error texts.
    const auto predicted = predict_renames(items, RenameAction::Move, c.policy);
    const auto results = execute_renames(items, RenameAction::Move, c.policy);
    EXPECT_EQ(predicted, results);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].outcome, RenameOutcome::renamed(dir / items[0].new_name));
    EXPECT_EQ(results[1].outcome.status, c.second) << to_json(results[1].outcome).dump();
    if (c.policy == ConflictPolicy::Override) {
      EXPECT_EQ(results[1].outcome.error, "another file of this batch already has this name");
    }
    // Both files keep their bytes, each under one name.
    EXPECT_EQ(Sandbox::read(dir / items[0].new_name), one);
    if (c.second == Status::Renamed) {
      EXPECT_EQ(Sandbox::read(dir / fmt::format(fmt::runtime(c.second_name), n)), two);
    } else {
      // Skipped and refused items alike leave the second file under its old name.
      EXPECT_EQ(Sandbox::read(dir / two), two);
    }
  }
}

// Looking up the new spelling finds the source itself, so a check that only asks whether the name
// exists would see a conflict. A move must go through under each policy, while a copy has nowhere
// to go and comes back Unchanged.
TEST_F(Rename, ACaseOnlyRenameOnAFatDriveRenamesTheFileInPlace) {
  const fs::path dir = sandbox_ / "fat";
  fs::create_directory(dir);
  const test::FatDrive drive(sandbox_ / "fat.img", dir);
  if (!drive.why_not().empty()) GTEST_SKIP() << drive.why_not();
  struct Case {
    RenameAction action;
    ConflictPolicy policy;
    Status status;
  };
  const Case cases[] = {
      {RenameAction::Move, ConflictPolicy::Skip, Status::Renamed},
      {RenameAction::Move, ConflictPolicy::AutoNumber, Status::Renamed},
      {RenameAction::Move, ConflictPolicy::Override, Status::Renamed},
      // No second file can stand beside the first under the other spelling.
      {RenameAction::Copy, ConflictPolicy::AutoNumber, Status::Unchanged},
      {RenameAction::Copy, ConflictPolicy::Override, Status::Unchanged},
  };
  // Each case has a name of its own: the driver doesn't cope with deleting renamed entries.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(label(c.action, c.policy));
    const std::string old_name = fmt::format("show.s01e0{}.mkv", i + 1);
    const std::string new_name = fmt::format("Show.S01E0{}.mkv", i + 1);
    sandbox_.write(dir / old_name, old_name);
    const auto outcome = rename_one(dir / old_name, new_name, c.action, c.policy);
    EXPECT_EQ(outcome.status, c.status) << to_json(outcome).dump();
    // The content written was the old name, so it tells which file this is, wherever it now
    // stands.
    const std::string& left = c.status == Status::Renamed ? new_name : old_name;
    EXPECT_EQ(Sandbox::read(dir / left), old_name);
  }
  // A different file under another spelling of the name is still a conflict.
  sandbox_.write(dir / "a.mkv", "A");
  sandbox_.write(dir / "b.mkv", "B");
  // "B.mkv" finds b.mkv, which isn't the source, so the policy applies. The outcome carries the
  // spelling that was asked for, not the one on the drive.
  EXPECT_EQ(rename_one(dir / "a.mkv", "B.mkv", RenameAction::Move, ConflictPolicy::Skip),
            RenameOutcome::skipped_conflict((dir / "B.mkv").native()));
  // On a drive that ignores case the reads above succeed with either spelling. This listing is
  // what proves that the three moves changed the letters and the two copies left them alone.
  EXPECT_EQ(names_in(dir), "Show.S01E01.mkv,Show.S01E02.mkv,Show.S01E03.mkv,a.mkv,b.mkv," +
                               std::string("show.s01e04.mkv,show.s01e05.mkv"));
}

TEST_F(Rename, UnusualButValidNamesAreAccepted) {
  // The longest name a folder takes, with a character across the place where a copy's
  // temporary name cuts it short.
  std::string longest = std::string(199, 'x');
  while (longest.size() + 2 + 4 <= 255) longest += "é";
  // The loop adds the two-byte é as long as another one and ".mkv" still fit: 199 bytes and 26 of
  // them make 251, and the extension brings the name to exactly 255. Starting from an even count
  // would end at 254 and miss the limit.
  longest += ".mkv";
  for (auto a : kActions) {
    for (std::string_view name :
         {"...", " spaced  name .mkv", "Ünïcødé – ✓.mkv", "a:b*?.mkv", longest.c_str()}) {
      SCOPED_TRACE(std::string(action_name(a)) + " " + std::string(name));
      // Written anew on every pass, because the pass before may have moved it away.
      const auto source = file("src.mkv", "S");
      EXPECT_EQ(rename_one(source, name, a, ConflictPolicy::Skip),
                RenameOutcome::renamed(sandbox_ / std::string(name)));
      EXPECT_EQ(read(std::string(name)), "S");
      // Skip would report a conflict on the next action if this name stayed. After a Symlink this
      // removes the link, not src.mkv.
      fs::remove(sandbox_ / std::string(name));
    }
  }
}

// Without this rule Override could copy the file onto itself or put a link that leads to itself in
// its place, losing the content. The last two checks show that a.mkv is still a regular file with
// its bytes.
TEST_F(Rename, TheSourcesOwnNameIsUnchangedWhateverTheActionAndPolicy) {
  const auto source = file("a.mkv", "A");
  for (auto a : kActions) {
    for (auto p : kPolicies) {
      SCOPED_TRACE(label(a, p));
      EXPECT_EQ(rename_one(source, "a.mkv", a, p), RenameOutcome::unchanged());
      // Repeated separators and "." components don't make a different path.
      EXPECT_EQ(rename_one(sandbox_.root().string() + "//./a.mkv", "a.mkv", a, p),
                RenameOutcome::unchanged());
    }
  }
  EXPECT_EQ(read("a.mkv"), "A");
  EXPECT_FALSE(fs::is_symlink(source));
}

// A box for each action, since each ends with b.mkv present and Skip would meet it the next time.
// The source is gone after a move and stays after the other two.
TEST_F(Rename, EveryActionCreatesAnAbsentTarget) {
  for (auto a : kActions) {
    SCOPED_TRACE(action_name(a));
    Sandbox box;
    const auto source = box.write("a.mkv", "A");
    EXPECT_EQ(rename_one(source, "b.mkv", a, ConflictPolicy::Skip),
              RenameOutcome::renamed(box / "b.mkv"));
    EXPECT_EQ(Sandbox::read(box / "b.mkv"), "A");
    EXPECT_EQ(fs::exists(source), a != RenameAction::Move);
    EXPECT_EQ(fs::is_symlink(box / "b.mkv"), a == RenameAction::Symlink);
  }
}

TEST_F(Rename, EveryActionUnderEveryPolicyMeetingAnExistingFile) {
  struct Case {
    RenameAction action;
    ConflictPolicy policy;
    RenameOutcome::Status status;
    std::string at;       // where the outcome points
    std::string b_holds;  // what b.mkv reads afterwards
  };
  const Case cases[] = {
      {RenameAction::Move, ConflictPolicy::Skip, Status::SkippedConflict, "b.mkv", "B"},
      {RenameAction::Move, ConflictPolicy::AutoNumber, Status::Renamed, "b (1).mkv", "B"},
      {RenameAction::Move, ConflictPolicy::Override, Status::Renamed, "b.mkv", "A"},
      {RenameAction::Copy, ConflictPolicy::Skip, Status::SkippedConflict, "b.mkv", "B"},
      {RenameAction::Copy, ConflictPolicy::AutoNumber, Status::Renamed, "b (1).mkv", "B"},
      {RenameAction::Copy, ConflictPolicy::Override, Status::Renamed, "b.mkv", "A"},
      {RenameAction::Symlink, ConflictPolicy::Skip, Status::SkippedConflict, "b.mkv", "B"},
      {RenameAction::Symlink, ConflictPolicy::AutoNumber, Status::Renamed, "b (1).mkv", "B"},
      {RenameAction::Symlink, ConflictPolicy::Override, Status::Renamed, "b.mkv", "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(label(c.action, c.policy));
    Sandbox box;
    const auto source = box.write("a.mkv", "A");
    // The long text stays in place for the Override rows. A copy written over it without cutting
    // it off would read "A long enough to show a truncation" and not "A". The other rows get a
    // plain "B", which they must find untouched.
    box.write("b.mkv", "B long enough to show a truncation");
    if (c.b_holds == "B") box.write("b.mkv", "B");
    const auto outcome = rename_one(source, "b.mkv", c.action, c.policy);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.path, box / c.at);
    // For a Symlink under Override this read goes through the new link to a.mkv, so "A" also shows
    // that the link leads to the source.
    EXPECT_EQ(Sandbox::read(box / "b.mkv"), c.b_holds);
    if (c.status == Status::Renamed) {
      EXPECT_EQ(Sandbox::read(box / c.at), "A");
    }
    // The source may be missing in one case only, a move that was carried out. A move that was
    // skipped must leave it.
    EXPECT_EQ(fs::exists(source), c.action != RenameAction::Move || c.status != Status::Renamed);
    EXPECT_EQ(fs::is_symlink(box / c.at),
              c.action == RenameAction::Symlink && c.status == Status::Renamed);
  }
}

// Each regular file and link below `root`, sorted, with what it reads: "a.mkv=A b.mkv=B".
std::string tree(const fs::path& root) {
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // is_directory follows links, so a link to a folder would be dropped as if it were a folder;
    // the second test keeps it. Real folders are left out, and their files appear with their
    // relative paths.
    if (e.is_directory() && !e.is_symlink()) continue;
    entries.push_back(e.path().lexically_relative(root).string() + "=" +
                      (fs::exists(e.path()) ? Sandbox::read(e.path()) : "(dangling)"));
  }
  // Bytes decide the order the expected texts must follow: "Season 1/b.mkv" comes before "a.mkv",
  // and "b (1).mkv" before "b.mkv", because a space sorts before a dot.
  std::sort(entries.begin(), entries.end());
  std::string text;
  for (const auto& entry : entries) text += (text.empty() ? "" : " ") + entry;
  return text;
}

// A file system that refuses RENAME_NOREPLACE sends moves and copies down their fallbacks (a
// plain rename after the check, a hard link for the finished copy); what they replace, and what
// they leave behind, is still only what the policy says.
TEST_F(Rename, WhereNoReplaceIsRefusedMovesAndCopiesReplaceOnlyWhatThePolicySays) {
  struct Case {
    RenameAction action;
    ConflictPolicy policy;
    std::string_view new_name;
    std::string_view
        before;  // at the new name beforehand: "" nothing, "B" a file, "link" a dangling link
    std::string_view expected;  // the outcome's status and path, then every file afterwards
  };
  constexpr auto kMove = RenameAction::Move, kCopy = RenameAction::Copy;
  constexpr auto kSkip = ConflictPolicy::Skip, kNumber = ConflictPolicy::AutoNumber,
                 kOverride = ConflictPolicy::Override;
  // In each row the part before the bar is the outcome and the part after it is everything on
  // disk. So {kMove, kNumber} with "B" there reads: the file went to b (1).mkv, b.mkv still holds
  // B, and a.mkv is gone.
  const Case cases[] = {
      {kMove, kSkip, "b.mkv", "", "renamed b.mkv | b.mkv=A"},
      {kMove, kSkip, "b.mkv", "B", "skippedConflict b.mkv | a.mkv=A b.mkv=B"},
      {kMove, kNumber, "b.mkv", "B", "renamed b (1).mkv | b (1).mkv=A b.mkv=B"},
      {kMove, kOverride, "b.mkv", "B", "renamed b.mkv | b.mkv=A"},
      // A link there is an entry like any other, even one that leads nowhere.
      {kMove, kSkip, "b.mkv", "link", "skippedConflict b.mkv | a.mkv=A b.mkv=(dangling)"},
      {kMove, kSkip, "Season 1/b.mkv", "", "renamed Season 1/b.mkv | Season 1/b.mkv=A"},
      {kCopy, kSkip, "b.mkv", "", "renamed b.mkv | a.mkv=A b.mkv=A"},
      {kCopy, kSkip, "b.mkv", "B", "skippedConflict b.mkv | a.mkv=A b.mkv=B"},
      {kCopy, kNumber, "b.mkv", "B", "renamed b (1).mkv | a.mkv=A b (1).mkv=A b.mkv=B"},
      {kCopy, kOverride, "b.mkv", "B", "renamed b.mkv | a.mkv=A b.mkv=A"},
      {kCopy, kSkip, "Season 1/b.mkv", "", "renamed Season 1/b.mkv | Season 1/b.mkv=A a.mkv=A"},
  };
  // The body runs in a child process, where a failed EXPECT wouldn't be counted by this one. So it
  // checks nothing itself: it writes down what it saw as text, and the comparison is made out
  // here.
  const auto answer = test::run_where_no_replace_is_refused([&] {
    std::string seen;
    for (const auto& c : cases) {
      Sandbox box;
      const auto source = box.write("a.mkv", "A");
      if (c.before == "B") box.write(std::string(c.new_name), "B");
      if (c.before == "link") fs::create_symlink(box / "nowhere", box / std::string(c.new_name));
      const auto o = rename_one(source, c.new_name, c.action, c.policy);
      const std::string status = to_json(o)["status"].get<std::string>();
      // Paths are written relative to the box, since each case has a new one and its full name
      // can't be foreseen in the table.
      seen += label(c.action, c.policy) + " " + std::string(c.new_name) + ": " + status + " " +
              fs::path(o.path).lexically_relative(box.root()).string() + " | " + tree(box.root()) +
              "\n";
    }
    return seen;
  });
  if (!answer) GTEST_SKIP() << "this system can't refuse a system call to a test child";
  std::string expected;
  for (const auto& c : cases) {
    expected += label(c.action, c.policy) + " " + std::string(c.new_name) + ": " +
                std::string(c.expected) + "\n";
  }
  EXPECT_EQ(*answer, expected);
}

TEST_F(Rename, ACopyOverALinkReplacesTheLinkNotTheFileItLeadsTo) {
  const auto outside = file("elsewhere/real.mkv", "R");
  file("show/a.mkv", "A");
  fs::create_symlink(outside, sandbox_ / "show/b.mkv");
  EXPECT_EQ(run("show/a.mkv", "b.mkv", RenameAction::Copy, ConflictPolicy::Override),
            RenameOutcome::renamed(sandbox_ / "show/b.mkv"));
  // Three things can go wrong separately: the link stays, the new bytes aren't there, or they were
  // written through the link into real.mkv. Each has its own check.
  EXPECT_FALSE(fs::is_symlink(sandbox_ / "show/b.mkv"));
  EXPECT_EQ(read("show/b.mkv"), "A");
  EXPECT_EQ(read("elsewhere/real.mkv"), "R");
}

// The policy covers files, and a folder could hold much more than the one file in the way. A link
// to a folder is treated alike, though replacing it would lose only the link. Every call here is
// refused, so one a.mkv serves all three actions.
TEST_F(Rename, OverrideNeverReplacesAFolderNorALinkToOne) {
  file("a.mkv", "A");
  fs::create_directories(sandbox_ / "taken.mkv/inside");
  fs::create_directory_symlink(sandbox_ / "taken.mkv", sandbox_ / "linked.mkv");
  for (auto a : kActions) {
    SCOPED_TRACE(action_name(a));
    EXPECT_EQ(run("a.mkv", "taken.mkv", a, ConflictPolicy::Override),
              RenameOutcome::skipped_conflict(sandbox_ / "taken.mkv"));
    EXPECT_EQ(run("a.mkv", "linked.mkv", a, ConflictPolicy::Override),
              RenameOutcome::skipped_conflict(sandbox_ / "linked.mkv"));
  }
  EXPECT_TRUE(fs::is_directory(sandbox_ / "taken.mkv/inside"));
  EXPECT_TRUE(fs::is_symlink(sandbox_ / "linked.mkv"));
  EXPECT_EQ(read("a.mkv"), "A");
}

TEST_F(Rename, AutoNumberingPutsTheNumberBeforeTheLastExtension) {
  struct Case {
    std::string_view name;
    std::vector<std::string> taken;
    std::string expected;
  };
  // The number goes before the last dot, unless that dot is the first character: "archive.tar.gz"
  // splits into "archive.tar" and ".gz", ".hidden" is all stem, and "name." has "." as its
  // extension, giving "name (1).".
  const Case cases[] = {
      {"first free number", {"Show.mkv"}, "Show (1).mkv"},
      {"skips taken numbers", {"Show.mkv", "Show (1).mkv"}, "Show (2).mkv"},
      {"only the last extension", {"archive.tar.gz"}, "archive.tar (1).gz"},
      {"leading dot is no extension", {".hidden"}, ".hidden (1)"},
      {"no extension", {"README"}, "README (1)"},
      {"final dot stays", {"name."}, "name (1)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const auto source = box.write("src", "S");
    for (const auto& t : c.taken) box.write(t, "T");
    // The name asked for is the first of those taken, so each case starts with a conflict and must
    // go on to numbering.
    EXPECT_EQ(rename_one(source, c.taken.front(), RenameAction::Move, ConflictPolicy::AutoNumber),
              RenameOutcome::renamed(box / c.expected));
    EXPECT_EQ(Sandbox::read(box / c.expected), "S");
  }
}

TEST_F(Rename, AutoNumberingGivesUpAfter999AndMovesNothing) {
  const auto source = file("a.mkv", "A");
  file("Show.mkv", "T");
  // With Show.mkv itself this takes every name the search may try. "Show (1000).mkv" is free, yet
  // the outcome must be a failure and not that name.
  for (int n = 1; n <= 999; ++n) file(fmt::format("Show ({}).mkv", n), "T");
  EXPECT_EQ(rename_one(source, "Show.mkv", RenameAction::Move, ConflictPolicy::AutoNumber),
            RenameOutcome::failed("couldn't find a free auto-numbered name (tried up to 999)"));
  EXPECT_EQ(read("a.mkv"), "A");
  EXPECT_FALSE(there("Show (1000).mkv"));
}

TEST_F(Rename, ItemsOfOnePlanSeeWhatEarlierItemsMade) {
  file("a.mkv", "A");
  file("b.mkv", "B");
  file("c.mkv", "C");
  const std::vector<RenamePlanItem> plan = {{sandbox_ / "a.mkv", "Show.mkv"},
                                            {sandbox_ / "b.mkv", "Show.mkv"},
                                            {sandbox_ / "c.mkv", "x/"}};
  const auto numbered = execute_renames(plan, RenameAction::Move, ConflictPolicy::AutoNumber);
  ASSERT_EQ(numbered.size(), 3u);
  // The two first items ask for the same name. The second is judged against the folder as the
  // first left it, so it finds Show.mkv taken and becomes "Show (1).mkv".
  EXPECT_EQ(numbered[0],
            (RenameResult{sandbox_ / "a.mkv", RenameOutcome::renamed(sandbox_ / "Show.mkv")}));
  EXPECT_EQ(numbered[1],
            (RenameResult{sandbox_ / "b.mkv", RenameOutcome::renamed(sandbox_ / "Show (1).mkv")}));
  EXPECT_EQ(numbered[2].outcome.status, Status::Failed);  // a failure doesn't stop the others

  // The first run moved both sources away, so they are made again. Show.mkv is left from that run,
  // which is why both copies now meet a conflict.
  file("a.mkv", "A2");
  file("b.mkv", "B2");
  const auto skipped =
      execute_renames({plan[0], plan[1]}, RenameAction::Copy, ConflictPolicy::Skip);
  EXPECT_EQ(skipped[0].outcome, RenameOutcome::skipped_conflict(sandbox_ / "Show.mkv"));
  EXPECT_EQ(skipped[1].outcome, RenameOutcome::skipped_conflict(sandbox_ / "Show.mkv"));
  EXPECT_TRUE(execute_renames({}, RenameAction::Move, ConflictPolicy::Skip).empty());
}

TEST_F(Rename, SubfoldersOfTheNewNameAreCreatedBesideTheSource) {
  const auto source = file("show/a.mkv", "A");
  EXPECT_EQ(rename_one(source, "Season 01/Extras/Show - S01E01.mkv", RenameAction::Move,
                       ConflictPolicy::Skip),
            RenameOutcome::renamed(sandbox_ / "show/Season 01/Extras/Show - S01E01.mkv"));
  EXPECT_EQ(read("show/Season 01/Extras/Show - S01E01.mkv"), "A");

  // A file where a folder must go: the folder can't be made.
  file("show/b.mkv", "B");
  // A regular file has the name of the folder that is needed, so making the folder fails with
  // "File exists". The source must not have been touched by then.
  file("show/Season 02", "not a folder");
  EXPECT_EQ(run("show/b.mkv", "Season 02/b.mkv", RenameAction::Move, ConflictPolicy::Skip),
            RenameOutcome::failed("couldn't create destination folder: File exists (os error 17)"));
  EXPECT_EQ(read("show/b.mkv"), "B");
}

TEST_F(Rename, ALinkAtTheTargetIsAnEntryAndNothingIsWrittenThroughIt) {
  // A shared folder where someone else put a link under the name a copy will take, leading
  // into another user's files: whether it leads to a file or nowhere, it is met as an entry.
  for (const bool dangling : {true, false}) {
    for (auto a : kActions) {
      for (auto p : kPolicies) {
        SCOPED_TRACE(label(a, p) + (dangling ? " dangling" : " to a file"));
        Sandbox box;
        const auto source = box.write("a.mkv", "A");
        fs::create_directory(box / "victim");
        if (!dangling) box.write("victim/keys", "KEYS");
        // The link leads into a folder standing for somebody else's files. In the dangling case
        // anything that opens b.mkv for writing and creating would make victim/keys there.
        fs::create_symlink(box / "victim/keys", box / "b.mkv");
        const auto outcome = rename_one(source, "b.mkv", a, p);
        switch (p) {
          case ConflictPolicy::Skip:
            EXPECT_EQ(outcome, RenameOutcome::skipped_conflict(box / "b.mkv"));
            EXPECT_EQ(fs::read_symlink(box / "b.mkv"), box / "victim/keys");
            break;
          case ConflictPolicy::AutoNumber:
            EXPECT_EQ(outcome, RenameOutcome::renamed(box / "b (1).mkv"));
            EXPECT_EQ(fs::read_symlink(box / "b.mkv"), box / "victim/keys");
            EXPECT_EQ(Sandbox::read(box / "b (1).mkv"), "A");
            break;
          case ConflictPolicy::Override:  // the link itself is replaced
            EXPECT_EQ(outcome, RenameOutcome::renamed(box / "b.mkv"));
            EXPECT_EQ(fs::is_symlink(box / "b.mkv"), a == RenameAction::Symlink);
            // "A" must come from the copy, the moved file or the new link to a.mkv. If the old
            // link had survived, the read would give KEYS or fail.
            EXPECT_EQ(Sandbox::read(box / "b.mkv"), "A");
            break;
        }
        if (dangling) {
          EXPECT_FALSE(fs::exists(fs::symlink_status(box / "victim/keys")));
        } else {
          EXPECT_EQ(Sandbox::read(box / "victim/keys"), "KEYS");
        }
        // Checking keys alone would miss a temporary file made beside the link's destination, so
        // the whole folder is listed.
        EXPECT_EQ(names_in(box / "victim"), dangling ? "" : "keys");
      }
    }
  }
}

TEST_F(Rename, ATargetLinkedToTheSourceIsTheSameFile) {
  for (auto a : kActions) {
    for (auto p : kPolicies) {
      SCOPED_TRACE(label(a, p));
      Sandbox box;
      const auto source = box.write("a.mkv", "A");
      fs::create_symlink(source, box / "b.mkv");
      const auto outcome = rename_one(source, "b.mkv", a, p);
      switch (a) {
        // Here the entry in the way is merely a second way to the same file, so even Skip and
        // AutoNumber let the move replace it. No content is lost, because the rename puts the real
        // file where the link was.
        case RenameAction::Move:  // the file takes the link's place, whatever the policy
          EXPECT_EQ(outcome, RenameOutcome::renamed(box / "b.mkv"));
          EXPECT_FALSE(fs::is_symlink(box / "b.mkv"));
          EXPECT_FALSE(fs::exists(source));
          break;
        // Opening b.mkv for writing would follow the link and empty a.mkv, the very file being
        // read.
        case RenameAction::Copy:  // nothing is written onto the file itself
          EXPECT_EQ(outcome, RenameOutcome::unchanged());
          break;
        // The link already at b.mkv is left as it is, under Override too, and the item reports the
        // error. The read below still reaches "A" through it.
        case RenameAction::Symlink:
          EXPECT_EQ(outcome, RenameOutcome::failed("File exists (os error 17)"));
          break;
      }
      EXPECT_EQ(Sandbox::read(box / "b.mkv"), "A");
    }
  }
}

// A rename would put the link in the place of the real file, leaving a link that leads to itself
// and no content at all. So the move is refused under every policy, and both entries stay what
// they were.
TEST_F(Rename, MovingALinkOntoTheFileItLeadsToFails) {
  const auto real = file("b.mkv", "B");
  fs::create_symlink(real, sandbox_ / "a.mkv");
  for (auto p : kPolicies) {
    SCOPED_TRACE(to_json(p).dump());
    EXPECT_EQ(run("a.mkv", "b.mkv", RenameAction::Move, p),
              RenameOutcome::failed("the source is a symbolic link to the target"));
  }
  EXPECT_TRUE(fs::is_symlink(sandbox_ / "a.mkv"));
  EXPECT_FALSE(fs::is_symlink(real));
  EXPECT_EQ(read("b.mkv"), "B");
}

// Both names are one inode, so b.mkv has the content already. A copy that opened it with
// truncation would empty a.mkv as well.
TEST_F(Rename, CopyOntoAnotherHardLinkOfTheSourceLeavesItIntact) {
  const auto source = file("a.mkv", "A");
  fs::create_hard_link(source, sandbox_ / "b.mkv");
  EXPECT_EQ(run("a.mkv", "b.mkv", RenameAction::Copy, ConflictPolicy::Override),
            RenameOutcome::unchanged());
  EXPECT_EQ(read("a.mkv"), "A");
}

TEST_F(Rename, LinksHoldTheAbsoluteSourceAndReachItFromAnyFolder) {
  file("show/a.mkv", "A");
  ScopedCwd cwd(sandbox_.root());
  // The source is given relative to the working directory, and the outcome keeps that form. The
  // link can't: its text is resolved from the folder the link stands in, so "show/a.mkv" would be
  // looked for below "show/Season 01".
  EXPECT_EQ(
      rename_one("show/a.mkv", "Season 01/b.mkv", RenameAction::Symlink, ConflictPolicy::Skip),
      RenameOutcome::renamed("show/Season 01/b.mkv"));
  // The expected text is built from current_path(), which gives the directory as the system
  // reports it, with links resolved; sandbox_.root() might spell it otherwise.
  EXPECT_EQ(fs::read_symlink(sandbox_ / "show/Season 01/b.mkv"), fs::current_path() / "show/a.mkv");
  EXPECT_EQ(read("show/Season 01/b.mkv"), "A");
}

TEST_F(Rename, ABareFileNameIsRenamedInTheWorkingDirectory) {
  file("a.mkv", "A");
  ScopedCwd cwd(sandbox_.root());
  // A bare name has an empty parent, which here means the working directory. The result is "b.mkv"
  // without "./" in front. An empty source and "/" name no entry inside a folder, so they are
  // refused.
  EXPECT_EQ(rename_one("a.mkv", "b.mkv", RenameAction::Move, ConflictPolicy::Skip),
            RenameOutcome::renamed("b.mkv"));
  EXPECT_EQ(read("b.mkv"), "A");
  EXPECT_EQ(rename_one("", "b.mkv", RenameAction::Move, ConflictPolicy::Skip),
            RenameOutcome::failed("source has no parent directory"));
  EXPECT_EQ(rename_one("/", "b.mkv", RenameAction::Move, ConflictPolicy::Skip),
            RenameOutcome::failed("source has no parent directory"));
}

TEST_F(Rename, CopyNeedsARegularSourceAndKeepsItsPermissionBits) {
  fs::create_directory(sandbox_ / "folder");
  // A fifo is the hard case: opening one for reading normally waits until a writer comes. The
  // refusal must come without such a wait, or the test would hang.
  ASSERT_EQ(::mkfifo((sandbox_ / "fifo").c_str(), 0644), 0);
  const std::string text =
      "the source path is neither a regular file nor a symlink to a regular file";
  EXPECT_EQ(run("folder", "x", RenameAction::Copy, ConflictPolicy::Skip),
            RenameOutcome::failed(text));
  EXPECT_EQ(run("fifo", "x", RenameAction::Copy, ConflictPolicy::Skip),
            RenameOutcome::failed(text));
  // A missing source gives the system's own error, not the text about the file's kind, so the user
  // can tell the two apart.
  EXPECT_EQ(run("missing", "x", RenameAction::Copy, ConflictPolicy::Skip),
            RenameOutcome::failed("No such file or directory (os error 2)"));
  EXPECT_FALSE(there("x"));

  const auto source = file("a.mkv", std::string(300000, 'x'));
  // 0640 gives others no access. A copy made with the usual default mode would let them read it
  // and fail the check below.
  fs::permissions(source, fs::perms(0640));
  EXPECT_EQ(run("a.mkv", "b.mkv", RenameAction::Copy, ConflictPolicy::Skip),
            RenameOutcome::renamed(sandbox_ / "b.mkv"));
  EXPECT_EQ(fs::status(sandbox_ / "b.mkv").permissions(), fs::perms(0640));
  EXPECT_EQ(read("b.mkv"), read("a.mkv"));
}

TEST_F(Rename, ACopyThatFailsPartWayLeavesNoPartialFile) {
  file("big.mkv", std::string(1 << 20, 'x'));
  file("old.mkv", "old");
  const auto source = sandbox_ / "big.mkv";
  // A file-size limit makes the write fail after the first bytes.
  const std::string answer = test::run_in_child([&] {
    // Done in a child, since the limit and the signal setting hold for a whole process. By default
    // SIGXFSZ ends the process; once it is ignored, the write that passes the limit fails with
    // error 27 and the copy's own cleanup gets to run.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string seen;
    // The second name also needs a new folder, so the failure is met both with and without one
    // having been made for the copy.
    for (const char* name : {"new.mkv", "Season/new.mkv"}) {
      const auto o = rename_one(source, name, RenameAction::Copy, ConflictPolicy::Skip);
      seen += to_json(o).dump() + (fs::exists(source.parent_path() / name) ? " left behind" : "") +
              "\n";
    }
    return seen;
  });
  const std::string failed = R"x({"status":"failed","error":"File too large (os error 27)"})x";
  EXPECT_EQ(answer, failed + "\n" + failed + "\n");
}

TEST_F(Rename, ACopyOverAFileOnAFullDiskLeavesTheOldFileAsItWas) {
  const std::string old(300 * 1024, 'o');
  // 1536 KiB can't fit on a file system of 1024 KiB even if it were empty, so the copy must run
  // out of space. The old 300 KiB survive because they aren't given up before the new file is
  // complete.
  file("a.mkv", std::string(1536 * 1024, 'a'));
  fs::create_directory(sandbox_ / "small");
  const auto source = sandbox_ / "a.mkv";
  const auto target = sandbox_ / "small/b.mkv";
  const auto answer = test::run_on_small_file_system(sandbox_ / "small", 1 << 20, [&] {
    // Written inside the call, after the small file system is in place over the folder; a file
    // written there beforehand would be hidden by it.
    file("small/b.mkv", old);
    const auto o = rename_one(source, "small/b.mkv", RenameAction::Copy, ConflictPolicy::Override);
    std::string seen = to_json(o).dump() + "\n";
    seen += Sandbox::read(target) == old ? "old file intact\n" : "old file changed\n";
    // The listing must hold b.mkv alone, which shows that the unfinished copy was removed when the
    // space ran out.
    for (const auto& e : fs::directory_iterator(target.parent_path()))
      seen += e.path().filename().string() + "\n";
    return seen;
  });
  if (!answer) GTEST_SKIP() << "this system doesn't let a test mount a tmpfs";
  EXPECT_EQ(*answer, R"x({"status":"failed","error":"No space left on device (os error 28)"})x"
                     "\nold file intact\nb.mkv\n");
}

// A copy killed part-way, under the final name or under its temporary one, leaves the target as
// it was: absent (so the next run copies again) or the old file.
TEST_F(Rename, ACopyKilledPartWayLeavesNoPartialFileUnderTheFinalName) {
  // Onto another file system, so the copy goes through reads and writes and takes a while.
  const auto other = folder_on_another_file_system();
  if (!other) GTEST_SKIP() << "/dev/shm and the temporary folder are on one file system";
  const fs::path& elsewhere = *other;
  const std::size_t size = 64u << 20;
  const auto source = file("a.mkv", std::string(size, 'a'));
  int judged = 0;
  for (auto policy : {ConflictPolicy::Skip, ConflictPolicy::Override}) {
    SCOPED_TRACE(to_json(policy).dump());
    // The first pass may leave a complete b.mkv or a hidden remainder. Either would be taken for
    // the new copy by the search for a file of partial size.
    for (const auto& e : fs::directory_iterator(elsewhere)) fs::remove(e.path());
    const bool had_old = policy == ConflictPolicy::Override;
    if (had_old) file("shm/b.mkv", "old");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child writes one byte, so the parent's waiting time starts once the child is running. It
    // leaves by _exit, which runs no destructors: otherwise it would tear down the fixture and the
    // test program's state that the parent still needs.
    if (pid == 0) {
      ::close(ready[0]);
      (void)!::write(ready[1], "x", 1);
      (void)rename_one(source, "shm/b.mkv", RenameAction::Copy, policy);
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // Kill as soon as a new file holds part of the copy.
    bool caught = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!caught && std::chrono::steady_clock::now() < until) {
      std::error_code ec;
      // The error code form doesn't throw if the folder can't be opened. An entry may also vanish
      // between the listing and lstat, when the temporary file takes its final name, so a failed
      // lstat is passed over.
      for (const auto& e : fs::directory_iterator(elsewhere, ec)) {
        struct stat st {};
        // More than 3 bytes rules out the old file, whose content is "old", and less than the full
        // 64 MiB rules out a finished copy. What is left is a copy in progress.
        if (::lstat(e.path().c_str(), &st) == 0 && st.st_size > 3 &&
            static_cast<std::size_t>(st.st_size) < size) {
          caught = true;
          break;
        }
      }
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Counted in `judged` only when a partial file was seen. If neither pass sees one, the test is
    // reported as skipped, not as passed.
    if (!caught) continue;  // the copy was done before it could be seen; nothing to judge
    ++judged;
    if (had_old) {
      EXPECT_EQ(read("shm/b.mkv"), "old");
    } else {
      // Under Skip a partial file at the final name would be taken for an existing one on the next
      // run and never completed. Hence the second run, which must copy again and reach the full
      // size.
      EXPECT_FALSE(there("shm/b.mkv"));
      // So the next run makes the copy instead of skipping a broken one.
      EXPECT_EQ(run("a.mkv", "shm/b.mkv", RenameAction::Copy, ConflictPolicy::Skip),
                RenameOutcome::renamed(sandbox_ / "shm/b.mkv"));
      EXPECT_EQ(fs::file_size(sandbox_ / "shm/b.mkv"), size);
    }
    // Whatever the killed copy left behind is hidden from a folder listing.
    for (const auto& e : fs::directory_iterator(elsewhere)) {
      if (e.path().filename() != "b.mkv") {
        EXPECT_EQ(e.path().filename().string()[0], '.');
      }
    }
  }
  // The folder lies outside the sandbox, so it has to be removed by hand, and before the skip
  // below, which returns from the test.
  fs::remove_all(elsewhere);
  if (judged == 0) GTEST_SKIP() << "every copy was done before it could be caught part-way";
}

// Only the source's data is copied: its holes stay holes, wherever they lie.
TEST_F(Rename, ACopyKeepsTheSourcesHoles) {
  constexpr off_t kSize = 16 << 20;
  struct Case {
    const char* name;
    std::vector<off_t> data_at;  // four bytes written at each
  };
  const Case cases[] = {
      {"data, a hole, data, a hole at the end", {0, kSize / 2}},
      {"a hole first, data at the very end", {kSize - 4}},
      {"nothing but a hole", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = sandbox_ / "sparse.mkv";
    fs::remove(source);
    fs::remove(sandbox_ / "copy.mkv");
    {
      base::UniqueFd fd(::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      ASSERT_GE(fd.get(), 0);
      // pwrite at an offset past the end leaves a hole before the data. In the first case four
      // bytes stand at 0 and four at 8 MiB, with nothing between them.
      for (const off_t at : c.data_at) ASSERT_EQ(::pwrite(fd.get(), "data", 4, at), 4);
      // Gives every case the same length. The second already reaches 16 MiB by its own write; the
      // first needs this for the hole at its end, and the third would otherwise be an empty file.
      ASSERT_EQ(::ftruncate(fd.get(), kSize), 0);
    }
    struct stat src {};
    ASSERT_EQ(::stat(source.c_str(), &src), 0);
    // st_blocks counts units of 512 bytes. A hundredth of 16 MiB is 167772 bytes: two data blocks
    // of 4 KiB stay far below it, and a file stored in full is far above. The copy is held to the
    // same limit.
    if (src.st_blocks * 512 > kSize / 100) GTEST_SKIP() << "this file system stores no holes";

    EXPECT_EQ(run("sparse.mkv", "copy.mkv", RenameAction::Copy, ConflictPolicy::Skip),
              RenameOutcome::renamed(sandbox_ / "copy.mkv"));
    struct stat copy {};
    ASSERT_EQ(::stat((sandbox_ / "copy.mkv").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_size, kSize);
    EXPECT_LE(copy.st_blocks * 512, kSize / 100) << copy.st_blocks << " blocks of 512 bytes";
    // EXPECT_TRUE on the comparison, because EXPECT_EQ would print both 16 MiB texts on a
    // mismatch.
    EXPECT_TRUE(read("copy.mkv") == read("sparse.mkv"));
  }
}

// A caller may stop a plan: the item in hand finishes, unless it is a copy, which is dropped
// with its partial file; later items are not tried; each result is handed over as it is done.
TEST_F(Rename, AStoppedPlanEndsAfterTheItemInHandAndDropsAPartialCopy) {
  struct Case {
    RenameAction action;
    int stop_at_call;  // the call of stop_requested that first answers true
    std::string after;
  };
  // Calls: one before each item, then for a copy one before it starts, one per piece and one
  // before it takes its name.
  const Case cases[] = {
      {RenameAction::Move, 2, "a.mkv->A.mkv | A.mkv b.mkv c.mkv"},
      {RenameAction::Move, 4, "a.mkv->A.mkv b.mkv->B.mkv c.mkv->C.mkv | A.mkv B.mkv C.mkv"},
      {RenameAction::Copy, 2, "| a.mkv b.mkv c.mkv"},
      {RenameAction::Copy, 3, "| a.mkv b.mkv c.mkv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(action_name(c.action)) + " stopping at call " +
                 std::to_string(c.stop_at_call));
    for (const auto& e : fs::directory_iterator(sandbox_.root())) fs::remove_all(e.path());
    std::vector<RenamePlanItem> plan;
    for (const char* name : {"a", "b", "c"}) {
      plan.push_back({file(std::string(name) + ".mkv", std::string(4096, name[0])).native(),
                      std::string(1, static_cast<char>(name[0] - 'a' + 'A')) + ".mkv"});
    }
    std::atomic<const char*> partial{nullptr};
    int calls = 0;
    std::string partial_seen;
    RunControl control;
    control.partial_copy = &partial;
    control.stop_requested = [&] {
      ++calls;
      // The pointer is null while no copy is being written. When set, it must name a file that
      // exists under the hidden temporary name made from the target, here ".A.mkv.tmp-" and more.
      // Call 2 must see it already, as that row stops there.
      if (const char* p = partial.load()) {
        partial_seen = fs::exists(p) && fs::path(p).filename().native().starts_with(".A.mkv.tmp-")
                           ? "partial copy announced"
                           : std::string("bad partial copy path ") + p;
      }
      // Once true it stays true, as a real request to stop would. If it turned false again, later
      // items could start.
      return calls >= c.stop_at_call;
    };
    std::vector<RenameResult> handed;
    control.on_result = [&](const RenameResult& r) { handed.push_back(r); };
    const auto results = execute_renames(plan, c.action, ConflictPolicy::Skip, control);

    // Results come first as "source->target", then a bar, then the sorted folder. An item that was
    // dropped has no result, so a text beginning with "|" means nothing was completed.
    std::string seen;
    for (const auto& r : results) {
      seen += fs::path(r.source).filename().native() + "->" +
              fs::path(r.outcome.path).filename().native() + " ";
    }
    seen += "|";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sandbox_.root()))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    for (const auto& n : names) seen += " " + n;
    EXPECT_EQ(seen, c.after);
    // The items handed over one at a time must be the same, and in the same order, as the list
    // returned at the end.
    EXPECT_EQ(handed, results);
    // The temporary file is gone or renamed by now, so a pointer still set would announce a path
    // that no longer belongs to the copy.
    EXPECT_EQ(partial.load(), nullptr);
    if (c.action == RenameAction::Copy) {
      EXPECT_EQ(partial_seen, "partial copy announced");
    }
  }
}

// Small copies wait under their temporary names for one flush of their group before each takes
// its name: a stop before that flush removes every one of them, and while they wait the
// handler's slots hold their paths. Calls of stop_requested as above, then one before the flush.
TEST_F(Rename, AStopBeforeTheGroupIsFlushedGivesNoneOfItsCopiesItsName) {
  if (!on_ext4(sandbox_.root()))
    GTEST_SKIP() << "the sandbox is not on ext4, where copies are grouped";
  // Each copy asks four times: for the item, before starting, for its one piece, and before it
  // would take its name. So calls 1 to 4 belong to a, 5 to 8 to b and 9 to 12 to c; call 13 comes
  // before the flush, and 99 is never reached.
  const std::pair<int, std::string> cases[] = {
      {5, "| a.mkv b.mkv c.mkv"},   // a waiting, b about to start
      {7, "| a.mkv b.mkv c.mkv"},   // b part-way
      {13, "| a.mkv b.mkv c.mkv"},  // all three waiting for the flush
      {99, "a.mkv->A.mkv b.mkv->B.mkv c.mkv->C.mkv | A.mkv B.mkv C.mkv a.mkv b.mkv c.mkv"},
  };
  for (const auto& c : cases) {
    // Named apart: clang 14 lets no lambda capture a structured binding.
    const int stop_at_call = c.first;
    const std::string& after = c.second;
    SCOPED_TRACE("stopping at call " + std::to_string(stop_at_call));
    for (const auto& e : fs::directory_iterator(sandbox_.root())) fs::remove_all(e.path());
    std::vector<RenamePlanItem> plan;
    for (const char* name : {"a", "b", "c"}) {
      plan.push_back({file(std::string(name) + ".mkv", std::string(4096, name[0])).native(),
                      std::string(1, static_cast<char>(name[0] - 'a' + 'A')) + ".mkv"});
    }
    std::atomic<const char*> partial{nullptr};
    std::array<std::atomic<const char*>, 4> group{};
    int calls = 0;
    std::string waiting;
    RunControl control;
    control.partial_copy = &partial;
    control.partial_group = group.data();
    control.partial_group_size = group.size();
    control.stop_requested = [&] {
      // Call 5 is the first one after a is written, so its path must be in the first slot with the
      // file on disk. Every row stops at call 5 or later, so `waiting` is filled in each.
      if (++calls == 5) {
        const char* p = group[0].load();
        waiting = p != nullptr && fs::exists(p) &&
                          fs::path(p).filename().native().starts_with(".A.mkv.tmp-")
                      ? "a waits under its temporary name"
                      : "a's temporary file not announced";
      }
      return calls >= stop_at_call;
    };
    std::vector<RenameResult> handed;
    control.on_result = [&](const RenameResult& r) { handed.push_back(r); };
    const auto results = execute_renames(plan, RenameAction::Copy, ConflictPolicy::Skip, control);

    std::string seen;
    for (const auto& r : results) {
      seen += fs::path(r.source).filename().native() + "->" +
              fs::path(r.outcome.path).filename().native() + " ";
    }
    seen += "|";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sandbox_.root()))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    for (const auto& n : names) seen += " " + n;
    EXPECT_EQ(seen, after);
    EXPECT_EQ(handed, results);
    EXPECT_EQ(waiting, "a waits under its temporary name");
    EXPECT_EQ(partial.load(), nullptr);
    // Each slot must be cleared, whether its copy was removed or took its name; a slot left set
    // would point at a path that is no longer a temporary file of this run.
    for (const auto& slot : group) EXPECT_EQ(slot.load(), nullptr);
    if (stop_at_call == 99) {
      EXPECT_EQ(read("A.mkv"), std::string(4096, 'a'));
      EXPECT_EQ(read("C.mkv"), std::string(4096, 'c'));
    }
  }
}

// A batch of more copies than a group holds goes group after group; the items that need no copy
// (a skip, a refused name) are told of in their turn among them, and every copy stands complete.
TEST_F(Rename, CopiesGoGroupAfterGroupAndEachItemIsToldInItsTurn) {
  if (!on_ext4(sandbox_.root()))
    GTEST_SKIP() << "the sandbox is not on ext4, where copies are grouped";
  std::vector<RenamePlanItem> plan;
  for (int i = 0; i < 11; ++i) {
    // Each file has its own length and letter, from 100 times "a" to 110 times "k". If two waiting
    // copies got each other's names, the content check would show it.
    const std::string name = fmt::format("e{:02}", i);
    plan.push_back({file(name + ".srt", std::string(100 + i, 'a' + i)).native(), "copies/" + name});
  }
  file("copies/e03", "there before");
  // The doubled slash leaves an empty segment, so this item fails on its name. With e03 skipped,
  // nine copies remain, more than the four slots can hold at once.
  plan[7].new_name = "copies//e07";
  std::array<std::atomic<const char*>, 4> group{};
  RunControl control;
  control.partial_group = group.data();
  control.partial_group_size = group.size();
  std::vector<std::string> told;
  // The outcome of e03 needs no flush, while e00 to e02 may still be waiting for theirs. It must
  // nevertheless be told after them, so this list is compared in plan order.
  control.on_result = [&](const RenameResult& r) {
    told.push_back(fs::path(r.source).stem().native() + ":" +
                   (r.outcome.status == RenameOutcome::Status::Renamed           ? "copied"
                    : r.outcome.status == RenameOutcome::Status::SkippedConflict ? "skipped"
                                                                                 : "other"));
  };
  const auto results = execute_renames(plan, RenameAction::Copy, ConflictPolicy::Skip, control);
  EXPECT_EQ(fmt::format("{}", fmt::join(told, " ")),
            "e00:copied e01:copied e02:copied e03:skipped e04:copied e05:copied e06:copied "
            "e07:other e08:copied e09:copied e10:copied");
  ASSERT_EQ(results.size(), plan.size());
  for (int i = 0; i < 11; ++i) {
    if (i == 3 || i == 7) continue;
    EXPECT_EQ(read(fmt::format("copies/e{:02}", i)), std::string(100 + i, 'a' + i)) << i;
  }
  EXPECT_EQ(read("copies/e03"), "there before");
  std::vector<std::string> hidden;
  // A temporary file forgotten at the border between two groups would stay here under a name
  // beginning with a dot.
  for (const auto& e : fs::directory_iterator(sandbox_ / "copies")) {
    if (e.path().filename().native().starts_with(".")) hidden.push_back(e.path().filename());
  }
  EXPECT_TRUE(hidden.empty()) << fmt::format("{}", fmt::join(hidden, " "));
  for (const auto& slot : group) EXPECT_EQ(slot.load(), nullptr);
}

// A file put at a copy's name while the copy waits for its group's flush is met as a copy
// flushed alone would meet it, under each policy; nothing is left under a temporary name.
TEST_F(Rename, ATargetThatAppearsWhileItsCopyWaitsIsSettledAgain) {
  if (!on_ext4(sandbox_.root()))
    GTEST_SKIP() << "the sandbox is not on ext4, where copies are grouped";
  struct Case {
    ConflictPolicy policy;
    std::string a_to;  // a's outcome
    std::string folder;
  };
  const Case cases[] = {
      {ConflictPolicy::Skip, "skipped A.mkv", "A.mkv=new B.mkv=b a.mkv=a b.mkv=b"},
      {ConflictPolicy::AutoNumber, "renamed A (1).mkv",
       "A (1).mkv=a A.mkv=new B.mkv=b a.mkv=a b.mkv=b"},
      {ConflictPolicy::Override, "renamed A.mkv", "A.mkv=a B.mkv=b a.mkv=a b.mkv=b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_json(c.policy).dump());
    for (const auto& e : fs::directory_iterator(sandbox_.root())) fs::remove_all(e.path());
    const std::vector<RenamePlanItem> plan = {{file("a.mkv", "a").native(), "A.mkv"},
                                              {file("b.mkv", "b").native(), "B.mkv"}};
    std::array<std::atomic<const char*>, 4> group{};
    int calls = 0;
    RunControl control;
    control.partial_group = group.data();
    control.partial_group_size = group.size();
    // Before b's item: a is written and waits.
    control.stop_requested = [&] {
      // By call 5 the copy of a has been written but doesn't have its name yet. The name was free
      // when the item was judged, so the file put there now is met only when the copy takes it.
      if (++calls == 5) file("A.mkv", "new");
      return false;
    };
    const auto results = execute_renames(plan, RenameAction::Copy, c.policy, control);
    ASSERT_EQ(results.size(), 2u);
    const auto& a = results[0].outcome;
    // Anything but Renamed is written as "skipped", so a failure would also read that way here;
    // the path after it and the folder's content tell the rest.
    EXPECT_EQ((a.status == RenameOutcome::Status::Renamed ? "renamed " : "skipped ") +
                  fs::path(a.path).filename().native(),
              c.a_to);
    EXPECT_EQ(results[1].outcome, RenameOutcome::renamed(sandbox_ / "B.mkv"));
    EXPECT_EQ(test::folder_text(sandbox_.root()), c.folder);
  }
}

// On a file system that can share data between files, the copy shares the source's.
TEST_F(Rename, ACopyOnAFileSystemWithReflinksSharesTheData) {
  struct Kind {
    const char* name;
    std::vector<std::string> mkfs;
  };
  const Kind kinds[] = {
      {"xfs", {"mkfs.xfs", "-q", "-m", "reflink=1"}},
      {"btrfs", {"mkfs.btrfs", "-q"}},
  };
  std::string skipped;
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    fs::create_directories(sandbox_ / "mnt");
    const auto mnt = sandbox_ / "mnt";
    const auto answer = test::run_on_loop_file_system(
        sandbox_ / "fs.img", mnt, k.mkfs, 512u << 20, [&]() -> std::string {
          std::string data(8 << 20, '\0');
          // Adds the number of the 4096-byte block to the pattern, so neighbouring blocks differ.
          // A block copied to the wrong place would then show as different content.
          for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i * 7 + i / 4096);
          { std::ofstream(mnt / "a.mkv", std::ios::binary) << data; }
          ::sync();
          const auto o =
              rename_one(mnt / "a.mkv", "b.mkv", RenameAction::Copy, ConflictPolicy::Skip);
          std::string seen = to_json(o).dump() + "\n";
          seen += Sandbox::read(mnt / "b.mkv") == data ? "same content\n" : "content differs\n";
          // Every extent of the copy is marked as shared with another file.
          base::UniqueFd fd(::open((mnt / "b.mkv").c_str(), O_RDONLY | O_CLOEXEC));
          constexpr unsigned kMax = 64;
          // The extent array follows directly after the header in one piece of memory, so the
          // buffer has room for both. The vector starts as zeros, which leaves fm_start at the
          // beginning of the file.
          std::vector<char> buffer(sizeof(fiemap) + kMax * sizeof(fiemap_extent));
          auto* map = reinterpret_cast<fiemap*>(buffer.data());
          map->fm_length = FIEMAP_MAX_OFFSET;
          // Has the file written out before it is mapped, so data still waiting in memory has its
          // extents settled.
          map->fm_flags = FIEMAP_FLAG_SYNC;
          map->fm_extent_count = kMax;
          if (::ioctl(fd.get(), FS_IOC_FIEMAP, map) != 0) return seen + "no extent map\n";
          std::uint64_t shared = 0, all = 0;
          // Adds up all mapped bytes and those marked as shared; both must come to 8388608. With
          // more than 64 extents the map would be cut short and the total too small, so the test
          // would fail and not pass by mistake.
          for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            all += map->fm_extents[i].fe_length;
            if (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED)
              shared += map->fm_extents[i].fe_length;
          }
          seen += fmt::format("{} of {} bytes shared\n", shared, all);
          return seen;
        });
    // A missing tool or mount gives a reason instead of an answer. The other file system is still
    // tried, and the reasons are reported at the end.
    if (const auto* no = std::get_if<test::LoopFsUnavailable>(&answer)) {
      skipped += std::string(k.name) + ": " + no->why + "; ";
      continue;
    }
    const auto expected =
        fmt::format(R"({{"status":"renamed","newPath":"{}"}})", (mnt / "b.mkv").string()) +
        "\nsame content\n" + fmt::format("{0} of {0} bytes shared\n", 8 << 20);
    EXPECT_EQ(std::get<std::string>(answer), expected);
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST_F(Rename, PermissionFailuresCarryTheirTexts) {
  file("ro/a.mkv", "A");
  file("ro/b.mkv", "B");
  test::hand_over(sandbox_.root());
  const fs::path ro = sandbox_ / "ro";
  // Root isn't held back by permission bits, so the renames run as the account that was handed the
  // files. As their owner it may set the folder to 0555, which allows looking inside but no
  // making, renaming or removing of entries.
  const std::string answer = test::run_unprivileged([&] {
    ::chmod(ro.c_str(), 0555);
    std::string seen;
    seen +=
        rename_one(ro / "a.mkv", "b.mkv", RenameAction::Symlink, ConflictPolicy::Override).error +
        "\n";
    seen += rename_one(ro / "a.mkv", "sub/c.mkv", RenameAction::Move, ConflictPolicy::Skip).error +
            "\n";
    seen +=
        rename_one(ro / "a.mkv", "c.mkv", RenameAction::Move, ConflictPolicy::Skip).error + "\n";
    return seen;
  });
  EXPECT_EQ(answer,
            // The link is made beside the old file before it replaces it: the folder refuses that.
            "Permission denied (os error 13)\n"
            "couldn't create destination folder: Permission denied (os error 13)\n"
            "Permission denied (os error 13)\n");
  EXPECT_EQ(read("ro/a.mkv"), "A");
  EXPECT_EQ(read("ro/b.mkv"), "B");
}

TEST_F(Rename, MovingOntoAnotherFileSystemFailsWithTheCrossDeviceError) {
  const auto other = folder_on_another_file_system();
  if (!other) GTEST_SKIP() << "/dev/shm and the temporary folder are on one file system";
  const fs::path& elsewhere = *other;
  file("a.mkv", "A");
  // A move isn't turned into a copy and a delete when it would cross devices: it fails and the
  // source stays. A copy reads and writes the bytes, so the same crossing works for it.
  EXPECT_EQ(run("a.mkv", "shm/a.mkv", RenameAction::Move, ConflictPolicy::Skip),
            RenameOutcome::failed("Invalid cross-device link (os error 18)"));
  EXPECT_EQ(read("a.mkv"), "A");
  EXPECT_EQ(run("a.mkv", "shm/copy.mkv", RenameAction::Copy, ConflictPolicy::Skip),
            RenameOutcome::renamed(sandbox_ / "shm/copy.mkv"));
  EXPECT_EQ(read("shm/copy.mkv"), "A");
  fs::remove_all(elsewhere);
}

TEST_F(Rename, NulBytesAreRefusedBeforeAnySystemCall) {
  file("a", "A");
  const std::string nul_text(kNulInPathText);
  // The length 3 is needed, since a string built from the bare literal would end at the NUL. A
  // system call would also stop there and rename to "b", which is what the last check rules out.
  EXPECT_EQ(
      rename_one(sandbox_ / "a", std::string("b\0c", 3), RenameAction::Move, ConflictPolicy::Skip),
      RenameOutcome::failed(nul_text));
  // Cut at the NUL, this source would be "a", a file that exists, so without the refusal the wrong
  // file would be moved.
  EXPECT_EQ(rename_one(sandbox_.root().string() + std::string("/a\0x", 4), "b", RenameAction::Move,
                       ConflictPolicy::Skip),
            RenameOutcome::failed(nul_text));
  EXPECT_EQ(read("a"), "A");
  EXPECT_FALSE(there("b"));
}

TEST_F(Rename, RawBytePathsAreRenamedAndShownAsLossyText) {
  // A lone E9 byte isn't valid UTF-8. The rename must work on the raw bytes, while in JSON the
  // byte becomes U+FFFD, written EF BF BD. That text is for showing; it no longer names the file.
  const auto source = file("caf\xE9.mkv", "A");
  const auto results =
      execute_renames({{source, "Caf\xC3\xA9.mkv"}}, RenameAction::Move, ConflictPolicy::Skip);
  EXPECT_EQ(read("Caf\xC3\xA9.mkv"), "A");
  const Json j = to_json(results);
  EXPECT_EQ(j[0]["source"], sandbox_.root().string() + "/caf\xEF\xBF\xBD.mkv");
}

// The window's answer is written without the tree; it must read as the tree would.
TEST(RenameJson, TheWrittenAnswerIsTheCompactFormOfTheTree) {
  struct Case {
    std::string_view name;
    std::vector<RenameResult> results;
  };
  // Since the answer is written by code of its own, the cases aim at where two writers could
  // differ: an empty list, each outcome's fields, quotes, control characters and NUL, and invalid
  // bytes, with a character cut off after three of its four bytes as the last.
  const Case cases[] = {
      {"no items", {}},
      {"one of each outcome",
       {{"/a/x.mkv", RenameOutcome::renamed("/a/Season 1/y.mkv")},
        {"/a/y.mkv", RenameOutcome::unchanged()},
        {"/a/z.mkv", RenameOutcome::skipped_conflict("/a/w.mkv")},
        {"/a/v.mkv", RenameOutcome::failed("\"a/\" is not a valid target: empty")}}},
      {"texts to escape",
       {{"/a/\"q\"\\b.mkv", RenameOutcome::renamed("/a/tab\there\n.mkv")},
        {std::string("/a/nul\0.mkv", 11), RenameOutcome::failed(std::string(kNulInPathText))}}},
      {"raw bytes shown as lossy text",
       {{"/a/caf\xE9.mkv", RenameOutcome::renamed("/a/Caf\xC3\xA9.mkv")},
        {"/a/\xFF", RenameOutcome::skipped_conflict("/a/\xF0\x9F\x98")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compact_json(c.results), json::to_compact(to_json(c.results)));
  }
}

TEST(RenameJson, RecordsAndEnumerationsCrossTheBridgeInTheirShape) {
  const std::vector<RenameResult> results = {
      {"/a/x.mkv", RenameOutcome::renamed("/a/y.mkv")},
      {"/a/y.mkv", RenameOutcome::unchanged()},
      {"/a/z.mkv", RenameOutcome::skipped_conflict("/a/w.mkv")},
      {"/a/v.mkv", RenameOutcome::failed("oops")},
  };
  // Each status brings its own field: newPath, existingPath or error, and none for unchanged. The
  // comparison is on text, so a change in the order of the keys fails here too.
  EXPECT_EQ(
      json::to_compact(to_json(results)),
      R"([{"source":"/a/x.mkv","outcome":{"status":"renamed","newPath":"/a/y.mkv"}},)"
      R"({"source":"/a/y.mkv","outcome":{"status":"unchanged"}},)"
      R"({"source":"/a/z.mkv","outcome":{"status":"skippedConflict","existingPath":"/a/w.mkv"}},)"
      R"({"source":"/a/v.mkv","outcome":{"status":"failed","error":"oops"}}])");
  EXPECT_EQ(compact_json(results), json::to_compact(to_json(results)));

  // Keys may come in any order and unknown ones are passed over, but a missing field is an error
  // that names it, and a number isn't taken for a text.
  EXPECT_VALUE(parse_rename_plan_item(Json::parse(R"({"newName":"b","source":"/a","extra":1})")),
               (RenamePlanItem{"/a", "b"}));
  EXPECT_ERR_TEXT(parse_rename_plan_item(Json::parse(R"({"source":"/a"})")),
                  "missing field `newName`");
  EXPECT_FALSE(parse_rename_plan_item(Json::parse(R"({"source":1,"newName":"b"})")));

  // What is written must read back as the same value for every action and policy.
  for (auto a : kActions) EXPECT_VALUE(parse_rename_action(to_json(a)), a);
  for (auto p : kPolicies) EXPECT_VALUE(parse_conflict_policy(to_json(p)), p);
  EXPECT_EQ(to_json(ConflictPolicy::AutoNumber), "autoNumber");
  // Matching is exact: a capital letter, a hyphen, or a JSON number or null in place of a string
  // is refused. The inner quotes make the first three JSON strings. Each text is wrong for both
  // parsers, so one list serves the two.
  for (const char* bad : {R"("Move")", R"("test")", R"("auto-number")", "1", "null"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_rename_action(Json::parse(bad)));
    EXPECT_FALSE(parse_conflict_policy(Json::parse(bad)));
  }
}

}  // namespace
}  // namespace ot::core
