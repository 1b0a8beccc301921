// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The walk that turns the files and folders given on the command line into one sorted file
// list, and the path order it sorts by.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ot::core {

// Files as given, folders walked depth first (following links, ending on link cycles, leaving
// out dot-named entries inside folders), sorted by path components and freed of duplicates.
// Unreadable or missing paths are passed over in silence.
[[nodiscard]] std::vector<std::string> expand_inputs(
    const std::vector<std::filesystem::path>& inputs);

// Appends what one path yields to `out` (a file, or the files under a folder), unsorted at the
// top level.
void collect(const std::filesystem::path& path, std::vector<std::string>& out);

// The path order used by expand_inputs: component by component, root before "." before ".."
// before names, names byte by byte, a path that runs out first coming first.
[[nodiscard]] bool path_less(std::string_view a, std::string_view b);
[[nodiscard]] bool path_equal(std::string_view a, std::string_view b);

}  // namespace ot::core
