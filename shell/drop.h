// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Native file drops, as the page receives them: a DOM event on the window with the dropped paths.

#include <string>
#include <string_view>
#include <vector>

namespace ot::shell {

inline constexpr std::string_view kDropEventName = "olvane-drag-drop";

// The local paths of a text/uri-list (RFC 2483): comment lines and non-file URIs are skipped,
// each path is converted to text with U+FFFD for bytes that are not UTF-8.
[[nodiscard]] std::vector<std::string> paths_from_uri_list(const std::vector<std::string>& uris);

// A script that dispatches the drop event ("enter", "over", "drop" or "leave") on the window;
// its detail is {type, paths, position: {x, y}}.
[[nodiscard]] std::string drop_event_script(std::string_view kind,
                                            const std::vector<std::string>& paths, double x,
                                            double y);

}  // namespace ot::shell
