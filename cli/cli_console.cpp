#include "cli/cli_console.h"

#include "core/paths.h"

namespace ot::cli {
namespace {

// The length of the UTF-8 sequence that `lead` starts, 0 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

void append_escape(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[(value >> 4) & 0xF];
  out += kHex[value & 0xF];
}

}  // namespace

std::string show_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t n = sequence_length(lead);
    if (n == 0 || i + n > text.size() || !core::is_valid_utf8(text.substr(i, n))) {
      append_escape(out, lead);
      ++i;
      continue;
    }
    const auto second = n > 1 ? static_cast<unsigned char>(text[i + 1]) : 0u;
    if (n == 1 && (lead < 0x20 || lead == 0x7F)) {
      append_escape(out, lead);
    } else if (n == 2 && lead == 0xC2 && second <= 0x9F) {
      append_escape(out, second);  // U+0080 to U+009F: the code point is the second byte
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace ot::cli
