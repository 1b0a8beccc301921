// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The checksum commands of the SFV panel and the naming hashes of the Rename panel.

#include <string>
#include <vector>

#include "commands/host.h"
#include "core/sfv.h"

namespace ot::commands {

// One ChecksumOutcome per path, in order; a file that cannot be read carries its error.
[[nodiscard]] core::Json compute_checksums(const std::vector<std::string>& paths,
                                           core::ChecksumKind kind);

// One NamingHashOutcome per path, in order, each file read once for all three digests.
[[nodiscard]] core::Json compute_naming_hashes(const std::vector<std::string>& paths);

// A VerifyOutcome; fails only when the checksum file itself cannot be read as UTF-8 text.
[[nodiscard]] Answer verify_checksum_file(const std::string& checksum_file_path,
                                          core::ChecksumKind kind);

// Builds the file from the rows, asks where to save it ("<defaultName>.<ext>" suggested) and
// writes it. The saved path as text, or null when the user cancels.
[[nodiscard]] Answer save_checksum_file(const Host& app, const std::string& default_name,
                                        const std::vector<core::ChecksumFileRow>& rows,
                                        core::ChecksumKind kind);

}  // namespace ot::commands
