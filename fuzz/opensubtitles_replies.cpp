// SPDX-License-Identifier: GPL-3.0-or-later
// The OpenSubtitles reply decoders on arbitrary bytes: a record or nothing, never a crash. A
// decoded search keeps only hits with a file, and every decoded text is valid UTF-8, so it can
// cross the bridge as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/paths.h"
#include "core/web/opensubtitles.h"

namespace os = ot::core::web::opensubtitles;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (const auto hits = os::decode_search(body)) {
    for (const auto& hit : *hits) {
      if (!ot::core::is_valid_utf8(hit.release) || !ot::core::is_valid_utf8(hit.language))
        std::abort();
      if (hit.uploader && !ot::core::is_valid_utf8(*hit.uploader)) std::abort();
      (void)ot::core::json::to_compact(os::to_json(hit));
    }
  }
  if (const auto session = os::decode_login(body)) {
    if (!ot::core::is_valid_utf8(session->token)) std::abort();
  }
  if (const auto download = os::decode_download(body)) {
    if (!ot::core::is_valid_utf8(download->link) || !ot::core::is_valid_utf8(download->file_name))
      std::abort();
  }
  return 0;
}
