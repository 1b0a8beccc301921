// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/subtitles.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/settings.h"
#include "core/paths.h"
#include "online_fixture.h"
#include "support/expected.h"
#include "support/opensubtitles_double.h"

namespace ot::commands {
namespace {

namespace fs = std::filesystem;
using core::Json;
using test::HttpDouble;
using test::OpensubtitlesDouble;

// An unset field and a blank one are different inputs here: `std::nullopt` leaves the setting
// absent, while `"  "` stores a value that the commands must treat as missing. Callers use both
// forms to test each kind of absence.
app::settings::StoredSettings with_login(std::optional<std::string> key,
                                         std::optional<std::string> user,
                                         std::optional<std::string> password) {
  app::settings::StoredSettings s;
  s.opensubtitles_api_key = std::move(key);
  s.opensubtitles_username = std::move(user);
  s.opensubtitles_password = std::move(password);
  return s;
}

// Joins method and path for each recorded request, in the order the double received them, so one
// comparison checks both which calls were made and their sequence. Query strings are not part of
// the text; tests that care about them read `target` instead.
std::vector<std::string> paths_of(const HttpDouble& d) {
  std::vector<std::string> out;
  for (const auto& r : d.requests()) out.push_back(r.method + " " + r.path);
  return out;
}

// Runs the subtitle commands against a local double rather than the real service. A test stores
// credentials, calls a command with `app_`, then checks the answer, the requests the double
// recorded and the files in the sandbox. The double has two sides, `os_.api` for search, login and
// download requests and `os_.links` for the file itself, so a test can tell at which step a
// command stopped. GoogleTest builds a new fixture for each test, so request counts start at zero.
class SubtitlesTest : public test::OnlineTest {
 protected:
  // Changes a copy of the current addresses and hands it back, so the other services keep the
  // addresses the base fixture gave them. `os_` is already constructed when this body runs, which
  // is what makes its base URL available.
  SubtitlesTest() {
    auto e = current();
    e.opensubtitles = os_.base_url();
    point(e);
  }

  // Puts a placeholder video under `media/` and returns its path as text, the form the commands
  // take. It also brings the folder into being, which a download needs since it writes its result
  // there.
  std::string video(const std::string& name = "Show.S01E01.mkv") {
    return core::path_text(sandbox_.write("media/" + name, "video bytes"));
  }

  OpensubtitlesDouble os_;
};

TEST(SubtitlePathFor, BesideTheVideoWithStemAndTrimmedLanguage) {
  struct Case {
    const char* video;
    const char* language;
    const char* expected;
  };
  // Only the last extension is cut, so `a.b.c.mkv` gives `a.b.c`, and a leading dot belongs to the
  // stem, so `.hidden` stays whole. A language that is blank after trimming, even one made of the
  // wide space U+3000, becomes `en`. Repeated slashes, inner `.` parts and a trailing slash
  // disappear from the result, but a leading `//` or `./` and any `..` are kept as given.
  const Case cases[] = {
      {"/media/Show.S01E01.mkv", "en", "/media/Show.S01E01.en.srt"},
      {"/media/movie", "en", "/media/movie.en.srt"},
      {"/media/.hidden", "en", "/media/.hidden.en.srt"},
      {"/media/odd.", "en", "/media/odd.en.srt"},
      {"/media/a.b.c.mkv", " fr ", "/media/a.b.c.fr.srt"},
      {"movie.mkv", "", "movie.en.srt"},
      {"movie.mkv", " \t\u3000", "movie.en.srt"},
      {"./movie.mkv", "de", "./movie.de.srt"},
      {"/movie.mkv", "en", "/movie.en.srt"},
      {"//media//Show.mkv/", "en", "//media/Show.en.srt"},
      {"/media/./Show.mkv", "en", "/media/Show.en.srt"},
      {"/media/../Show.mkv", "pt-BR", "/media/../Show.pt-BR.srt"},
      {"/média/Émission.mkv", "en", "/média/Émission.en.srt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.video) + " + " + c.language);
    EXPECT_VALUE(subtitle_path_for(c.video, c.language), std::string(c.expected));
  }
}

TEST(SubtitlePathFor, PathsWithoutFolderOrNameAndHostileLanguages) {
  struct Case {
    // These fields are `std::string` rather than `const char*` because some inputs hold a NUL
    // byte, at which a C string would end.
    std::string video;
    std::string language;
    std::string error;
  };
  const std::string bad_language = std::string(kBadSubtitleLanguageText);
  // `/` fails for want of a parent, while `/media/..` has one and fails for want of a file name.
  // Trimming affects only the ends of a language, so the space inside `pt br` is refused, as are
  // separators, control characters, non-ASCII letters and a code of 17 characters. Strings with a
  // NUL carry an explicit length: `/media/v`, the NUL and `.mkv` make 8 + 1 + 4 = 13.
  const Case cases[] = {
      {"/", "en", "/ has no parent directory"},
      {"", "en", " has no parent directory"},
      {"///", "en", "/// has no parent directory"},
      {"/media/..", "en", "/media/.. has no filename"},
      {"..", "en", ".. has no filename"},
      {".", "en", ". has no filename"},
      {"/media/v.mkv", "../../etc/cron.d/x", bad_language},
      {"/media/v.mkv", "en/fr", bad_language},
      {"/media/v.mkv", "en\\fr", bad_language},
      {"/media/v.mkv", std::string("en\0x", 4), bad_language},
      {"/media/v.mkv", "en\nfr", bad_language},
      {"/media/v.mkv", "\x1b[31men", bad_language},
      {"/media/v.mkv", "en:fr", bad_language},
      {"/media/v.mkv", "pt br", bad_language},
      {"/media/v.mkv", "fran\u00e7ais", bad_language},
      {"/media/v.mkv", std::string(17, 'a'), bad_language},
      {"/media/v.mkv", std::string(300, 'a'), bad_language},
      {std::string("/media/v\0.mkv", 13), "en", "file name contained an unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.video + " + " + c.language);
    EXPECT_ERR_TEXT(subtitle_path_for(c.video, c.language), c.error);
  }
}

TEST_F(SubtitlesTest, MissingCredentialsAreReportedBeforeAnyRequest) {
  struct Case {
    const char* name;
    app::settings::StoredSettings stored;
    bool download;
    std::string_view text;
  };
  // The key is checked before the login: with a user name and password but no key, the answer is
  // still the missing-key text. A value of only spaces or tabs counts as missing, and a download
  // needs the user name and the password together.
  const Case cases[] = {
      {"search without key", {}, false, kNoOpensubtitlesKeyText},
      {"search with a blank key", with_login(" \t ", "me", "pw"), false, kNoOpensubtitlesKeyText},
      {"download without anything", {}, true, kNoOpensubtitlesKeyText},
      {"download with a login but no key", with_login(std::nullopt, "me", "pw"), true,
       kNoOpensubtitlesKeyText},
      {"download with a key only", with_login("key", std::nullopt, std::nullopt), true,
       kNoOpensubtitlesLoginText},
      {"download without password", with_login("key", "me", std::nullopt), true,
       kNoOpensubtitlesLoginText},
      {"download with a blank password", with_login("key", "me", "  "), true,
       kNoOpensubtitlesLoginText},
      {"download without user name", with_login("key", std::nullopt, "pw"), true,
       kNoOpensubtitlesLoginText},
  };
  // The video really exists, so a refusal below can only come from the stored credentials.
  const auto v = video();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.stored);
    const Answer a =
        c.download ? download_subtitle(app_, 7, v, "en")
                   : search_subtitles(app_, "Show", std::nullopt, std::nullopt, std::nullopt, "en");
    EXPECT_ERR_TEXT(a, std::string(c.text));
    // The count is not reset between cases, so zero here also holds for all the cases before this
    // one.
    EXPECT_EQ(os_.request_count(), 0u);
  }
  // Searching needs no login.
  store(with_login("key", std::nullopt, std::nullopt));
  EXPECT_VALUE(search_subtitles(app_, "Show", std::nullopt, std::nullopt, std::nullopt, "en"),
               Json::array());
  // Login requests reach the same API double, so a count of one shows that the search was sent
  // without logging in first.
  EXPECT_EQ(os_.api.request_count(), 1u);
  EXPECT_FALSE(fs::exists(sandbox_ / "media" / "Show.S01E01.en.srt"));
}

TEST_F(SubtitlesTest, SearchSendsTheLanguageOrEnglishAndAnswersTheHits) {
  store(with_login("the-key", std::nullopt, std::nullopt));
  struct Case {
    const char* language;
    const char* sent;
  };
  // Search sends a nonblank language untrimmed: ` fr ` goes out as `+fr+`, whereas a download
  // trims it for the file name. A blank one becomes `en`. A comma is allowed here, since the value
  // is a query parameter and never part of a path.
  for (const Case c : {Case{"", "languages=en"}, Case{"   ", "languages=en"},
                       Case{" fr ", "languages=+fr+"}, Case{"en,de", "languages=en%2Cde"}}) {
    SCOPED_TRACE(c.language);
    // Without this the log would grow with each case and the size check below would fail from the
    // second one on.
    os_.api.clear_requests();
    ASSERT_OK(search_subtitles(app_, "Tom & Jerry", 1u, std::nullopt, 1999u, c.language));
    const auto seen = os_.api.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The target is compared whole, so parameter order and form encoding count: spaces become `+`,
    // `&` becomes `%26` and a comma `%2C`. The episode was passed as `std::nullopt` and is left
    // out altogether rather than sent empty.
    EXPECT_EQ(seen[0].target, std::string("/api/v1/subtitles?") + c.sent +
                                  "&query=Tom+%26+Jerry&season_number=1&year=1999");
    EXPECT_EQ(seen[0].header("Api-Key"), "the-key");
  }

  // The two literals join into one list of two hits. R2 has no file, so there is no id to download
  // and it is dropped. R1 gives just a release and a file id, so its remaining fields show the
  // defaults: empty text, zero, false, and null for the uploader.
  os_.api.on("GET", OpensubtitlesDouble::kSearchPath,
             OpensubtitlesDouble::search_reply(
                 R"({"attributes":{"release":"R1","files":[{"file_id":5}]}},)"
                 R"({"attributes":{"release":"R2","files":[]}})"));
  EXPECT_VALUE(
      search_subtitles(app_, "x", std::nullopt, std::nullopt, std::nullopt, "en"),
      Json::parse(
          R"([{"fileId":5,"release":"R1","language":"","downloadCount":0,"hearingImpaired":false,)"
          R"("hd":false,"moviehashMatch":false,"uploader":null}])"));

  // Registering the same method and path again replaces the earlier reply. The body of a failed
  // reply ends up in the error text after the status.
  os_.api.on("GET", OpensubtitlesDouble::kSearchPath, HttpDouble::Reply::json(503, "busy"));
  EXPECT_ERR_TEXT(search_subtitles(app_, "x", std::nullopt, std::nullopt, std::nullopt, "en"),
                  "OpenSubtitles API error (status 503): busy");
}

TEST_F(SubtitlesTest, DownloadLogsInFetchesTheLinkAndWritesBesideTheVideo) {
  store(with_login("the-key", "me", "p@ss"));
  const auto v = video();
  // The padded language shows trimming in the file name: ` fr ` must give `Show.S01E01.fr.srt`.
  const Answer a = download_subtitle(app_, 4242, v, " fr ");
  const auto saved = core::path_text(sandbox_ / "media" / "Show.S01E01.fr.srt");
  // The download reply holds no `allowed`: the quota comes from the login reply.
  EXPECT_VALUE(a, Json::parse(R"({"savedPath":)" + Json(saved).dump() +
                              R"(,"remainingDownloads":17,"allowedDownloads":20})"));
  EXPECT_EQ(test::Sandbox::read(saved), OpensubtitlesDouble::kSubtitleText);

  // The order matters because the download request carries the token that the login reply
  // returned, as the `Authorization` check below confirms.
  EXPECT_EQ(paths_of(os_.api),
            (std::vector<std::string>{"POST /api/v1/login", "POST /api/v1/download"}));
  const auto api = os_.api.requests();
  EXPECT_EQ(api[0].body, R"({"username":"me","password":"p@ss"})");
  EXPECT_EQ(api[1].body, R"({"file_id":4242})");
  EXPECT_EQ(api[1].header("Authorization"), std::string("Bearer ") + OpensubtitlesDouble::kToken);
  const auto link = os_.links.requests();
  // Has to be an `ASSERT`, since `link[0]` is read next and would be out of range on an empty
  // list.
  ASSERT_EQ(link.size(), 1u);
  EXPECT_EQ(link[0].path, OpensubtitlesDouble::kLinkPath);
  // The link comes from a reply and may lead to another host, so neither the API key nor the token
  // may travel with that request.
  for (const char* header : {"Api-Key", "Authorization", "User-Agent"}) {
    EXPECT_FALSE(link[0].has_header(header)) << header << " went to the download link";
  }
  // Nothing else appeared in the video's folder (no temporary file left behind).
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(sandbox_ / "media"))
    names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before being compared with a
  // fixed list.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Show.S01E01.fr.srt", "Show.S01E01.mkv"}));
}

TEST_F(SubtitlesTest, DownloadReplacesAnExistingFileAndAPlantedLink) {
  store(with_login("os-key", "me", "pass-w0rd"));
  const auto v = video("Movie.mkv");
  // The old text is longer on purpose: overwriting in place without truncating would leave its
  // tail behind the new subtitle. The empty language in the call below selects `en`, and so this
  // file.
  sandbox_.write("media/Movie.en.srt", "an older subtitle that is much longer than the new one\n");
  EXPECT_OK(download_subtitle(app_, 1, v, ""));
  EXPECT_EQ(test::Sandbox::read(sandbox_ / "media" / "Movie.en.srt"),
            OpensubtitlesDouble::kSubtitleText);

  // A link at the target is replaced by the file; what it pointed at is left alone.
  const auto elsewhere = sandbox_.write("elsewhere/keep.txt", "precious");
  // `create_symlink` fails if the name is taken, so it is cleared first; removing a name that
  // doesn't exist is not an error.
  fs::remove(sandbox_ / "media" / "Movie.de.srt");
  fs::create_symlink(elsewhere, sandbox_ / "media" / "Movie.de.srt");
  EXPECT_OK(download_subtitle(app_, 1, v, "de"));
  // `is_symlink` looks at the entry itself and not at its target, so it tells a replaced link from
  // one that was written through. In the second case `keep.txt` would also have lost its content.
  EXPECT_FALSE(fs::is_symlink(sandbox_ / "media" / "Movie.de.srt"));
  EXPECT_EQ(test::Sandbox::read(sandbox_ / "media" / "Movie.de.srt"),
            OpensubtitlesDouble::kSubtitleText);
  EXPECT_EQ(test::Sandbox::read(elsewhere), "precious");
}

// Older subtitles are often Latin-1: the file gets the bytes as they came, and a link that
// compresses its reply unasked still gives the subtitle itself.
TEST_F(SubtitlesTest, TheSavedSubtitleHoldsTheBytesAsServed) {
  store(with_login("os-key", "me", "pass-w0rd"));
  // `\xE9` and `\xE8` stand alone here and are not valid UTF-8, so any decoding step would alter
  // or reject them. The CRLF line ends would likewise reveal a newline conversion.
  const std::string latin1 = "1\r\n00:00:01,000 --> 00:00:02,000\r\nCaf\xE9 cr\xE8me\r\n";
  os_.links.on("GET", OpensubtitlesDouble::kLinkPath, HttpDouble::Reply::text(200, latin1));
  EXPECT_OK(download_subtitle(app_, 1, video(), "pt-BR"));
  EXPECT_EQ(test::Sandbox::read(sandbox_ / "media" / "Show.S01E01.pt-BR.srt"), latin1);
}

// A login that fails with a reply echoing what was sent: the password (or any stored
// credential) shows as *** on the status line.
TEST_F(SubtitlesTest, AnEchoedCredentialIsHidden) {
  store(with_login("os-key-77", "me", "pass-w0rd"));
  // The reply is computed from the request, so the error body holds exactly the password and key
  // that were sent. The user name in the expected text stays readable; just the password and the
  // key are masked.
  os_.api.on("POST", OpensubtitlesDouble::kLoginPath, [](const httplib::Request& req) {
    return HttpDouble::Reply::json(
        500, "bad request: " + req.body + " key " + req.get_header_value("Api-Key"));
  });
  EXPECT_ERR_TEXT(
      download_subtitle(app_, 1, video(), "en"),
      R"(OpenSubtitles API error (status 500): bad request: {"username":"me","password":"***"} key ***)");
}

TEST_F(SubtitlesTest, AHostileLanguageIsRefusedBeforeAnyRequest) {
  store(with_login("os-key", "me", "pass-w0rd"));
  const auto v = video();
  // Trimming must not rescue a bad value: ` / ` is still a separator once trimmed, and the NUL at
  // the end of `en\0` is not treated as blank. The explicit length 3 keeps that NUL in the string.
  for (const std::string& language :
       std::vector<std::string>{"../../x", "en/../../y", "..\\x", std::string("en\0", 3), " / ",
                                "e\nn", "\x1b]0;x\x07", "en:fr", std::string(300, 'e')}) {
    SCOPED_TRACE(language);
    EXPECT_ERR_TEXT(download_subtitle(app_, 1, v, language), std::string(kBadSubtitleLanguageText));
  }
  EXPECT_EQ(os_.request_count(), 0u);
  // One entry means that the folder still holds the video and nothing else.
  EXPECT_EQ(std::distance(fs::directory_iterator(sandbox_ / "media"), fs::directory_iterator()), 1);
}

TEST_F(SubtitlesTest, ServiceFailuresAtEachStep) {
  store(with_login("os-key", "me", "pass-w0rd"));
  const auto v = video();
  struct Case {
    const char* name;
    const char* path;
    HttpDouble::Reply reply;
    std::string text;
    // Tells how far the command got: 1 means it stopped at the login, 2 that it logged in and then
    // failed on the download request or on the link in its reply.
    std::size_t api_requests;
  };
  // A 401 has its own text only at the login, where it means the credentials were refused; at the
  // download step it is reported like any other status. The last two cases get a successful reply
  // whose link can't be used as an HTTP address, so the command fails before contacting the link
  // server.
  const Case cases[] = {
      {"login refused", OpensubtitlesDouble::kLoginPath,
       HttpDouble::Reply::json(401, R"({"message":"no"})"),
       std::string(kOpensubtitlesLoginFailedText), 1},
      {"login forbidden", OpensubtitlesDouble::kLoginPath,
       HttpDouble::Reply::json(403, "forbidden"), "OpenSubtitles API error (status 403): forbidden",
       1},
      {"download refused", OpensubtitlesDouble::kDownloadPath,
       HttpDouble::Reply::json(401, "expired"), "OpenSubtitles API error (status 401): expired", 2},
      {"quota used up", OpensubtitlesDouble::kDownloadPath,
       HttpDouble::Reply::json(406,
                               R"({"message":"You have downloaded your allowed 20 subtitles"})"),
       R"(OpenSubtitles API error (status 406): {"message":"You have downloaded your allowed 20 subtitles"})",
       2},
      {"link that is not http", OpensubtitlesDouble::kDownloadPath,
       HttpDouble::Reply::json(200, R"({"link":"file:///etc/passwd","remaining":5})"),
       "network error talking to OpenSubtitles: builder error", 2},
      {"link without scheme", OpensubtitlesDouble::kDownloadPath,
       HttpDouble::Reply::json(200, R"({"link":"dl.example/x.srt","remaining":5})"),
       "network error talking to OpenSubtitles: builder error", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A double per case keeps one case's replaced reply from leaking into the next and starts both
    // counts at zero. Only the endpoint named by `c.path` is overridden; the other steps keep
    // their default replies.
    OpensubtitlesDouble fresh;
    auto e = current();
    e.opensubtitles = fresh.base_url();
    point(e);
    fresh.api.on("POST", c.path, c.reply);
    EXPECT_ERR_TEXT(download_subtitle(app_, 1, v, "en"), c.text);
    EXPECT_EQ(fresh.api.request_count(), c.api_requests);
    EXPECT_EQ(fresh.links.request_count(), 0u);
  }
  EXPECT_FALSE(fs::exists(sandbox_ / "media" / "Show.S01E01.en.srt"));

  os_.links.on("GET", OpensubtitlesDouble::kLinkPath, HttpDouble::Reply::text(404, "expired link"));
  // The last address set in the loop belonged to a double that no longer exists, so the commands
  // have to be pointed back at `os_` before the link step is tried.
  auto e = current();
  e.opensubtitles = os_.base_url();
  point(e);
  EXPECT_ERR_TEXT(download_subtitle(app_, 1, v, "en"),
                  "OpenSubtitles API error (status 404): expired link");
  EXPECT_FALSE(fs::exists(sandbox_ / "media" / "Show.S01E01.en.srt"));
}

TEST_F(SubtitlesTest, PathAndWriteFailuresComeAfterTheService) {
  store(with_login("os-key", "me", "pass-w0rd"));
  // Unlike a bad language, a bad video path is noticed only after the service has done its part:
  // login and download request make 2 API calls, and the link has been fetched once.
  EXPECT_ERR_TEXT(download_subtitle(app_, 1, "/", "en"), "/ has no parent directory");
  EXPECT_EQ(os_.api.request_count(), 2u);
  EXPECT_EQ(os_.links.request_count(), 1u);

  // The folder `gone` is never created, and the download doesn't create it either: the error names
  // the subtitle path, not the video.
  const auto missing = core::path_text(sandbox_ / "gone" / "v.mkv");
  EXPECT_ERR_TEXT(download_subtitle(app_, 1, missing, "en"),
                  "couldn't write " + core::path_text(sandbox_ / "gone" / "v.en.srt") +
                      ": No such file or directory (os error 2)");
  // A folder in the way is not replaced.
  fs::create_directories(sandbox_ / "media" / "v.en.srt" / "inside");
  const auto blocked =
      download_subtitle(app_, 1, core::path_text(sandbox_ / "media" / "v.mkv"), "en");
  ASSERT_FALSE(blocked.has_value());
  // `rfind(prefix, 0) == 0` is a starts-with test. The system's reason after the colon is left
  // open, and the whole error is printed if the prefix doesn't match.
  EXPECT_EQ(blocked.error().rfind(
                "couldn't write " + core::path_text(sandbox_ / "media" / "v.en.srt") + ": ", 0),
            0u)
      << blocked.error();
  EXPECT_TRUE(fs::exists(sandbox_ / "media" / "v.en.srt" / "inside"));
}

TEST_F(SubtitlesTest, BothCommandsThroughTheDispatcher) {
  EXPECT_EQ(answer("search_subtitles", {{"query", "Show"}, {"language", "en"}}),
            test::err(std::string(kNoOpensubtitlesKeyText)));
  store(with_login("os-key", "me", "pass-w0rd"));
  // An explicit null season is the same as none: the target checked below has no `season_number`,
  // and the empty language has become `en`.
  EXPECT_EQ(answer("search_subtitles", {{"query", "Show"}, {"season", nullptr}, {"language", ""}}),
            test::ok("[]"));
  EXPECT_EQ(os_.api.requests().back().target, "/api/v1/subtitles?languages=en&query=Show");

  const auto v = video();
  const auto saved = core::path_text(sandbox_ / "media" / "Show.S01E01.en.srt");
  // `Json(v).dump()` adds the quotes and escapes the path, so the request stays valid JSON
  // whatever characters the sandbox path contains.
  EXPECT_EQ(
      answer("download_subtitle", Json::parse(R"({"fileId": 9, "language": "en", "videoPath": )" +
                                              Json(v).dump() + "}")),
      test::ok(R"({"savedPath":)" + Json(saved).dump() +
               R"(,"remainingDownloads":17,"allowedDownloads":20})"));
  EXPECT_EQ(test::Sandbox::read(saved), OpensubtitlesDouble::kSubtitleText);
}

}  // namespace
}  // namespace ot::commands
