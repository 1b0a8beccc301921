// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the command-line plan reads a collected path: its file name, and the "name" and "ext"
// bindings.

#include <optional>
#include <string>
#include <string_view>

namespace ot::cli {

struct StemExt {
  std::string stem;  // lossy text, case kept
  std::string ext;   // lossy text without the dot, lower-cased; empty when there is none

  bool operator==(const StemExt&) const = default;
};

// The path's last component when it is an ordinary name: trailing "/" and "." are passed
// over; a path that ends in ".." or is only a root (or only ".") has none. Raw bytes.
[[nodiscard]] std::optional<std::string_view> file_name_bytes(std::string_view path);

// Stem and extension split at the file name's last ".", unless that dot is its only one and
// comes first (".mkv" is all stem). Without a file name the stem is the whole path. The
// extension is lower-cased by the full Unicode mapping, final sigma included.
[[nodiscard]] StemExt split_stem_ext(std::string_view path);

// The text every guess reads: the file name as lossy text, the empty text when there is none.
[[nodiscard]] std::string guess_input(std::string_view path);

}  // namespace ot::cli
