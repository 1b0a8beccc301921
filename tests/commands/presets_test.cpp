// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/presets.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/presets.h"
#include "support/expected.h"
#include "support/fake_app.h"
#include "support/sandbox.h"

namespace ot::commands {
namespace {

namespace fs = std::filesystem;

// Exercises saving, deleting and listing presets against a real presets.json in a sandboxed
// folder, checking both the answers and the bytes, modes and files left on disk. Tests go through
// save_preset, delete_preset and list_presets on one app handle whose configuration directory is
// dir(), then read the file directly. A test starts without that folder: either a successful save
// makes it, or write_file does so to plant hand-made content. Parsing is also checked directly,
// because a listing alone can't tell an unreadable file from an empty one.
class PresetsTest : public test::SandboxedTest {
 protected:
  fs::path dir() const { return sandbox_ / "config" / "did.ezeruzureraza.roz"; }
  fs::path file() const { return dir() / "presets.json"; }
  void write_file(std::string_view content) const {
    fs::create_directories(dir());
    (void)sandbox_.write(file().lexically_relative(sandbox_.root()), content);
  }
  std::string read_file() const { return test::Sandbox::read(file()); }

  // dir() needs only sandbox_, which the base class has built before this member is initialised.
  test::FakeAppHandle app_{dir()};
};

TEST_F(PresetsTest, FileFormatByteForByte) {
  // The outer blanks and the tab are trimmed before storing. Slot 3 is saved before slot 1, yet
  // the file lists 1 first, so slots are ordered by key and not by time of saving.
  ASSERT_OK(save_preset(app_, "3", "  {n} - {s00e00} - {t}\t"));
  ASSERT_OK(save_preset(app_, "1", "{n} \"{y}\" \\ é"));
  EXPECT_EQ(read_file(),
            "{\n"
            "  \"slots\": {\n"
            "    \"1\": \"{n} \\\"{y}\\\" \\\\ é\",\n"
            "    \"3\": \"{n} - {s00e00} - {t}\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(list_presets(app_),
            core::Json::parse(R"({"1": "{n} \"{y}\" \\ é", "3": "{n} - {s00e00} - {t}"})"));

  ASSERT_OK(delete_preset(app_, "1"));
  ASSERT_OK(delete_preset(app_, "3"));
  // Deleting the last slot leaves a file with an empty object, not a missing file.
  EXPECT_EQ(read_file(), "{\n  \"slots\": {}\n}");
}

TEST_F(PresetsTest, SaveReplacesTheSlotAndDeleteOfAnEmptySlotStillWrites) {
  ASSERT_OK(save_preset(app_, "2", "first"));
  ASSERT_OK(save_preset(app_, "2", "second"));
  EXPECT_EQ(list_presets(app_), core::Json::parse(R"({"2": "second"})"));

  // Only the file goes; its folder stays. Deleting slot 7 then has nothing to remove, but still
  // succeeds with null and writes the empty form.
  fs::remove(file());
  EXPECT_VALUE(delete_preset(app_, "7"), core::Json(nullptr));
  EXPECT_EQ(read_file(), "{\n  \"slots\": {}\n}");
}

TEST_F(PresetsTest, ChecksComeBeforeAnyFileOrFolder) {
  struct Case {
    std::string_view name;
    std::string slot, expression;
    std::string_view error;
  };
  // Where slot and scheme are both bad, the slot's error wins. The ideographic space U+3000 counts
  // as blank, so a scheme of nothing else is empty.
  const Case cases[] = {
      {"slot 0", "0", "{n}", app::presets::kBadSlotText},
      {"slot 10", "10", "{n}", app::presets::kBadSlotText},
      {"slot 01", "01", "{n}", app::presets::kBadSlotText},
      {"blank before the digit", " 1", "{n}", app::presets::kBadSlotText},
      {"empty slot", "", "{n}", app::presets::kBadSlotText},
      {"a letter", "a", "{n}", app::presets::kBadSlotText},
      {"a full-width digit", "\xEF\xBC\x91", "{n}", app::presets::kBadSlotText},
      {"slot checked before the scheme", "0", "", app::presets::kBadSlotText},
      {"blank scheme", "5", " \t\u3000", app::presets::kEmptySchemeText},
      {"empty scheme", "5", "", app::presets::kEmptySchemeText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_ERR_TEXT(save_preset(app_, c.slot, c.expression), std::string(c.error));
    // Deleting takes no scheme, so only the slot cases apply to it.
    if (c.error == app::presets::kBadSlotText) {
      EXPECT_ERR_TEXT(delete_preset(app_, c.slot), std::string(c.error));
    }
    // Checked inside the loop, so a folder made too early is reported under the case that made it.
    EXPECT_FALSE(fs::exists(sandbox_ / "config")) << "no folder may be created";
  }
}

TEST_F(PresetsTest, ReadingRules) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<std::map<std::string, std::string>> slots;  // nullopt: unreadable
  };
  using Slots = std::map<std::string, std::string>;
  // Repeats differ by level: a repeated slot keeps its later value, while a repeated "slots"
  // member makes the file unreadable. One value that isn't a string spoils the whole file, not
  // just its slot.
  const Case cases[] = {
      {"two slots", R"({"slots": {"1": "a", "9": "b"}})", Slots{{"1", "a"}, {"9", "b"}}},
      {"no slots member", R"({"other": 1})", Slots{}},
      {"names that are not slots are answered too", R"({"slots": {"12": "x", "": "y"}})",
       Slots{{"12", "x"}, {"", "y"}}},
      {"a slot twice keeps the later", R"({"slots": {"1": "old", "1": "new"}})",
       Slots{{"1", "new"}}},
      {"extra members ignored", R"({"version": 2, "slots": {"4": "d"}, "version": 3})",
       Slots{{"4", "d"}}},
      {"slots twice", R"({"slots": {"1": "a"}, "slots": {"2": "b"}})", std::nullopt},
      {"a number as a scheme", R"({"slots": {"1": 5}})", std::nullopt},
      {"null as a scheme", R"({"slots": {"1": null}})", std::nullopt},
      {"slots null", R"({"slots": null})", std::nullopt},
      {"slots an array", R"({"slots": ["a"]})", std::nullopt},
      {"not an object", R"("slots")", std::nullopt},
      {"trailing text", R"({"slots": {}} ,)", std::nullopt},
      {"invalid UTF-8", "{\"slots\": {\"1\": \"\xC3\"}}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = app::presets::parse_file_text(c.text);
    // Stops the test on a mismatch, so *c.slots below is read only when it holds a value.
    ASSERT_EQ(parsed.has_value(), c.slots.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->slots, *c.slots);
    }
    write_file(c.text);
    core::Json expected = core::Json::object();
    // An unreadable file is expected to list as an empty object, just like one without slots.
    for (const auto& [k, v] : c.slots.value_or(Slots{})) expected[k] = v;
    EXPECT_EQ(list_presets(app_), expected);
  }
}

TEST_F(PresetsTest, UnreadableFileIsKeptAsideAndOrdinaryPermissions) {
  // Slot 2 holds a number, so the valid slot 1 is lost to the listing too: after the save only
  // slot 3 is there.
  write_file(R"({"slots": {"1": "{n}", "2": 2}})");
  fs::permissions(file(), fs::perms(0644));
  // Under mask 022 a file created with 0666 ends as 0644, so the last check doesn't depend on the
  // machine's own mask.
  const mode_t old_mask = ::umask(022);
  ASSERT_OK(save_preset(app_, "3", "{t}"));
  ::umask(old_mask);
  EXPECT_EQ(list_presets(app_), core::Json::parse(R"({"3": "{t}"})"));
  int aside = 0;
  for (const auto& e : fs::directory_iterator(dir())) {
    // rfind with position 0 matches only at the start of the name; whatever follows the prefix is
    // left open.
    if (e.path().filename().string().rfind("presets.json.unreadable-", 0) == 0) {
      ++aside;
      EXPECT_EQ(test::Sandbox::read(e.path()), R"({"slots": {"1": "{n}", "2": 2}})");
      struct stat kept {};
      ASSERT_EQ(::stat(e.path().c_str(), &kept), 0);
      // The mask 07777 drops the file type bits from st_mode. The file was 0644 before the save,
      // so 0600 shows that setting it aside narrowed its mode.
      EXPECT_EQ(kept.st_mode & 07777, 0600u) << "what a hand edit got wrong is the owner's alone";
    }
  }
  EXPECT_EQ(aside, 1);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(PresetsTest, PathFailures) {
  test::FakeAppHandle unresolved{dir()};
  unresolved.fail_config_dir(
      "couldn't resolve the app config directory: no home directory could be found");
  const std::string text =
      "couldn't resolve the app config directory: no home directory could be found";
  EXPECT_ERR_TEXT(save_preset(unresolved, "1", "{n}"), text);
  EXPECT_ERR_TEXT(delete_preset(unresolved, "1"), text);
  // Listing has no error to give here: it answers an empty object where saving and deleting report
  // the failure.
  EXPECT_EQ(list_presets(unresolved), core::Json::object());

  (void)sandbox_.write("blocker", "");
  // "blocker" is a regular file, so no folder can be made beneath it, and the system answers
  // ENOTDIR, which is 20 on Linux.
  test::FakeAppHandle blocked{sandbox_ / "blocker" / "sub"};
  EXPECT_ERR_TEXT(save_preset(blocked, "1", "{n}"), "couldn't create " +
                                                        (sandbox_ / "blocker" / "sub").string() +
                                                        ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace ot::commands
