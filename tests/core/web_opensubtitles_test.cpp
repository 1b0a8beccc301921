// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/web/opensubtitles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "support/expected.h"
#include "support/http_double.h"
#include "support/opensubtitles_double.h"
#include "support/sandbox.h"

namespace ot::core::web::opensubtitles {

// Drives the subtitle client through search, login, download and link fetching against local HTTP
// doubles, so both sides of each exchange can be checked. A test scripts a reply on os_.api or
// os_.links, calls the client, then compares the decoded result or error text and, where it
// matters, the requests the double recorded. A scripted reply stays until the next on() for that
// method and path, while recorded requests pile up until cleared, so the order of calls and checks
// matters. This stream operator lets a failed assertion print the error's own text; it sits
// outside the unnamed namespace because argument-dependent lookup would not find it inside.
std::ostream& operator<<(std::ostream& os, const OpensubtitlesError& e) {
  return os << e.display_text();
}

namespace {

using test::HttpDouble;
using test::OpensubtitlesDouble;

// googletest builds a new fixture for each test, so scripted replies and recorded requests do not
// carry over from one test to the next. Members are built in the order written: the environment is
// cleared first, then the double starts, then the client is made.
class OpensubtitlesTest : public ::testing::Test {
 protected:
  // The machine's environment must not route loopback requests through a proxy.
  test::ScopedEnv env_[9] = {
      {"HTTP_PROXY", nullptr},  {"http_proxy", nullptr}, {"HTTPS_PROXY", nullptr},
      {"https_proxy", nullptr}, {"ALL_PROXY", nullptr},  {"all_proxy", nullptr},
      {"NO_PROXY", nullptr},    {"no_proxy", nullptr},   {"REQUEST_METHOD", nullptr}};
  OpensubtitlesDouble os_;
  // Must stay below os_, because its initializer calls os_.base_url(); declared earlier, it would
  // call into an object not yet constructed.
  OpensubtitlesClient client_{"the-api-key", os_.base_url()};
};

// The service redirects a search whose pairs are not in alphabetical order of their names to the
// sorted address; the double does the same, so a search sent in any other order costs two requests.
TEST_F(OpensubtitlesTest, SearchSendsItsPairsInOrderWithKeyAndClientName) {
  os_.api.on("GET", OpensubtitlesDouble::kSearchPath, [](const httplib::Request& req) {
    // Without a '?' find gives npos, and npos + 1 wraps to 0, so the whole target would be taken
    // as the query and the search would not match its expected address.
    const std::string query = req.target.substr(req.target.find('?') + 1);
    std::vector<std::string> pairs;
    // The bound is <= so that an empty last pair is kept: "a=1&" has size 4, gives "a=1" at 0 and
    // "" at 4, and the loop ends with at = 5. With < a stray trailing '&' would go unnoticed.
    for (std::size_t at = 0; at <= query.size();) {
      // The last pair has no '&' after it; min turns the npos into the query's length, which also
      // keeps amp + 1 from wrapping to 0 and looping for ever.
      const auto amp = std::min(query.find('&', at), query.size());
      pairs.push_back(query.substr(at, amp - at));
      at = amp + 1;
    }
    std::vector<std::string> sorted = pairs;
    // Only the names are compared, and the stable sort leaves pairs of equal name as they came, so
    // the order of values alone cannot cause a redirect.
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
      return a.substr(0, a.find('=')) < b.substr(0, b.find('='));
    });
    if (sorted == pairs) return OpensubtitlesDouble::search_reply("");
    std::string location = req.path + "?";
    // The separator depends on the last character so far: after "?" the first pair follows
    // directly, after "?a=1" the next is added as "&b=2".
    for (const auto& p : sorted) location += (location.back() == '?' ? "" : "&") + p;
    return HttpDouble::Reply::redirect(301, location);
  });
  struct Case {
    const char* name;
    // Filled by position below: query, languages, season, episode, year. An empty optional leaves
    // its pair out of the address altogether.
    SearchParams params;
    std::string target;
  };
  // The targets are compared as sent, so they pin the encoding too: a blank becomes '+', a comma
  // %2C and an ampersand %26. Season 0 is a value and is sent as season_number=0, unlike an absent
  // season, and 4294967295 is the largest 32-bit episode number.
  const Case cases[] = {
      {"no season, episode or year",
       {"The Office", "en", {}, {}, {}},
       "/api/v1/subtitles?languages=en&query=The+Office"},
      {"year only",
       {"Heat", "en,fr", {}, {}, 1995u},
       "/api/v1/subtitles?languages=en%2Cfr&query=Heat&year=1995"},
      {"season and year",
       {"Show", "en", 2u, {}, 2001u},
       "/api/v1/subtitles?languages=en&query=Show&season_number=2&year=2001"},
      {"all three",
       {"Show", "de", 0u, 4294967295u, 7u},
       "/api/v1/"
       "subtitles?episode_number=4294967295&languages=de&query=Show&season_number=0&year=7"},
      {"blank and ampersand, languages with blanks",
       {"Tom & Jerry", " fr ", {}, {}, {}},
       "/api/v1/subtitles?languages=+fr+&query=Tom+%26+Jerry"},
      {"empty query still sent", {"", "en", {}, {}, {}}, "/api/v1/subtitles?languages=en&query="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The double is shared by all the cases; without clearing, the count of one below would fail
    // from the second case on.
    os_.api.clear_requests();
    ASSERT_OK(client_.search(c.params));
    const auto seen = os_.api.requests();
    // A count of two would mean the redirect was followed. The check is an ASSERT because seen[0]
    // must exist for the lines after it.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, c.target);
    EXPECT_EQ(seen[0].header("Api-Key"), "the-api-key");
    // The two literals are joined by the compiler, which needs OT_VERSION to be a string literal.
    EXPECT_EQ(seen[0].header("User-Agent"), "Olvane Tamberk v" OT_VERSION);
    EXPECT_FALSE(seen[0].has_header("Authorization"));
  }
}

// Five hits go in and three results come out. A hit gives one result, which carries the id of its
// first file: 111 here, not 222.
TEST_F(OpensubtitlesTest, SearchHitsBecomeResultsInOrderAndHitsWithoutFilesAreLeftOut) {
  os_.api.on(
      "GET", OpensubtitlesDouble::kSearchPath,
      OpensubtitlesDouble::search_reply(
          R"({"id":"1","type":"subtitle","attributes":{"release":"Full","language":"en","download_count":1200,)"
          R"("hearing_impaired":true,"hd":true,"moviehash_match":true,"fps":23.976,)"
          R"("uploader":{"uploader_id":5,"name":"alice","rank":"gold"},)"
          R"("files":[{"file_id":111,"cd_number":1,"file_name":"a.srt"},{"file_id":222}]}},)"
          R"({"attributes":{"release":"No files","files":[]}},)"
          R"({"attributes":{"release":"Files absent"}},)"
          R"({"attributes":{"release":"Bare","language":null,"uploader":null,"files":[{"file_id":18446744073709551615}]}},)"
          R"({"attributes":{"release":"Nameless uploader","uploader":{"name":null},"files":[{"file_id":3}]}})"));
  const auto results = client_.search({"x", "en", {}, {}, {}});
  ASSERT_OK(results);
  // Fields missing from a hit, or null for language and uploader, fall back to "", 0, false or no
  // uploader. The second id is 2^64 - 1, which a double cannot hold, so it comes through intact
  // only if ids are read as integers.
  const std::vector<SubtitleResult> expected{
      {111, "Full", "en", 1200, true, true, true, "alice"},
      {18446744073709551615u, "Bare", "", 0, false, false, false, std::nullopt},
      {3, "Nameless uploader", "", 0, false, false, false, std::nullopt},
  };
  EXPECT_EQ(*results, expected);
  EXPECT_EQ(
      json::to_compact(to_json(expected[0])),
      R"({"fileId":111,"release":"Full","language":"en","downloadCount":1200,"hearingImpaired":true,)"
      R"("hd":true,"moviehashMatch":true,"uploader":"alice"})");
  // An absent uploader is written as null and its key is kept, so a reader of this JSON finds the
  // same keys in both results.
  EXPECT_EQ(json::to_compact(to_json(expected[1])),
            R"({"fileId":18446744073709551615,"release":"Bare","language":"","downloadCount":0,)"
            R"("hearingImpaired":false,"hd":false,"moviehashMatch":false,"uploader":null})");
}

// One bad hit is not skipped: it fails the search even when the rest could be read. This differs
// from a hit with no files, which is valid and merely left out.
TEST_F(OpensubtitlesTest, SearchRepliesThatDoNotDecodeFailTheWholeSearch) {
  struct Case {
    const char* name;
    std::string body;
  };
  // Absent and null are different things here: a hit may lack "files" or "download_count", but
  // null for either is an error. The second file's id is checked although only the first is used,
  // and a repeated key is refused instead of one value winning.
  const Case cases[] = {
      {"hit without release", R"({"data":[{"attributes":{"files":[{"file_id":1}]}}]})"},
      {"download_count null",
       R"({"data":[{"attributes":{"release":"r","download_count":null,"files":[]}}]})"},
      {"download_count fractional",
       R"({"data":[{"attributes":{"release":"r","download_count":1.5}}]})"},
      {"file without id, even after the first",
       R"({"data":[{"attributes":{"release":"r","files":[{"file_id":1},{}]}}]})"},
      {"negative file id", R"({"data":[{"attributes":{"release":"r","files":[{"file_id":-1}]}}]})"},
      {"hit without attributes", R"({"data":[{"id":"1"}]})"},
      {"no data", R"({"total_count":0})"},
      {"data null", R"({"data":null})"},
      {"files null", R"({"data":[{"attributes":{"release":"r","files":null}}]})"},
      {"release given twice", R"({"data":[{"attributes":{"release":"r","release":"s"}}]})"},
      {"hd as a string", R"({"data":[{"attributes":{"release":"r","hd":"yes"}}]})"},
      {"trailing text", R"({"data":[]} x)"},
      {"not JSON", "<html>busy</html>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the reply of the case before, so the same client meets each bad body in turn.
    os_.api.on("GET", OpensubtitlesDouble::kSearchPath, HttpDouble::Reply::json(200, c.body));
    EXPECT_ERR_TEXT(client_.search({"x", "en", {}, {}, {}}).map_error([](const auto& e) {
      return e.display_text();
    }),
                    "network error talking to OpenSubtitles: error decoding response body");
  }
  // An empty list is a successful search with no results, unlike the missing or null "data" above.
  os_.api.on("GET", OpensubtitlesDouble::kSearchPath,
             HttpDouble::Reply::json(200, R"({"data":[]})"));
  EXPECT_VALUE(client_.search({"x", "en", {}, {}, {}}), std::vector<SubtitleResult>{});
}

TEST_F(OpensubtitlesTest, LoginPostsTheCredentialsAndAnswersTokenAndQuota) {
  const auto session = client_.login("me", "p\"w");
  // These values come from the double's standard login reply, since nothing has been scripted yet.
  EXPECT_VALUE(session, (LoginSession{OpensubtitlesDouble::kToken, 20}));
  const auto seen = os_.api.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/v1/login");
  // Compared as text, so the order of the keys counts as well as the escaping of the quote inside
  // the password.
  EXPECT_EQ(seen[0].body, R"({"username":"me","password":"p\"w"})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Api-Key"), "the-api-key");
  EXPECT_EQ(seen[0].header("User-Agent"), "Olvane Tamberk v" OT_VERSION);

  os_.api.on("POST", OpensubtitlesDouble::kLoginPath,
             HttpDouble::Reply::json(200, R"({"token":"t"})"));
  // The quota is optional: a reply without "user" and one with a null allowed_downloads both give
  // a session with no quota, not a quota of 0.
  EXPECT_VALUE(client_.login("me", "pw"), (LoginSession{"t", std::nullopt}));
  os_.api.on("POST", OpensubtitlesDouble::kLoginPath,
             HttpDouble::Reply::json(200, R"({"token":"t","user":{"allowed_downloads":null}})"));
  EXPECT_VALUE(client_.login("me", "pw"), (LoginSession{"t", std::nullopt}));
}

TEST_F(OpensubtitlesTest, LoginFailuresByStatus) {
  struct Case {
    const char* name;
    HttpDouble::Reply reply;
    std::string text;
    bool login_failed;
  };
  // Only the 401 sets is_login_failed(), and its text leaves out the service's message. A 403
  // shows status and body as received, and a 200 that cannot be decoded counts as a network error.
  const Case cases[] = {
      {"401 is a refused login",
       HttpDouble::Reply::json(401, R"({"message":"Error, invalid username/password"})"),
       "OpenSubtitles login failed: check the username and password in Subtitle Settings", true},
      {"403 is an API error",
       HttpDouble::Reply::json(403, R"({"message":"You cannot consume this service"})"),
       R"(OpenSubtitles API error (status 403): {"message":"You cannot consume this service"})",
       false},
      {"200 without token", HttpDouble::Reply::json(200, R"({"user":{}})"),
       "network error talking to OpenSubtitles: error decoding response body", false},
      {"200 with a quota of the wrong kind",
       HttpDouble::Reply::json(200, R"({"token":"t","user":{"allowed_downloads":"20"}})"),
       "network error talking to OpenSubtitles: error decoding response body", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    os_.api.on("POST", OpensubtitlesDouble::kLoginPath, c.reply);
    const auto session = client_.login("me", "pw");
    // error() may only be read when there is no value, so a login that wrongly succeeds has to
    // stop the test here.
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().display_text(), c.text);
    EXPECT_EQ(session.error().is_login_failed(), c.login_failed);
  }
}

TEST_F(OpensubtitlesTest, DownloadPostsTheFileIdWithTheToken) {
  // The largest 64-bit id again, this time going out: the body below must hold all twenty digits,
  // without rounding or an exponent.
  const auto download = client_.download("tok", 18446744073709551615u);
  EXPECT_VALUE(download, (SubtitleDownload{os_.link_url(), "subtitle.srt", 17, std::nullopt}));
  const auto seen = os_.api.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/v1/download");
  EXPECT_EQ(seen[0].body, R"({"file_id":18446744073709551615})");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen[0].header("Api-Key"), "the-api-key");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("User-Agent"), "Olvane Tamberk v" OT_VERSION);

  os_.api.on("POST", OpensubtitlesDouble::kDownloadPath,
             HttpDouble::Reply::json(200, R"({"link":"https://x/y"})"));
  // Only the link is given here: the file name becomes "", the remaining count 0, and the allowed
  // count stays absent.
  EXPECT_VALUE(client_.download("tok", 1), (SubtitleDownload{"https://x/y", "", 0, std::nullopt}));
  os_.api.on(
      "POST", OpensubtitlesDouble::kDownloadPath,
      HttpDouble::Reply::json(200, R"({"link":"https://x/y","remaining":-1,"allowed":100})"));
  // The remaining count is signed, and -1 is passed on as it came instead of being raised to 0 or
  // refused.
  EXPECT_VALUE(client_.download("tok", 1), (SubtitleDownload{"https://x/y", "", -1, 100}));

  // A refused download is the service's answer, not a refused login.
  os_.api.on("POST", OpensubtitlesDouble::kDownloadPath,
             HttpDouble::Reply::json(401, "token expired"));
  const auto refused = client_.download("tok", 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().is_login_failed());
  EXPECT_EQ(refused.error().display_text(), "OpenSubtitles API error (status 401): token expired");
}

// `text` compressed as zlib writes it: gzip (window bits 31) or the zlib format of "deflate" (15).
std::string compressed(const std::string& text, int window_bits) {
  // Zeroed because deflateInit2 reads zalloc, zfree and opaque; null there selects zlib's own
  // allocator.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  // deflateBound needs the initialised stream, so it comes after deflateInit2. The buffer must
  // take the whole output, as deflate is called only once.
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  // next_in is declared without const, hence the cast; deflate only reads the input.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // Z_STREAM_END means that all input was taken and the trailer written; Z_OK would mean the
  // buffer ran out first.
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Cuts off the unused zero bytes, which would otherwise follow the compressed stream in the
  // reply body.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A subtitle is kept byte for byte whatever its encoding (older ones are often Latin-1), and a
// link that compresses its reply unasked still gives the subtitle itself.
TEST_F(OpensubtitlesTest, TheLinkGetsNoCredentialAndItsBytesAreKept) {
  // A \x escape takes in all hex digits that follow, so each one here is followed by a blank or a
  // letter beyond f; "\xE9e" would not be two characters.
  const std::string latin1 =
      "1\r\n00:00:01,000 --> 00:00:02,000\r\nCaf\xE9 cr\xE8me, \xE0 bient\xF4t\r\n";
  // The byte FF occurs nowhere in valid UTF-8, so decoding and re-encoding the text would change
  // it and fail the comparison.
  const std::string utf8 = "caf\xC3\xA9 \xFF!";
  struct Case {
    const char* name;
    std::string body;
    const char* encoding;  // nullptr: none
    std::string saved;
  };
  const Case cases[] = {
      {"Latin-1", latin1, nullptr, latin1},
      {"UTF-8 with an invalid byte", utf8, nullptr, utf8},
      {"gzip", compressed(latin1, 31), "gzip", latin1},
      {"deflate", compressed(utf8, 15), "deflate", utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpDouble::Reply reply = HttpDouble::Reply::text(200, c.body);
    if (c.encoding != nullptr) reply.headers.emplace_back("Content-Encoding", c.encoding);
    os_.links.on("GET", OpensubtitlesDouble::kLinkPath, reply);
    // For the compressed cases the body sent and the text expected differ, which shows that
    // Content-Encoding is undone before the text is returned.
    EXPECT_VALUE(client_.fetch_subtitle_text(os_.link_url()), c.saved);
  }
  // Taken once after the loop, so it holds one request for each case; the header checks look at
  // the first.
  const auto seen = os_.links.requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  EXPECT_FALSE(seen[0].has_header("Accept-Encoding"));
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_FALSE(seen[0].has_header("Api-Key"));
  EXPECT_FALSE(seen[0].has_header("Authorization"));
  EXPECT_FALSE(seen[0].has_header("User-Agent"));
  // Fetching a link goes straight to its address and makes no call to the API.
  EXPECT_EQ(os_.api.request_count(), 0u);

  os_.links.on("GET", OpensubtitlesDouble::kLinkPath, HttpDouble::Reply::text(410, "gone"));
  EXPECT_ERR_TEXT(client_.fetch_subtitle_text(os_.link_url()).map_error([](const auto& e) {
    return e.display_text();
  }),
                  "OpenSubtitles API error (status 410): gone");
}

TEST_F(OpensubtitlesTest, OnlyHttpAndHttpsLinksAreFetched) {
  // Leaves host and port of the running double, so that a link fetched by mistake would reach it
  // and show in the count at the end.
  const std::string api_host = os_.api.url().substr(std::string("http://").size());
  for (const std::string& link : std::vector<std::string>{
           "file:///etc/passwd", "ftp://" + api_host + "/x.srt", api_host + "/x.srt",
           "//" + api_host + "/x.srt", std::string(""), "gopher://" + api_host + "/"}) {
    SCOPED_TRACE(link);
    // The wrong schemes, the links with no scheme and the empty link all give the same error text.
    EXPECT_ERR_TEXT(
        client_.fetch_subtitle_text(link).map_error([](const auto& e) { return e.display_text(); }),
        "network error talking to OpenSubtitles: builder error");
  }
  EXPECT_EQ(os_.request_count(), 0u);
}

TEST_F(OpensubtitlesTest, TransportFailuresAndCredentialsThatCannotBeSent) {
  // Only the address outlives the lambda: the double goes out of scope on return, so nothing is
  // left there to accept the connection.
  const auto closed = [] {
    const auto d = test::RawTcpDouble::replying("");
    return d->url();
  }();
  const OpensubtitlesClient unreachable("k", closed + "/api/v1");
  // The error names the full address with its query, so it also shows how the base address and the
  // path are joined.
  EXPECT_ERR_TEXT(unreachable.search({"x", "en", {}, {}, {}}).map_error([](const auto& e) {
    return e.display_text();
  }),
                  "network error talking to OpenSubtitles: error sending request for url (" +
                      closed + "/api/v1/subtitles?languages=en&query=x)");
  // A key holding a line break would split the request head: it never reaches the wire.
  const OpensubtitlesClient broken_key("k\r\nX-Injected: 1", os_.base_url());
  EXPECT_ERR_TEXT(
      broken_key.login("me", "pw").map_error([](const auto& e) { return e.display_text(); }),
      "network error talking to OpenSubtitles: builder error");
  // A single trailing line break in the token is enough to be refused, before anything is sent.
  EXPECT_ERR_TEXT(
      client_.download("tok\n", 1).map_error([](const auto& e) { return e.display_text(); }),
      "network error talking to OpenSubtitles: builder error");
  // Covers both refused credentials: the error text alone would not prove that no request went
  // out.
  EXPECT_EQ(os_.request_count(), 0u);
}

}  // namespace
}  // namespace ot::core::web::opensubtitles
