// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The per-user configuration directory shared by the settings, the presets and the rename
// history, and by the command-line credential lookups.

#include <sys/types.h>  // mode_t

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace ot::core {

inline constexpr std::string_view kAppIdentifier = "did.ezeruzureraza.roz";

// The base is $XDG_CONFIG_HOME when absolute, else $HOME/.config when HOME is absolute (an
// empty or relative HOME does not count), else .config under the account's home directory.
// Error: "couldn't resolve the app config directory: " + why.
[[nodiscard]] tl::expected<std::filesystem::path, std::string> resolve_config_dir();

// resolve_config_dir(), then creates it with every missing ancestor, each at mode 0700 whatever
// the umask, so that no other user can plant files there; folders that exist are left as they
// are.
// Error: the resolve error, or "couldn't create " + path + ": " + system error text.
[[nodiscard]] tl::expected<std::filesystem::path, std::string> ensure_config_dir();

// Creates `dir` and its missing ancestors with `mode` (less the umask); the error text is
// "couldn't create <dir>: <sys error>".
[[nodiscard]] tl::expected<void, std::string> create_dir_all(const std::filesystem::path& dir,
                                                             mode_t mode = 0777);

}  // namespace ot::core
