// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_names.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "core/paths.h"

namespace ot::cli {
namespace {

// Finds the last component of a raw path and splits it into stem and extension. split_stem_ext and
// guess_input both start from file_name_bytes, which returns a view into the caller's bytes, valid
// only as long as they are; the pieces become lossy text afterwards. Extensions in plain ASCII are
// lower-cased here without ICU.
std::string lower_extension(std::string text) {
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }
  // ICU's root-locale lower-casing applies the context-sensitive final-sigma rule.
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace

std::optional<std::string_view> file_name_bytes(std::string_view path) {
  std::string_view rest = path;
  for (;;) {
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest == ".") return std::nullopt;
    if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "/.") {
      // Goes round again because more may follow: "a/b/./" loses "/", then "/.", and leaves "a/b".
      rest.remove_suffix(2);
      continue;
    }
    break;
  }
  if (rest.empty()) return std::nullopt;
  const std::size_t slash = rest.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  if (last == "..") return std::nullopt;
  return last;
}

StemExt split_stem_ext(std::string_view raw) {
  const auto name = file_name_bytes(raw);
  if (!name) return {core::lossy_utf8(raw), {}};
  const std::size_t dot = name->rfind('.');
  // Only the last dot splits: "a.tar.GZ" gives "a.tar" and "gz", while "a." gives "a" and an empty
  // extension.
  if (dot == std::string_view::npos || dot == 0) return {core::lossy_utf8(*name), {}};
  return {core::lossy_utf8(name->substr(0, dot)),
          lower_extension(core::lossy_utf8(name->substr(dot + 1)))};
}

std::string guess_input(std::string_view path) {
  const auto name = file_name_bytes(path);
  return name ? core::lossy_utf8(*name) : std::string();
}

}  // namespace ot::cli
