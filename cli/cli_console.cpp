// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_console.h"

#include <fmt/format.h>

#include "base/sys_error.h"
#include "base/utf8.h"

namespace ot::cli {
namespace {

// Buffers report lines for standard output and escapes control characters. flush hands the pending
// block to the stream, and the first failure is kept in out_errno_, after which no block is tried
// there again. Later blocks are dropped, or go to standard error once keep_on_error was called.
void append_escape(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[(value >> 4) & 0xF];
  out += kHex[value & 0xF];
}

}  // namespace

void Console::keep_on_error() {
  keep_ = true;
  // A failure from before this call is told now; blocks already dropped are not brought back.
  if (out_errno_ != 0) tell_out_error();
}

void Console::tell_out_error() {
  if (told_) return;
  err_ << fmt::format("error: couldn't write to standard output: {}; the report goes on here\n",
                      base::sys_error_text(out_errno_));
  err_.flush();
  told_ = true;
}

void Console::flush() {
  if (pending_.empty()) return;
  started_ = true;
  if (out_errno_ == 0) {
    // Cleared so that an earlier call's errno isn't reported for this write; EIO stands in when
    // the stream fails without setting one.
    errno = 0;
    out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    out_.flush();
    if (out_) {
      pending_.clear();
      pending_lines_ = 0;
      return;
    }
    out_errno_ = errno != 0 ? errno : EIO;
    // Some of the block may have reached the output before it failed; all of it is told here.
    if (keep_) tell_out_error();
  }
  if (keep_) {
    err_ << pending_;
    err_.flush();
  }
  pending_.clear();
  pending_lines_ = 0;
}

std::string show_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const base::utf8::Sequence seq = base::utf8::sequence_at(text, i);
    if (!seq.valid) {
      append_escape(out, static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    // C0 controls, DEL and the C1 controls U+0080 to U+009F.
    if (seq.c < 0x20 || (seq.c >= 0x7F && seq.c <= 0x9F)) {
      // U+0085, two bytes in UTF-8, becomes one escape, \x85.
      append_escape(out, static_cast<unsigned>(seq.c));
    } else {
      out.append(text.substr(i, seq.size));
    }
    i += seq.size;
  }
  return out;
}

}  // namespace ot::cli
