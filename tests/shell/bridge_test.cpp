// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge's message shape and envelopes, navigation choices and dropped URI lists.

#include <gtest/gtest.h>

#include "shell/bridge.h"
#include "shell/drop.h"
#include "support/expected.h"

namespace ot::test {
namespace {

// Checks the text functions between page and window using literal input, with no window or event
// loop. A posted message becomes a command name and arguments, an answer or error becomes a JSON
// envelope, a URI is sorted into allow, refuse or open outside, and dropped URIs become paths and
// then an event script. Results are mostly compared as whole texts, so a change in spacing, key
// order or error wording fails here.
TEST(BridgeMessage, TakesACommandNameAndAnArgumentsObject) {
  struct Case {
    std::string_view name;
    std::string_view message;
    std::string_view cmd;   // empty: refused
    std::string_view args;  // the arguments as compact JSON
    std::string_view error;
  };
  // Missing and null arguments both come out as an empty object, so a command needn't tell them
  // apart. Only arguments of the wrong type are refused with the command's name; a bad name, a
  // non-object and unparsable text share one message.
  const Case cases[] = {
      {"full", R"({"cmd":"save_theme","args":{"theme":"ocean","n":1}})", "save_theme",
       R"({"theme":"ocean","n":1})", ""},
      {"no arguments", R"({"cmd":"get_theme"})", "get_theme", "{}", ""},
      {"null arguments", R"({"cmd":"get_theme","args":null})", "get_theme", "{}", ""},
      {"arguments not an object", R"({"cmd":"x","args":[1]})", "", "",
       "the arguments of `x` are not an object"},
      {"name not a text", R"({"cmd":7,"args":{}})", "", "",
       "the page sent a malformed command call"},
      {"not an object", R"("get_theme")", "", "", "the page sent a malformed command call"},
      {"not JSON", R"({cmd: 'x'})", "", "", "the page sent a malformed command call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = shell::parse_bridge_message(c.message);
    if (c.cmd.empty()) {
      EXPECT_ERR_TEXT(call, std::string(c.error));
    } else {
      ASSERT_OK(call);
      EXPECT_EQ(call->cmd, c.cmd);
      // The "full" row keeps theme before n, though sorting by key would swap them, so the
      // arguments must hold the order the page sent.
      EXPECT_EQ(call->args.dump(), c.args);
    }
  }
}

TEST(BridgeEnvelope, WrapsAnswersAndTexts) {
  // The answer is already JSON and goes in as it stands, with empty text becoming null; the error
  // is plain text and gets quoted and escaped.
  EXPECT_EQ(shell::ok_envelope(R"([1,"a"])"), R"({"ok":[1,"a"]})");
  EXPECT_EQ(shell::ok_envelope(""), R"({"ok":null})");
  EXPECT_EQ(shell::err_envelope("couldn't write \"x\": No space"),
            R"({"err":"couldn't write \"x\": No space"})");
  // Broken UTF-8 in an error text (a file name) still gives a readable envelope.
  EXPECT_EQ(shell::err_envelope("bad \xff name"), "{\"err\":\"bad \xEF\xBF\xBD name\"}");
}

TEST(Navigation, OnlyThePageStaysInTheWindow) {
  struct Case {
    std::string_view uri;
    shell::Navigation expected;
  };
  const Case cases[] = {
      {"app://localhost/index.html", shell::Navigation::Allow},
      {"app://localhost/assets/index-x.js", shell::Navigation::Allow},
      {"app://localhost", shell::Navigation::Refuse},
      {"app://localhost.evil/index.html", shell::Navigation::Refuse},
      {"app://other/index.html", shell::Navigation::Refuse},
      {"https://www.themoviedb.org/", shell::Navigation::OpenOutside},
      {"HTTP://example.com/", shell::Navigation::OpenOutside},
      {"app://localhost/docs/script-language.md", shell::Navigation::OpenOutside},
      {"app://localhost/docs/script-language.md#top", shell::Navigation::Allow},
      {"app://localhost/docs/other.md", shell::Navigation::Allow},
      // Calls are posted there; the view never shows it.
      {"app://localhost/bridge", shell::Navigation::Refuse},
      {"file:///etc/passwd", shell::Navigation::Refuse},
      {"javascript:alert(1)", shell::Navigation::Refuse},
      {"about:blank", shell::Navigation::Refuse},
      {"data:text/html,x", shell::Navigation::Refuse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.uri));
    EXPECT_EQ(shell::classify_navigation(c.uri), c.expected);
  }
}

TEST(Navigation, TheScriptReferenceIsTheOneInstalledBesideTheProgram) {
  EXPECT_EQ(shell::script_reference_file_uri("/usr/bin/olvane-tamberk"),
            "file:///usr/share/doc/olvane-tamberk/script-language.md");
  // The bin folder is swapped for share/doc beside it, and each path is percent-encoded: the space
  // becomes %20 and the plus %2B, while slashes stay.
  EXPECT_EQ(shell::script_reference_file_uri("/opt/My Tools+/bin/olvane-tamberk"),
            "file:///opt/My%20Tools%2B/share/doc/olvane-tamberk/script-language.md");
}

TEST(Drops, UriListsBecomeLocalPaths) {
  // Six entries give three paths: the comment, the https address and the empty entry fall away.
  // The byte %FF is not valid UTF-8, so it becomes U+FFFD.
  const std::vector<std::string> uris = {
      "# a comment line",
      "file:///media/Show%20S01E01.mkv",
      "file:///media/%C3%BC.mp4",
      "file:///media/bad%FFname.avi",
      "https://example.com/remote.mkv",
      "",
  };
  EXPECT_EQ(shell::paths_from_uri_list(uris),
            (std::vector<std::string>{"/media/Show S01E01.mkv", "/media/\xC3\xBC.mp4",
                                      "/media/bad\xEF\xBF\xBDname.avi"}));
}

TEST(Drops, TheEventScriptCarriesKindPathsAndPosition) {
  // The whole-number x of 3 is written as 3.0, and the quotes in the path are escaped so they
  // can't end the string early.
  EXPECT_EQ(shell::drop_event_script("drop", {"/a \"b\".mkv"}, 3, 4.5),
            R"(window.dispatchEvent(new CustomEvent("olvane-drag-drop",{detail:)"
            R"({"type":"drop","paths":["/a \"b\".mkv"],"position":{"x":3.0,"y":4.5}}}));)");
}

}  // namespace
}  // namespace ot::test
