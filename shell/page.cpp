// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/page.h"

#include <cstdint>

#include <brotli/decode.h>

namespace ot::shell {

const PageFile* find_page_file(const AssetSource& source, std::string_view path) {
  if (path == "/" || path.empty()) path = "/index.html";
  for (const PageFile& file : source.files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

tl::expected<std::string, std::string> decode_page_file(const PageFile& file) {
  // One extra byte of room tells a stream that decodes longer than recorded from an exact fit.
  std::string out(file.size + 1, '\0');
  std::size_t decoded = out.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &decoded,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) {
    return tl::make_unexpected("the embedded page file " + std::string(file.path) + " is damaged");
  }
  out.resize(decoded);
  return out;
}

}  // namespace ot::shell
