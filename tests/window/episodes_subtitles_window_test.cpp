// SPDX-License-Identifier: GPL-3.0-or-later
// The Episodes and Subtitles panels in the real window with the real back end, against loopback
// doubles of TVmaze and OpenSubtitles: what the user types reaches the services as requests, and
// what the services answer reaches the screen, the clipboard and the disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/settings.h"
#include "core/paths.h"
#include "core/web/endpoints.h"
#include "gui_support.h"
#include "support/fake_app.h"
#include "support/http_double.h"
#include "support/opensubtitles_double.h"
#include "support/sandbox.h"

namespace ot::test {
namespace {

namespace fs = std::filesystem;

// Shared setting for the tests below: a virtual display, an OpenSubtitles double, an application
// with its settings in the sandbox, and a task runtime. Each test prepares settings and replies
// first, then drives the page inside run_page. gtest builds a new fixture for each test, so no
// stored key or recorded request carries over.
class OnlineWindowTest : public SandboxedTest {
 protected:
  // The members are complete when this body runs, so `os_` already has an address to give. Only
  // OpenSubtitles is pointed at a double here; a test that needs TVmaze calls point_tvmaze before
  // the page searches.
  OnlineWindowTest() {
    // Nothing answers there: a service left unpointed fails loudly.
    app_.services().endpoints = {"http://127.0.0.1:9/3", "http://127.0.0.1:9", "http://127.0.0.1:9",
                                 os_.base_url()};
  }

  void point_tvmaze(const std::string& url) { app_.services().endpoints.tvmaze = url; }
  // An ASSERT leaves only the function it stands in, so a failed save marks the test as failed but
  // the test body goes on.
  void store(const app::settings::StoredSettings& s) {
    ASSERT_TRUE(app::settings::save(app_, s).has_value());
  }
  // Reads through the application's own loader, so a check sees what a later start would see and
  // not what the page holds.
  [[nodiscard]] app::settings::StoredSettings stored() const { return app::settings::load(app_); }

  // The text of the panel's status line, once it shows `expected` (or what it shows by then).
  static std::string status_when(PageSession& page, const std::string& selector,
                                 const std::string& expected) {
    (void)page.wait_for("document.querySelector(" + js_text(selector) +
                        ")?.textContent === " + js_text(expected));
    // The wait's result is dropped on purpose: reading the line afterwards lets the caller's
    // EXPECT_EQ print the text that was shown instead of a bare timeout.
    auto shown = page.texts(selector);
    return shown.empty() ? std::string("(no status line)") : shown.front();
  }

  // Proxy variables of the machine running the tests could send the loopback requests elsewhere.
  // Members are built in the order of declaration, so these are in place before the display, the
  // double and the application exist, and are destroyed after them.
  ScopedEnv env_[9] = {
      {"HTTP_PROXY", nullptr},  {"http_proxy", nullptr}, {"HTTPS_PROXY", nullptr},
      {"https_proxy", nullptr}, {"ALL_PROXY", nullptr},  {"all_proxy", nullptr},
      {"NO_PROXY", nullptr},    {"no_proxy", nullptr},   {"REQUEST_METHOD", nullptr}};
  VirtualDisplay display_;
  OpensubtitlesDouble os_;
  // `sandbox_` comes from the base class, which is built before any member here.
  FakeAppHandle app_{sandbox_ / "config"};
  commands::TaskRuntime runtime_;
};

// Follows one search through the panel: browse, step to the next season, copy, then two refusals.
// The steps build on each other, since each one starts from the fields and rows the last one left.
TEST_F(OnlineWindowTest, EpisodesBrowsesTheChosenSourceAndCopiesTheSearchedSeason) {
  // ASSERT can't be used in a constructor, so each test checks the fixture's display itself before
  // opening a window.
  ASSERT_TRUE(display_.ok()) << "Xvfb could not be started";
  HttpDouble tvmaze;
  point_tvmaze(tvmaze.url());
  // Answers with the show only for exactly "The Office". The test types it with spaces around it,
  // so a hit also proves the trimming; any other name gets an empty list, which the "Nobody" step
  // relies on.
  tvmaze.on("GET", "/search/shows", [](const httplib::Request& req) {
    if (req.get_param_value("q") != "The Office") return HttpDouble::Reply::json(200, "[]");
    return HttpDouble::Reply::json(200, R"([{"score":0.9,"show":{"id":526,"name":"The Office"}}])");
  });
  // The reply holds seasons 3 and 4 whatever was asked for, so showing two rows and later one is
  // the application's own selection.
  tvmaze.on("GET", "/shows/526/episodes",
            HttpDouble::Reply::json(
                200, R"([{"season":3,"number":1,"name":"Gay Witch Hunt","airdate":"2006-09-21"},)"
                     R"({"season":3,"number":2,"name":"The Convention","airdate":""},)"
                     R"({"season":4,"number":1,"name":"Fun Run","airdate":"2007-09-27"}])"));
  // The source has to be stored before the page opens. With nothing stored the panel asks for a
  // TMDB token instead, as the next test shows.
  app::settings::StoredSettings settings;
  settings.tv_metadata_source = app::TvMetadataSource::Tvmaze;
  store(settings);

  auto ran = run_page(app_, runtime_, [&](PageSession& page) {
    // A known earlier content, so the later comparison can't pass on text left by something else.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "before", -1);
    ASSERT_TRUE(page.click("[data-tab=\"episodes\"]"));
    ASSERT_TRUE(page.wait_for("document.querySelector('#episodes-series')"));
    ASSERT_TRUE(page.fill("#episodes-series", "  The Office "));
    ASSERT_TRUE(page.fill("#episodes-season", "3"));
    ASSERT_TRUE(page.click("button", "Browse"));
    ASSERT_TRUE(page.wait_for("document.querySelectorAll('.episodes-row').length === 2"));
    EXPECT_EQ(page.texts(".episodes-series-name"),
              std::vector<std::string>{"The Office — Season 3"});
    // A row's text is its number, name and date run together. The second episode has an empty air
    // date and so ends after its name.
    EXPECT_EQ(page.texts(".episodes-row"),
              (std::vector<std::string>{"01Gay Witch Hunt2006-09-21", "02The Convention"}));
    EXPECT_EQ(tvmaze.requests().front().target, "/search/shows?q=The+Office");

    // A step searches again at once; the rows follow.
    ASSERT_TRUE(page.click(".episodes-season-stepper button", "+"));
    // Waits for the heading and not for a row count, because the rows of season 3 stay matched
    // until the new answer is drawn.
    ASSERT_TRUE(page.wait_for(
        "document.querySelector('.episodes-series-name')?.textContent.endsWith('Season 4')"));
    EXPECT_EQ(page.texts(".episodes-row"), std::vector<std::string>{"01Fun Run2007-09-27"});

    // A number typed without searching is not what Copy list writes.
    ASSERT_TRUE(page.fill("#episodes-season", "7"));
    // The field says 7 while the rows are still those of season 4, so the copied line must read
    // 4x01.
    ASSERT_TRUE(page.click("button", "Copy list"));
    const std::string copied = "Copied 1 episode names to the clipboard.";
    ASSERT_EQ(status_when(page, ".episodes-status", copied), copied);
    // GTK hands over a newly allocated string, or null when there is no text. EXPECT_STREQ reports
    // a null as a mismatch, and g_free accepts it.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    EXPECT_STREQ(text, "The Office - 4x01 - Fun Run");
    g_free(text);

    ASSERT_TRUE(page.fill("#episodes-series", "Nobody"));
    ASSERT_TRUE(page.click("button", "Browse"));
    EXPECT_EQ(status_when(page, ".episodes-status", "no TVmaze match for \"Nobody\""),
              "no TVmaze match for \"Nobody\"");
    // A failed search must also clear the rows of the one before, or season 4 would stand under
    // the error.
    EXPECT_TRUE(page.texts(".episodes-row").empty());

    // The bridge refuses a season that is no whole number; the page shows its text.
    ASSERT_TRUE(page.fill("#episodes-season", "2.5"));
    ASSERT_TRUE(page.click("button", "Browse"));
    EXPECT_TRUE(page.wait_for(
        "document.querySelector('.episodes-status')?.textContent.startsWith('invalid')"));
    const auto refused = page.texts(".episodes-status");
    // Has to be fatal: the next line reads element 0, which an empty list doesn't have.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("`season`"), std::string::npos) << refused[0];
  });
  // An ASSERT inside the lambda leaves only the lambda, so this line is still reached. The error
  // text is evaluated only if the check fails.
  EXPECT_TRUE(ran) << ran.error();
}

// Stores no settings at all, so the default source, TMDB, is in force without a token. The search
// is sent with Enter here, where the test above uses the button.
TEST_F(OnlineWindowTest, EpisodesNamesTheMissingCredentialOfTheChosenSource) {
  ASSERT_TRUE(display_.ok()) << "Xvfb could not be started";
  auto ran = run_page(app_, runtime_, [&](PageSession& page) {
    ASSERT_TRUE(page.click("[data-tab=\"episodes\"]"));
    ASSERT_TRUE(page.wait_for("document.querySelector('#episodes-series')"));
    ASSERT_TRUE(page.fill("#episodes-series", "The Office"));
    ASSERT_TRUE(page.press("Enter"));
    const std::string text = "No TMDB API token configured — open Fetch Data Settings to add one.";
    EXPECT_EQ(status_when(page, ".episodes-status", text), text);
    EXPECT_TRUE(page.texts(".modal-overlay").empty()) << "this panel opens no dialog";
  });
  EXPECT_TRUE(ran) << ran.error();
}

// Goes from a chosen file to the guessed form, the search, a saved download and a refused login.
// The two downloads use different rows, so each would write a file of a different name.
TEST_F(OnlineWindowTest, SubtitlesSearchesFromTheGuessAndSavesBesideTheVideo) {
  ASSERT_TRUE(display_.ok()) << "Xvfb could not be started";
  const fs::path video = sandbox_.write("media/Show.S01E02.720p.MKV", "video bytes");
  // Stands in for the user's choice in the file dialog; the button on the page then yields this
  // path.
  app_.fake_dialogs().files = std::vector<fs::path>{video};
  app::settings::StoredSettings settings;
  settings.opensubtitles_api_key = "the-api-key";
  settings.opensubtitles_username = "me";
  settings.opensubtitles_password = "the-password";
  store(settings);
  // Three hits, each for one case: a full one with markup in its name, one with no files to
  // download, and one that lacks language, uploader and download count.
  os_.api.on(
      "GET", OpensubtitlesDouble::kSearchPath,
      OpensubtitlesDouble::search_reply(
          R"({"attributes":{"release":"<b>Show</b>.S01E02.720p","language":"fr","download_count":12345,)"
          R"("hd":true,"uploader":{"name":"someone"},"files":[{"file_id":77}]}},)"
          R"({"attributes":{"release":"no files","files":[]}},)"
          R"({"attributes":{"release":"Show.S01E02.HI","hearing_impaired":true,"files":[{"file_id":78}]}})"));

  auto ran = run_page(app_, runtime_, [&](PageSession& page) {
    ASSERT_TRUE(page.click("[data-tab=\"subtitles\"]"));
    ASSERT_TRUE(page.wait_for("document.querySelector('.subtitles-loaded-name')"));
    ASSERT_TRUE(page.click("button", "Load Video File…"));
    // The guess splits Show.S01E02.720p into the title Show, season 1 and episode 2, and leaves
    // the year empty. The loaded name is shown with its extension in lower case, though the file
    // on disk ends in .MKV.
    ASSERT_TRUE(page.wait_for("document.getElementById('subtitles-query').value === 'Show'"));
    EXPECT_EQ(page.texts(".subtitles-loaded-name"),
              std::vector<std::string>{"Show.S01E02.720p.mkv"});
    auto form = page.value(
        "['subtitles-season', 'subtitles-episode', 'subtitles-year'].map((id) => "
        "document.getElementById(id).value)");
    ASSERT_TRUE(form);
    EXPECT_EQ(*form, nlohmann::json::parse(R"(["1", "2", ""])"));

    ASSERT_TRUE(page.fill("#subtitles-language", "de"));
    ASSERT_TRUE(page.click("button", "Search Subtitles"));
    // Two rows for three hits: the one without files can't be downloaded and is left out.
    ASSERT_TRUE(page.wait_for("document.querySelectorAll('.subtitles-result-row').length === 2"));
    const auto searches = os_.api.requests();
    // Exactly one request shows that loading the file and filling in the form did not search by
    // themselves.
    ASSERT_EQ(searches.size(), 1u);
    // The empty year is left out of the query instead of being sent as an empty value.
    EXPECT_EQ(searches[0].target,
              "/api/v1/subtitles?episode_number=2&languages=de&query=Show&season_number=1");
    EXPECT_EQ(searches[0].header("Api-Key"), "the-api-key");
    // The tags must appear as plain characters. Were the name inserted as HTML, the text would
    // read Show.S01E02.720p.
    EXPECT_EQ(page.texts(".subtitles-result-release"),
              (std::vector<std::string>{"<b>Show</b>.S01E02.720p", "Show.S01E02.HI"}));
    EXPECT_EQ(page.texts(".subtitles-result-row:first-child .subtitles-badge"),
              (std::vector<std::string>{"fr", "HD"}));
    // The missing language still gives a badge, with no text in it.
    EXPECT_EQ(page.texts(".subtitles-result-row:last-child .subtitles-badge"),
              (std::vector<std::string>{"", "HI"}));
    // Grouped as the web view's locale writes numbers.
    auto grouped = page.value("(12345).toLocaleString()");
    ASSERT_TRUE(grouped);
    // Without an uploader the "by" part is dropped, and a missing count reads as 0.
    EXPECT_EQ(page.texts(".subtitles-result-meta"),
              (std::vector<std::string>{
                  "by someone — " + grouped->get<std::string>() + " downloads", "0 downloads"}));

    // The second hit names no language: it is saved under the one chosen in the list.
    ASSERT_TRUE(page.click(".subtitles-result-row:last-child button", "Download"));
    // The saved name is the video's name without its extension, then the language, then .srt:
    // Show.S01E02.720p + .de + .srt.
    const std::string saved =
        "Saved Show.S01E02.720p.de.srt (17/20 OpenSubtitles downloads left today).";
    EXPECT_EQ(status_when(page, ".subtitles-status", saved), saved);
    EXPECT_EQ(Sandbox::read(sandbox_ / "media" / "Show.S01E02.720p.de.srt"),
              OpensubtitlesDouble::kSubtitleText);

    // A refused login names the dialog, which opens by itself.
    os_.api.on("POST", OpensubtitlesDouble::kLoginPath,
               HttpDouble::Reply::json(401, R"({"message":"nope"})"));
    // The login reply is changed only after one download went through, so this click is the one
    // that meets the 401.
    ASSERT_TRUE(page.click(".subtitles-result-row:first-child button", "Download"));
    const std::string refused =
        "OpenSubtitles login failed - check the username and password in Subtitle Settings.";
    EXPECT_EQ(status_when(page, ".subtitles-status", refused), refused);
    EXPECT_TRUE(page.wait_for("document.querySelector('.modal-overlay')"));
    // The first row's language is fr, so this is the name a wrongly completed download would have
    // used.
    EXPECT_FALSE(fs::exists(sandbox_ / "media" / "Show.S01E02.720p.fr.srt"));
  });
  EXPECT_TRUE(ran) << ran.error();
}

// Starts with nothing stored, adds all three values through the dialog, reopens it to see what it
// gives away, then removes the login alone.
TEST_F(OnlineWindowTest, SubtitleSettingsStoreAndRemoveWithoutShowingTheSecrets) {
  ASSERT_TRUE(display_.ok()) << "Xvfb could not be started";
  auto ran = run_page(app_, runtime_, [&](PageSession& page) {
    ASSERT_TRUE(page.click("[data-tab=\"subtitles\"]"));
    ASSERT_TRUE(page.wait_for("document.querySelector('.subtitles-loaded-name')"));

    // Without a key the search names the dialog, which opens.
    ASSERT_TRUE(page.fill("#subtitles-query", "Show"));
    ASSERT_TRUE(page.click("button", "Search Subtitles"));
    const std::string no_key = "Add a free OpenSubtitles API key in Subtitle Settings first.";
    EXPECT_EQ(status_when(page, ".subtitles-status", no_key), no_key);
    ASSERT_TRUE(page.wait_for("document.querySelector('#opensubtitles-key')"));
    // The missing key is noticed before the service is contacted.
    EXPECT_EQ(os_.request_count(), 0u);

    // The spaces around the key must not reach the settings; the stored value is compared without
    // them below.
    ASSERT_TRUE(page.fill("#opensubtitles-key", "  secret-key-123  "));
    ASSERT_TRUE(page.fill("#opensubtitles-username", "someone"));
    ASSERT_TRUE(page.fill("#opensubtitles-password", "secret-pw-456"));
    ASSERT_TRUE(page.click(".modal-actions button", "Save"));
    // The dialog closes once the save is done, so the settings are read only after this wait.
    ASSERT_TRUE(page.wait_for("!document.querySelector('.modal-overlay')"));
    EXPECT_EQ(page.texts(".subtitles-status"),
              std::vector<std::string>{"Subtitle settings saved."});
    const auto after_save = stored();
    EXPECT_EQ(after_save.opensubtitles_api_key, "secret-key-123");
    EXPECT_EQ(after_save.opensubtitles_username, "someone");
    EXPECT_EQ(after_save.opensubtitles_password, "secret-pw-456");

    ASSERT_TRUE(page.click("button", "Subtitle Settings"));
    ASSERT_TRUE(page.wait_for("document.querySelector('#opensubtitles-key')"));
    // Collects the live value and the placeholder of each input in page order: key, username,
    // password.
    auto placeholders = page.value(
        "[...document.querySelectorAll('.modal-card input')].map((i) => [i.value, i.placeholder])");
    ASSERT_TRUE(placeholders);
    // The j in the raw string's delimiter is needed: the placeholders contain a closing bracket
    // followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(*placeholders, nlohmann::json::parse(R"j([
      ["", "•••••••••• (already saved — enter a new key to replace it)"],
      ["", "already saved — enter a new username to replace it"],
      ["", "•••••••••• (already saved — enter a new password to replace it)"]])j"));
    // The markup shows attributes and text but not what an input currently holds, so this search
    // and the check of the live values above complete each other.
    auto html = page.value("document.documentElement.outerHTML");
    ASSERT_TRUE(html);
    const std::string page_text = html->get<std::string>();
    EXPECT_EQ(page_text.find("secret-key-123"), std::string::npos);
    EXPECT_EQ(page_text.find("secret-pw-456"), std::string::npos);

    ASSERT_TRUE(page.click("button", "Remove Login"));
    // One remaining remove button is the page's sign that the login has gone; the settings are
    // read after it appears.
    ASSERT_TRUE(
        page.wait_for("[...document.querySelectorAll('.modal-inline-remove')].length === 1"));
    EXPECT_EQ(page.texts(".modal-inline-remove"), std::vector<std::string>{"Remove API Key"});
    const auto after_removal = stored();
    EXPECT_EQ(after_removal.opensubtitles_api_key, "secret-key-123");
    // Removed means absent, not stored as an empty text. Username and password go together, while
    // the key stays.
    EXPECT_EQ(after_removal.opensubtitles_username, std::nullopt);
    EXPECT_EQ(after_removal.opensubtitles_password, std::nullopt);
  });
  EXPECT_TRUE(ran) << ran.error();
}

}  // namespace
}  // namespace ot::test
