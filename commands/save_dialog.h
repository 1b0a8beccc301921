// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The shared end of the two save commands: ask where, then write the whole text there.

#include <string>
#include <string_view>

#include "commands/host.h"

namespace ot::commands {

// Shows the save dialog with `suggested_name` and writes `content` to the chosen file (created,
// or replaced whole keeping its mode; a new file gets 0666 less the umask). Answers the path as
// text, or null when the user cancels. A failed write answers the bare system error text.
[[nodiscard]] Answer save_text_via_dialog(const Host& app, const std::string& suggested_name,
                                          std::string_view content);

// The write alone, for callers that already have a path.
[[nodiscard]] tl::expected<void, std::string> write_whole_file(const std::filesystem::path& path,
                                                               std::string_view content);

}  // namespace ot::commands
