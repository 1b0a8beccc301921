// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/bridge.h"

#include <cctype>

#include "shell/shell.h"

namespace ot::shell {
namespace {

// Handles the text exchanged with the page and decides which addresses it may go to. An incoming
// JSON message becomes a command name with an arguments object, or an error text; results and
// errors go back wrapped in an object under "ok" or "err". Navigation is decided by exact matches
// on two special addresses first, then by the page's origin, then by the scheme. The functions
// keep no state between calls.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Only `text` is lowered, so `prefix` must be given in lower case. The cast matters because
    // `tolower` is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

tl::expected<BridgeCall, std::string> parse_bridge_message(std::string_view json) {
  constexpr std::string_view kBad = "the page sent a malformed command call";
  nlohmann::ordered_json message =
      nlohmann::ordered_json::parse(json, nullptr, /*allow_exceptions=*/false);
  // With exceptions turned off, a parse failure shows up as a discarded value.
  if (message.is_discarded() || !message.is_object()) return tl::make_unexpected(std::string(kBad));
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return tl::make_unexpected(std::string(kBad));
  // Arguments start as an empty object, so a message with missing or null "args" still yields an
  // object.
  BridgeCall call{cmd->get<std::string>(), nlohmann::ordered_json::object()};
  if (const auto args = message.find("args"); args != message.end() && !args->is_null()) {
    if (!args->is_object()) {
      return tl::make_unexpected("the arguments of `" + call.cmd + "` are not an object");
    }
    call.args = std::move(*args);
  }
  return call;
}

// The input is spliced in without parsing, so it must already be valid JSON: [1] becomes
// {"ok":[1]}, and an empty string gives {"ok":null}.
std::string ok_envelope(std::string compact_json) {
  if (compact_json.empty()) compact_json = "null";
  compact_json.insert(0, "{\"ok\":");
  compact_json += '}';
  return compact_json;
}

std::string err_envelope(std::string_view text) {
  nlohmann::ordered_json envelope = {{"err", std::string(text)}};
  // A text with broken UTF-8 still reaches the page, with U+FFFD for what cannot be read.
  return envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string unknown_command_text(std::string_view name) {
  return "unknown command `" + std::string(name) + "`";
}

// Requiring a slash right after the origin rejects a longer host name that merely begins with it,
// and also the bare origin.
bool is_page_uri(std::string_view uri) {
  return uri.size() > kPageOrigin.size() && uri.substr(0, kPageOrigin.size()) == kPageOrigin &&
         uri[kPageOrigin.size()] == '/';
}

// The equal length makes prefix and suffix together an exact match, so an added query or fragment
// fails.
bool is_bridge_call_uri(std::string_view uri) {
  return uri.size() == kPageOrigin.size() + kBridgeCallPath.size() &&
         uri.starts_with(kPageOrigin) && uri.ends_with(kBridgeCallPath);
}

bool is_script_reference_uri(std::string_view uri) {
  return uri.size() == kPageOrigin.size() + kScriptReferencePath.size() &&
         uri.starts_with(kPageOrigin) && uri.ends_with(kScriptReferencePath);
}

std::string script_reference_file_uri(const std::filesystem::path& executable) {
  const std::filesystem::path file =
      (executable.parent_path() / OT_DOC_DIR_FROM_BINDIR / "script-language.md").lexically_normal();
  // Every byte but the unreserved ones and "/" is percent-encoded.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // Bytes are read as unsigned so that the shift gives a valid index: 0xC3 becomes %C3.
  for (const unsigned char c : file.native()) {
    if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri;
}

// The exact addresses must be tested before the origin, whose check could otherwise allow them as
// ordinary pages. Schemes other than http and https end in a refusal.
Navigation classify_navigation(std::string_view uri) {
  if (is_script_reference_uri(uri)) return Navigation::OpenOutside;
  if (is_bridge_call_uri(uri)) return Navigation::Refuse;
  if (is_page_uri(uri)) return Navigation::Allow;
  if (starts_with_nocase(uri, "https://") || starts_with_nocase(uri, "http://")) {
    return Navigation::OpenOutside;
  }
  return Navigation::Refuse;
}

}  // namespace ot::shell
