// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The embedded page: its files, each one brotli stream in the executable, decoded per request.
// No GTK here, so the application and the tests can describe and read the table alone.

#include <cstddef>  // size_t
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace ot::shell {

struct PageFile {
  std::string_view path;          // "/index.html", "/assets/index-….css", …
  std::string_view content_type;  // exact: WebKit refuses scripts served under any other type
  std::span<const unsigned char> brotli;
  std::size_t size = 0;  // decoded size in bytes
};

// What the shell serves: the page files and the build's script hashes (policy source texts
// "'sha256-…'"). The hashes only matter under a content security policy, and the page is served
// without one.
struct AssetSource {
  std::span<const PageFile> files;
  std::span<const std::string_view> script_hashes;
};

// The table built into the executable from the page build.
[[nodiscard]] const AssetSource& page_assets();

// The file for a request path; "/" stands for "/index.html".
[[nodiscard]] const PageFile* find_page_file(const AssetSource& source, std::string_view path);

// Decodes one file's stream; fails when the stream is damaged or its size is not the recorded one.
[[nodiscard]] tl::expected<std::string, std::string> decode_page_file(const PageFile& file);

}  // namespace ot::shell
