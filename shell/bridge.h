// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The page side of the command bridge, without GTK: what a message from the page must look like,
// the envelope of every answer, and where the page may go.

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace ot::shell {

// The name under which the page posts its calls: window.webkit.messageHandlers.<name>.
inline constexpr std::string_view kBridgeHandlerName = "olvane";

// Calls and answers that run to megabytes travel as bytes instead: the page posts the call's JSON
// text as the body of a request to this path under its own address, and the envelope comes back
// as the response's body. A script message carries its text through WebKit's string conversions
// twice on each side, which costs about 40 ms a megabyte.
inline constexpr std::string_view kBridgeCallPath = "/bridge";

struct BridgeCall {
  std::string cmd;
  nlohmann::ordered_json args;  // always an object
};

// A message is {"cmd": text, "args": object}; anything else is refused with a text.
[[nodiscard]] tl::expected<BridgeCall, std::string> parse_bridge_message(std::string_view json);

// Answers always travel as one of two envelopes, so the page can tell an answer from a failure
// without WebKit's own error path (which wraps texts in Error objects). The answer's text is
// wrapped where it stands: answers can run to megabytes.
[[nodiscard]] std::string ok_envelope(std::string compact_json);
[[nodiscard]] std::string err_envelope(std::string_view text);

[[nodiscard]] std::string unknown_command_text(std::string_view name);

// True for a document served from the embedded page (app://localhost/…).
[[nodiscard]] bool is_page_uri(std::string_view uri);
// True for the address the page posts its calls to (app://localhost/bridge).
[[nodiscard]] bool is_bridge_call_uri(std::string_view uri);

enum class Navigation {
  Allow,        // the embedded page itself (never the address calls are posted to)
  OpenOutside,  // a web address or the script reference: the desktop shows it, never the window
  Refuse,       // anything else (local files, data, other schemes)
};
[[nodiscard]] Navigation classify_navigation(std::string_view uri);

// The page links to the script language's reference under its own address, since the web view
// lets no page link to a local file; the desktop then opens the reference installed with the
// program, found from the executable's folder as the window module is.
inline constexpr std::string_view kScriptReferencePath = "/docs/script-language.md";
[[nodiscard]] bool is_script_reference_uri(std::string_view uri);
// The file address of the installed reference for the executable at `executable`.
[[nodiscard]] std::string script_reference_file_uri(const std::filesystem::path& executable);

}  // namespace ot::shell
