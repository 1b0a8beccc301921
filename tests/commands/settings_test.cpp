// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/settings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/host.h"
#include "core/config_dir.h"
#include "support/expected.h"
#include "support/fake_app.h"
#include "support/processes.h"
#include "support/sandbox.h"

namespace ot::commands {
namespace {

namespace fs = std::filesystem;
using test::FakeAppHandle;

// Exercises the settings store and its commands against real files in a sandbox: the bytes
// written, reading and trimming rules, permissions, error texts and concurrent saves. Most tests
// use SettingsTest, whose handle points into the sandbox: they plant raw text or settings, call a
// setter or getter, then check the file or what loads from it. ConfigDirRule and CliLookups steer
// the folder through environment variables instead. This constant is the file as saved with
// nothing set; it is compared byte for byte, so member order, indentation and the absent final
// newline all count.
constexpr std::string_view kDefaultFile =
    "{\n"
    "  \"tmdb_token\": null,\n"
    "  \"omdb_api_key\": null,\n"
    "  \"tv_metadata_source\": \"tmdb\",\n"
    "  \"movie_metadata_source\": \"tmdb\",\n"
    "  \"opensubtitles_api_key\": null,\n"
    "  \"opensubtitles_username\": null,\n"
    "  \"opensubtitles_password\": null,\n"
    "  \"last_naming_scheme\": null,\n"
    "  \"last_movie_naming_scheme\": null,\n"
    "  \"theme\": null\n"
    "}";

// Follows symbolic links, so a link gives the mode of its target. The mask drops the file type
// bits and keeps the permission bits. If stat fails, the expectation is recorded and the zeroed
// struct makes the answer 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Answers bare names, without descending into subfolders. Directory iteration has no fixed order,
// so the names are sorted to let tests compare whole lists or index into them.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

class SettingsTest : public test::SandboxedTest {
 protected:
  fs::path dir() const { return sandbox_ / "config" / "did.ezeruzureraza.roz"; }
  fs::path file() const { return dir() / "settings.json"; }
  // Plants raw text without going through the settings code, which lets a test store content that
  // no setter would write. The sandbox takes a path relative to its root, hence the conversion.
  void write_file(std::string_view content) const {
    fs::create_directories(dir());
    (void)sandbox_.write(file().lexically_relative(sandbox_.root()), content);
  }
  std::string read_file() const { return test::Sandbox::read(file()); }

  // Initialised through dir(), which reads sandbox_; that works because the base class is
  // constructed before this member. The handle only names the folder, which does not exist yet
  // when a test begins.
  FakeAppHandle app_{dir()};
};

TEST_F(SettingsTest, EverySaveWritesAllTenMembersInOrderByteForByte) {
  ASSERT_OK(save_theme(app_, "ocean"));
  std::string expected(kDefaultFile);
  // 13 is the length of the text being replaced: 7 for the quoted name, 2 for the colon and space,
  // 4 for null. The other nine members must keep their defaults.
  expected.replace(expected.find("\"theme\": null"), 13, "\"theme\": \"ocean\"");
  EXPECT_EQ(read_file(), expected);

  app::settings::StoredSettings all;
  all.tmdb_token = "tok";
  all.omdb_api_key = "om";
  all.tv_metadata_source = app::TvMetadataSource::Tvmaze;
  all.movie_metadata_source = app::MovieMetadataSource::Omdb;
  all.opensubtitles_api_key = "os";
  all.opensubtitles_username = "user";
  // The value is p"w\d, so both characters that JSON must escape with a backslash occur in it.
  all.opensubtitles_password = "p\"w\\d";
  all.last_naming_scheme = "{n} - {s00e00}\t\x01/é";
  all.last_movie_naming_scheme = "{n} ({y})";
  all.theme = "black";
  ASSERT_OK(app::settings::save(app_, all));
  EXPECT_EQ(read_file(),
            "{\n"
            "  \"tmdb_token\": \"tok\",\n"
            "  \"omdb_api_key\": \"om\",\n"
            "  \"tv_metadata_source\": \"tvmaze\",\n"
            "  \"movie_metadata_source\": \"omdb\",\n"
            "  \"opensubtitles_api_key\": \"os\",\n"
            "  \"opensubtitles_username\": \"user\",\n"
            "  \"opensubtitles_password\": \"p\\\"w\\\\d\",\n"
            "  \"last_naming_scheme\": \"{n} - {s00e00}\\t\\u0001/é\",\n"
            "  \"last_movie_naming_scheme\": \"{n} ({y})\",\n"
            "  \"theme\": \"black\"\n"
            "}");
  // Reading the file back must undo the escaping and give an equal struct, so the writer and the
  // parser are checked against each other.
  EXPECT_EQ(app::settings::load(app_), all);
}

TEST_F(SettingsTest, FileIsOwnerOnlyFromCreationAndAWiderFileIsNarrowed) {
  // Whatever the umask: none widens it, and a narrow one must not leave the owner locked out.
  for (const mode_t mask : {0000, 0022, 0277}) {
    // A file requested with 0600 under the mask 0277 would come out as 0400, because the mask
    // strips the owner's write bit. Expecting 0600 in each round therefore shows that the result
    // does not depend on the umask.
    SCOPED_TRACE(mask);
    fs::create_directories(dir());  // made under the test's own umask
    // Each round has to create the file anew, or the mode left by the round before would be
    // tested. In the first round there is nothing to remove, which is not an error.
    fs::remove(file());
    const mode_t old_mask = ::umask(mask);
    const auto saved = save_tmdb_token(app_, "secret");
    ::umask(old_mask);
    // Checked only once the old umask is back: a failing ASSERT leaves the test at once, and the
    // umask belongs to the whole process, later tests included.
    ASSERT_OK(saved);
    EXPECT_EQ(mode_of(file()), 0600u);
  }

  fs::permissions(file(), fs::perms(0666));
  // A second name for the same inode. When the save puts a new file in place, this name still
  // leads to the old one, so the mode of the old content can be checked as well.
  fs::create_hard_link(file(), sandbox_ / "other-link");
  ASSERT_OK(save_theme(app_, "white"));
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(sandbox_ / "other-link"), 0600u) << "the old content stays private too";
  // Nothing but the file itself and the folder's lock is left in the folder: no temporary file.
  EXPECT_EQ(entries(dir()), (std::vector<fs::path>{"config.lock", "settings.json"}));
}

TEST_F(SettingsTest, ALinkedFileStaysLinkedAndBecomesPrivate) {
  // A dotfile manager's link: the file it leads to is replaced, the link stays.
  (void)sandbox_.write("dotfiles/settings.json", kDefaultFile);
  // Starts out readable by everyone, so the 0600 found later must come from the save.
  fs::permissions(sandbox_ / "dotfiles/settings.json", fs::perms(0644));
  fs::create_directories(dir());
  fs::create_symlink(sandbox_ / "dotfiles/settings.json", file());
  ASSERT_OK(save_theme(app_, "ocean"));
  // is_symlink looks at the link itself, whereas mode_of and get_theme follow it. Together the
  // three checks show that the link survived and that the new content and mode arrived at its
  // target.
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(mode_of(sandbox_ / "dotfiles/settings.json"), 0600u);
  EXPECT_EQ(get_theme(app_), "ocean");
}

// Each text is tried twice, once through the parser alone and once as a file on disk. The parser
// tells an unreadable text (nullopt) from an empty object, while load answers the defaults for
// both.
TEST_F(SettingsTest, ReadingRules) {
  app::settings::StoredSettings token_only;
  token_only.tmdb_token = "  spaced  ";
  app::settings::StoredSettings sources;
  sources.tv_metadata_source = app::TvMetadataSource::Omdb;
  sources.movie_metadata_source = app::MovieMetadataSource::Omdb;
  sources.theme = "ocean";
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<app::settings::StoredSettings> expected;  // nullopt: unreadable
  };
  // The rules differ by member. Null is fine for a text member but makes a source unreadable; a
  // repeated name is ignored when unknown but refused when known; and tvmaze is a valid source for
  // TV only. Blanks around a value survive parsing.
  const Case cases[] = {
      {"empty object", "{}", app::settings::StoredSettings{}},
      {"token kept with its blanks", R"({"tmdb_token": "  spaced  "})", token_only},
      {"members in any order, trailing white space",
       "{\"theme\":\"ocean\",\"movie_metadata_source\":\"omdb\",\"tv_metadata_source\":\"omdb\"} "
       "\t\r\n",
       sources},
      {"nulls are absent", R"({"tmdb_token": null, "theme": null})",
       app::settings::StoredSettings{}},
      {"unknown member ignored", R"({"tmdb_token": "  spaced  ", "extra": [1, {"x": 2}]})",
       token_only},
      {"unknown member twice ignored", R"({"extra": 1, "extra": 2, "tmdb_token": "  spaced  "})",
       token_only},
      {"known member twice", R"({"tmdb_token": "a", "tmdb_token": "b"})", std::nullopt},
      {"source with capitals", R"({"tv_metadata_source": "TVmaze"})", std::nullopt},
      {"source null", R"({"tv_metadata_source": null})", std::nullopt},
      {"source number", R"({"movie_metadata_source": 1})", std::nullopt},
      {"movie source tvmaze", R"({"movie_metadata_source": "tvmaze"})", std::nullopt},
      {"theme a number", R"({"theme": 3})", std::nullopt},
      {"credential an array", R"({"omdb_api_key": ["k"]})", std::nullopt},
      {"trailing text", R"({"theme": "ocean"} x)", std::nullopt},
      {"two objects", R"({} {})", std::nullopt},
      {"an array", R"([])", std::nullopt},
      {"empty file", "", std::nullopt},
      {"truncated", R"({"theme": "oce)", std::nullopt},
      {"invalid UTF-8 in a string", "{\"theme\": \"\xff\"}", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
      {"comment", "{} // note", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::settings::parse_file_text(c.text), c.expected);
    write_file(c.text);
    // One bad member discards the whole file rather than just that member, so the expected value
    // falls back to a fully default struct.
    EXPECT_EQ(app::settings::load(app_), c.expected.value_or(app::settings::StoredSettings{}));
  }
}

// The repeated tmdb_token spoils the file, so even the valid theme and password beside it are not
// used: the theme reads as null, the sources as tmdb, and the password as not stored.
TEST_F(SettingsTest, UnreadableFileGivesDefaultsToEveryGetter) {
  write_file(
      R"({"tmdb_token": "a", "tmdb_token": "b", "theme": "ocean", "opensubtitles_password": "p"})");
  EXPECT_EQ(get_theme(app_), nullptr);
  EXPECT_EQ(get_tmdb_token(app_), nullptr);
  EXPECT_EQ(get_tv_metadata_source(app_), "tmdb");
  EXPECT_EQ(get_movie_metadata_source(app_), "tmdb");
  EXPECT_EQ(has_opensubtitles_password(app_), false);
}

TEST_F(SettingsTest, TrimmingAndClearingRulesOfTheSetters) {
  using Setter = Answer (*)(const Host&, const std::string&);
  struct Case {
    std::string_view name;
    Setter setter;
    std::string input;
    // A pointer to member names the one field a setter may change, which lets a single loop check
    // setters for different fields.
    std::optional<std::string> app::settings::StoredSettings::*member;
    std::optional<std::string> stored;
  };
  using app::settings::StoredSettings;
  // Credentials and the theme are stored trimmed, Unicode blanks included, but inner blanks stay:
  // "tok en" keeps its space. Naming schemes are stored with their outer blanks. In both groups a
  // text that is empty or made of blanks clears the member.
  const Case cases[] = {
      {"theme trimmed", save_theme, "  ocean \t", &StoredSettings::theme, "ocean"},
      {"theme blanks clear", save_theme, " \t\n", &StoredSettings::theme, std::nullopt},
      {"theme any text", save_theme, "not-a-theme", &StoredSettings::theme, "not-a-theme"},
      {"token unicode blanks trimmed", save_tmdb_token, "\u00A0tok en\u3000",
       &StoredSettings::tmdb_token, "tok en"},
      {"token empty clears", save_tmdb_token, "", &StoredSettings::tmdb_token, std::nullopt},
      {"omdb trimmed", save_omdb_api_key, " k ", &StoredSettings::omdb_api_key, "k"},
      {"opensubtitles key trimmed", save_opensubtitles_api_key, "\nk\n",
       &StoredSettings::opensubtitles_api_key, "k"},
      {"scheme kept as typed", save_last_naming_scheme, "  {n} - {s00e00}  ",
       &StoredSettings::last_naming_scheme, "  {n} - {s00e00}  "},
      {"scheme blanks clear", save_last_naming_scheme, "   ", &StoredSettings::last_naming_scheme,
       std::nullopt},
      {"movie scheme kept as typed", save_last_movie_naming_scheme, " {n} ",
       &StoredSettings::last_movie_naming_scheme, " {n} "},
      {"movie scheme empty clears", save_last_movie_naming_scheme, "",
       &StoredSettings::last_movie_naming_scheme, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every text member holds something, so the test also sees that nothing else changes.
    StoredSettings before;
    for (auto m : {&StoredSettings::tmdb_token, &StoredSettings::omdb_api_key,
                   &StoredSettings::opensubtitles_api_key, &StoredSettings::opensubtitles_username,
                   &StoredSettings::opensubtitles_password, &StoredSettings::last_naming_scheme,
                   &StoredSettings::last_movie_naming_scheme, &StoredSettings::theme}) {
      before.*m = "previous";
    }
    ASSERT_OK(app::settings::save(app_, before));
    EXPECT_VALUE(c.setter(app_, c.input), core::Json(nullptr));
    // The expectation is the earlier state with one field replaced. Comparing whole structs
    // catches a setter that touches a neighbouring member, which a check of its own field would
    // miss.
    auto expected = before;
    expected.*c.member = c.stored;
    EXPECT_EQ(app::settings::load(app_), expected);
  }
}

// Empty and blank are not the same here. Only two empty texts clear the login; otherwise each text
// is trimmed, and one that ends up empty leaves its stored value alone. So a user of two blanks
// with an empty password changes nothing, although both are empty after trimming.
TEST_F(SettingsTest, OpenSubtitlesLoginRule) {
  struct Case {
    std::string_view name;
    std::string username, password;
    std::optional<std::string> stored_username, stored_password;
  };
  const Case cases[] = {
      {"both empty clear both", "", "", std::nullopt, std::nullopt},
      {"empty password changes only the user", " new ", "", "new", "old-pass"},
      {"empty user changes only the password", "", "  pw  ", "old-user", "pw"},
      {"blank user and empty password change nothing", "  ", "", "old-user", "old-pass"},
      {"both given, both trimmed", "u\t", "\tp", "u", "p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app::settings::StoredSettings before;
    before.opensubtitles_username = "old-user";
    before.opensubtitles_password = "old-pass";
    ASSERT_OK(app::settings::save(app_, before));
    EXPECT_VALUE(save_opensubtitles_login(app_, c.username, c.password), core::Json(nullptr));
    const auto after = app::settings::load(app_);
    EXPECT_EQ(after.opensubtitles_username, c.stored_username);
    EXPECT_EQ(after.opensubtitles_password, c.stored_password);
  }
  // Even a change of nothing writes the file (all ten members).
  fs::remove(file());
  // With the file gone, the save starts from defaults and changes nothing, yet the complete
  // default file must appear.
  ASSERT_OK(save_opensubtitles_login(app_, "  ", ""));
  EXPECT_EQ(read_file(), kDefaultFile);
}

// Before any save both getters answer tmdb. The two saves then go to different members, so reading
// both back also shows that the second one kept the first.
TEST_F(SettingsTest, SourceSettersAndGetters) {
  EXPECT_EQ(get_tv_metadata_source(app_), "tmdb");
  EXPECT_EQ(get_movie_metadata_source(app_), "tmdb");
  ASSERT_OK(save_tv_metadata_source(app_, app::TvMetadataSource::Tvmaze));
  ASSERT_OK(save_movie_metadata_source(app_, app::MovieMetadataSource::Omdb));
  EXPECT_EQ(get_tv_metadata_source(app_), "tvmaze");
  EXPECT_EQ(get_movie_metadata_source(app_), "omdb");
  ASSERT_OK(save_tv_metadata_source(app_, app::TvMetadataSource::Omdb));
  EXPECT_EQ(get_tv_metadata_source(app_), "omdb");
}

// Matching is case-sensitive, and the lists differ: tvmaze is refused for movies with a text
// naming just tmdb and omdb. A value of the wrong JSON type gets its own message, which names the
// type found.
TEST_F(SettingsTest, SourceDecodingIsExact) {
  EXPECT_VALUE(app::parse_tv_metadata_source("tvmaze"), app::TvMetadataSource::Tvmaze);
  EXPECT_VALUE(app::parse_movie_metadata_source("omdb"), app::MovieMetadataSource::Omdb);
  EXPECT_ERR_TEXT(app::parse_tv_metadata_source("TVmaze"),
                  "expected one of \"tmdb\", \"tvmaze\", \"omdb\"");
  EXPECT_ERR_TEXT(app::parse_movie_metadata_source("tvmaze"), "expected one of \"tmdb\", \"omdb\"");
  EXPECT_ERR_TEXT(app::parse_movie_metadata_source(1), "expected a string, found an integer");
}

TEST_F(SettingsTest, GettersAnswerThePlaceholderNeverTheCredential) {
  write_file(R"({"tmdb_token": "tmdb-secret", "omdb_api_key": "omdb-secret",
                 "opensubtitles_api_key": "os-secret", "opensubtitles_username": "os-user",
                 "opensubtitles_password": "os-pass", "theme": "  ", "last_naming_scheme": " {n} "})");
  const core::Json placeholder = std::string(app::settings::kStoredCredentialPlaceholder);
  // The comparisons below would still hold with an empty placeholder, but a stored credential
  // would then be answered as an empty text, so this is pinned separately.
  EXPECT_FALSE(app::settings::kStoredCredentialPlaceholder.empty());
  EXPECT_EQ(get_tmdb_token(app_), placeholder);
  EXPECT_EQ(get_omdb_api_key(app_), placeholder);
  EXPECT_EQ(get_opensubtitles_api_key(app_), placeholder);
  EXPECT_EQ(get_opensubtitles_username(app_), placeholder);
  // The password has no getter returning a placeholder here; the answer is only whether one is
  // stored.
  EXPECT_EQ(has_opensubtitles_password(app_), true);
  EXPECT_EQ(get_theme(app_), nullptr) << "a blank stored value reads as none";
  // Unlike the credentials, a naming scheme is answered as it is, outer blanks included.
  EXPECT_EQ(get_last_naming_scheme(app_), " {n} ");
  EXPECT_EQ(get_last_movie_naming_scheme(app_), nullptr);

  // The accessors hand the credential to the clients exactly as stored.
  EXPECT_EQ(app::settings::tmdb_token(app_), "tmdb-secret");
  EXPECT_EQ(app::settings::opensubtitles_password(app_), "os-pass");

  // Blank and empty credentials count as not stored, both for the getters and for the accessor
  // that hands out the real token.
  write_file(R"({"tmdb_token": " \t", "opensubtitles_password": ""})");
  EXPECT_EQ(get_tmdb_token(app_), nullptr);
  EXPECT_EQ(app::settings::tmdb_token(app_), std::nullopt);
  EXPECT_EQ(has_opensubtitles_password(app_), false);
}

TEST_F(SettingsTest, GetterCreatesTheDirectory) {
  // The fixture creates no folder, so the one found after the getter call must come from that
  // call.
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_EQ(get_theme(app_), nullptr);
  EXPECT_TRUE(fs::is_directory(dir()));
  EXPECT_FALSE(fs::exists(file())) << "reads create the folder, not the file";
}

TEST_F(SettingsTest, UnreadableFileIsKeptAsideBeforeItIsReplaced) {
  // The comma before the closing brace makes this invalid JSON. A save that simply replaced the
  // file would lose the token, which is why the exact text is looked for in the kept copy.
  const std::string typo = R"({"tmdb_token": "precious", "theme": "ocean",})";
  write_file(typo);
  fs::permissions(file(), fs::perms(0644));
  ASSERT_OK(save_theme(app_, "white"));
  const auto names = entries(dir());
  // An ASSERT rather than an EXPECT, because the lines below index the list up to element 2.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "config.lock");
  EXPECT_EQ(names[1], "settings.json");
  // rfind with position 0 works as a starts-with test; what follows the prefix is left open.
  // Sorting puts this name last, since settings.json is a prefix of it.
  EXPECT_EQ(names[2].string().rfind("settings.json.unreadable-", 0), 0u) << names[2];
  EXPECT_EQ(test::Sandbox::read(dir() / names[2]), typo);
  EXPECT_EQ(mode_of(dir() / names[2]), 0600u) << "the kept copy holds the credential too";
  EXPECT_EQ(get_theme(app_), "white");

  // A readable file is simply replaced.
  ASSERT_OK(save_theme(app_, "black"));
  // Still the lock, the settings and the one copy from before: a second save over a readable file
  // adds no further copy.
  EXPECT_EQ(entries(dir()).size(), 3u);
}

TEST_F(SettingsTest, SomethingNotAFileAtThePathIsKeptAsideToo) {
  // Makes settings.json itself a folder with something in it. A file cannot be renamed over a
  // folder, so the save has to move it out of the way first.
  fs::create_directories(file() / "inside");
  EXPECT_EQ(get_theme(app_), nullptr);
  ASSERT_OK(save_theme(app_, "ocean"));
  EXPECT_EQ(get_theme(app_), "ocean");
  // The lock, the new settings file and the folder that was moved aside.
  EXPECT_EQ(entries(dir()).size(), 3u);
}

TEST_F(SettingsTest, FailureTexts) {
  // The folder cannot be resolved.
  FakeAppHandle unresolved{dir()};
  unresolved.fail_config_dir(
      "couldn't resolve the app config directory: no home directory could be found");
  EXPECT_ERR_TEXT(save_theme(unresolved, "x"),
                  "couldn't resolve the app config directory: no home directory could be found");
  // A getter has no error to give: where the setter reports the failure, it answers the default,
  // null here and tmdb for a source further down.
  EXPECT_EQ(get_theme(unresolved), nullptr);

  // The folder cannot be created: a file stands where a parent folder should be.
  (void)sandbox_.write("blocker", "");
  // The parent is a regular file, so creating the folder fails with ENOTDIR, the error 20 in the
  // expected text.
  FakeAppHandle blocked{sandbox_ / "blocker" / "did.ezeruzureraza.roz"};
  EXPECT_ERR_TEXT(save_tmdb_token(blocked, "secret-token"),
                  "couldn't create " + (sandbox_ / "blocker" / "did.ezeruzureraza.roz").string() +
                      ": Not a directory (os error 20)");
  EXPECT_EQ(get_tv_metadata_source(blocked), "tmdb");
}

TEST_F(SettingsTest, WriteFailureNamesTheFileAndNotTheCredential) {
  // A folder nobody may create files in, root included.
  const fs::path locked = "/sys/kernel";
  // Skips where this folder is absent, as the save would then fail for another reason than the one
  // tested.
  if (::access(locked.c_str(), F_OK) != 0) GTEST_SKIP() << "no " << locked;
  FakeAppHandle app{locked};
  const auto answer = save_tmdb_token(app, "secret-token");
  ASSERT_FALSE(answer.has_value());
  // Only the start is compared, up to the colon; the system's reason after it may differ between
  // machines.
  EXPECT_EQ(answer.error().rfind("couldn't write /sys/kernel/settings.json: ", 0), 0u)
      << answer.error();
  EXPECT_EQ(answer.error().find("secret-token"), std::string::npos);
}

TEST_F(SettingsTest, ConcurrentSettersLoseNoUpdate) {
  // Two members changed from two threads: each load-change-save sees the other's last write.
  constexpr int kRounds = 60;
  // A failing ASSERT inside the lambda ends just this thread's loop, and the test still goes on to
  // join both threads.
  std::thread a([&] {
    for (int i = 0; i < kRounds; ++i) ASSERT_OK(save_theme(app_, "theme-" + std::to_string(i)));
  });
  std::thread b([&] {
    for (int i = 0; i < kRounds; ++i)
      ASSERT_OK(save_omdb_api_key(app_, "key-" + std::to_string(i)));
  });
  for (int i = 0; i < kRounds; ++i) {
    const auto s = app::settings::load(app_);  // readers never see half a file
    (void)s;
  }
  a.join();
  b.join();
  // Read only after both joins. Each member has a single writer, so the last round must stand:
  // theme-59 and key-59. An older number would mean that one thread saved over the other's change
  // from a stale copy.
  const auto s = app::settings::load(app_);
  EXPECT_EQ(s.theme, "theme-" + std::to_string(kRounds - 1));
  EXPECT_EQ(s.omdb_api_key, "key-" + std::to_string(kRounds - 1));
}

TEST_F(SettingsTest, TwoProcessesSavingAtOnceLoseNoUpdate) {
  // Each child changes its own member; once saved, only that child changes it again, so a value
  // found changed back is the other process's save made from an older file.
  constexpr int kRounds = 30;
  // Locking inside one process could not order these saves, since the two children share nothing
  // but the folder. They report through their return value, because a failed expectation in
  // another process would not be counted in this one.
  const int failed = test::run_children_at_once(2, [&](int who) {
    const auto mine = [&](const app::settings::StoredSettings& s) {
      return who == 0 ? s.theme : s.omdb_api_key;
    };
    for (int i = 0; i < kRounds; ++i) {
      const std::string value = fmt::format("{}-{}", who, i);
      // Looks for the value saved in the previous round; round 0 has none. For example, if child 1
      // loads while the theme is 0-3 and saves after child 0 wrote 0-4, child 0 finds 0-3 in round
      // 5 and fails.
      if (i > 0 && mine(app::settings::load(app_)) != fmt::format("{}-{}", who, i - 1))
        return false;
      const Answer saved = who == 0 ? save_theme(app_, value) : save_omdb_api_key(app_, value);
      if (!saved) return false;
    }
    return true;
  });
  EXPECT_EQ(failed, 0);
  // The parent reads the file itself, and each member must hold its writer's last value, 0-29 and
  // 1-29.
  const auto s = app::settings::load(app_);
  EXPECT_EQ(s.theme, fmt::format("0-{}", kRounds - 1));
  EXPECT_EQ(s.omdb_api_key, fmt::format("1-{}", kRounds - 1));
}

// The directory rule, through the real handle.
class ConfigDirRule : public test::SandboxedTest {
 protected:
  // Must stay declared before app_, which is constructed from it: members are initialised in order
  // of declaration and destroyed in reverse.
  test::FakeDialogs dialogs_;
  SystemHost app_{dialogs_};
};

TEST_F(ConfigDirRule, XdgConfigHomeWhenAbsolute) {
  test::ScopedEnv xdg("XDG_CONFIG_HOME", (sandbox_ / "xdg").c_str());
  test::ScopedEnv home("HOME", (sandbox_ / "home").c_str());
  ASSERT_OK(save_theme(app_, "ocean"));
  EXPECT_TRUE(fs::is_regular_file(sandbox_ / "xdg/did.ezeruzureraza.roz/settings.json"));
  // HOME points to a folder that does not exist, so its absence afterwards shows that nothing was
  // created there.
  EXPECT_FALSE(fs::exists(sandbox_ / "home"));
  EXPECT_EQ(app::settings::settings_path(app_).value(),
            sandbox_ / "xdg/did.ezeruzureraza.roz/settings.json");
}

TEST_F(ConfigDirRule, HomeWhenXdgIsRelativeOrUnset) {
  // The null pointer stands for an unset variable. Its cast is needed because a braced list in a
  // range-for must have one element type, and a plain nullptr has a type of its own.
  for (const char* xdg_value : {"relative/xdg", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(xdg_value ? xdg_value : "(unset)");
    test::ScopedEnv xdg("XDG_CONFIG_HOME", xdg_value);
    test::ScopedEnv home("HOME", (sandbox_ / "home").c_str());
    ASSERT_OK(save_theme(app_, "ocean"));
    EXPECT_NE(test::Sandbox::read(sandbox_ / "home/.config/did.ezeruzureraza.roz/settings.json")
                  .find("ocean"),
              std::string::npos);
    // Removes the saved file, so that the next round cannot pass on what this one left behind.
    fs::remove_all(sandbox_ / "home");
  }
}

TEST_F(ConfigDirRule, AccountHomeWhenHomeIsEmptyOrRelative) {
  const passwd* pw = ::getpwuid(::getuid());
  // The account may have no entry or no home folder, and then there is no fallback to compare
  // with.
  if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] == '\0')
    GTEST_SKIP() << "no account home";
  for (const char* home_value : {"", "relative/home"}) {
    SCOPED_TRACE(home_value);
    // Unset, because an absolute XDG_CONFIG_HOME would win before HOME is looked at.
    test::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    test::ScopedEnv home("HOME", home_value);
    // Resolution only: the test must not create anything in the real home.
    EXPECT_VALUE(core::resolve_config_dir(),
                 fs::path(pw->pw_dir) / ".config" / "did.ezeruzureraza.roz");
  }
}

// The command-line lookups.
class CliLookups : public test::SandboxedTest {
 protected:
  fs::path dir() const { return sandbox_ / "xdg" / "did.ezeruzureraza.roz"; }
  // The command-line lookups take no handle and find the folder through the environment, so the
  // variable is set for the whole test. It relies on sandbox_, which the base class has already
  // built.
  test::ScopedEnv xdg_{"XDG_CONFIG_HOME", (sandbox_ / "xdg").c_str()};
};

TEST_F(CliLookups, AnswerTheStoredTextUntrimmed) {
  fs::create_directories(dir());
  (void)sandbox_.write("xdg/did.ezeruzureraza.roz/settings.json",
                       R"({"tmdb_token": "  hand-edited  ", "omdb_api_key": "om", "theme": "x"})");
  EXPECT_EQ(app::settings::cli_tmdb_token(), "  hand-edited  ");
  EXPECT_EQ(app::settings::cli_omdb_api_key(), "om");
}

// These lookups must leave the disk alone, unlike the getters, which create the folder. An
// unreadable file is neither moved aside nor replaced.
TEST_F(CliLookups, AnswerNoneAndCreateNothing) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> content;  // nullopt: no file, no folder
  };
  // In the unreadable case the token itself is valid, but the capitals in the source spoil the
  // whole file, so the token is not answered either.
  const Case cases[] = {
      {"no folder", std::nullopt},
      {"blank values", R"({"tmdb_token": "  ", "omdb_api_key": ""})"},
      {"null values", R"({"tmdb_token": null})"},
      {"unreadable file", R"({"tmdb_token": "t", "tv_metadata_source": "TVmaze"})"},
      {"not JSON", "tmdb_token=t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case wrote, so that the case without a folder really starts without
    // one, whatever the order of the table.
    fs::remove_all(sandbox_ / "xdg");
    if (c.content) {
      fs::create_directories(dir());
      (void)sandbox_.write("xdg/did.ezeruzureraza.roz/settings.json", *c.content);
    }
    // The listing from before the lookups is compared with the one after, which would reveal a new
    // lock file or a copy kept aside.
    const auto before = c.content ? entries(dir()) : std::vector<fs::path>{};
    EXPECT_EQ(app::settings::cli_tmdb_token(), std::nullopt);
    EXPECT_EQ(app::settings::cli_omdb_api_key(), std::nullopt);
    if (c.content) {
      EXPECT_EQ(entries(dir()), before);
    } else {
      EXPECT_FALSE(fs::exists(sandbox_ / "xdg"));
    }
  }
}

}  // namespace
}  // namespace ot::commands
