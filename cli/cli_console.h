// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the command-line mode writes: whole lines. Standard output is kept in blocks (at most
// 64 KiB or 1,000 lines, so a killed run loses no more than that) and written out before
// anything goes to standard error and at the end, so the two streams keep their order on one
// terminal or pipe without a write per line. The first line goes out at once: an output that
// takes nothing (/dev/full, a full disk, a closed pipe) is known after the first file.
//
// Names and other outside texts in those lines pass through out_text or err_text first: on a
// terminal a control character in a file name would otherwise recolour it, move its cursor or
// split a report line, so there each one is shown as \xHH; a pipe or a file gets the text as it is.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace ot::cli {

// `text` with every C0 control character, DEL and C1 control character (U+0080 to U+009F) shown
// as a backslash, "x" and two upper-case hexadecimal digits of its code point. A byte that is not
// part of valid UTF-8 is shown the same way with its own value, since a terminal that is not in
// UTF-8 mode takes the bytes 0x80 to 0x9F for C1 controls. Everything else stays.
[[nodiscard]] std::string show_controls(std::string_view text);

class Console {
 public:
  // `out_is_terminal` and `err_is_terminal`: whether the streams end on a terminal.
  Console(std::ostream& out, std::ostream& err, bool out_is_terminal = false,
          bool err_is_terminal = false)
      : out_(out), err_(err), out_terminal_(out_is_terminal), err_terminal_(err_is_terminal) {}
  ~Console() { flush(); }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // `text` is one or more whole lines, each ending in a line feed.
  void out(std::string_view text) {
    pending_.append(text);
    pending_lines_ += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (!started_ || pending_.size() >= kBlockBytes || pending_lines_ >= kBlockLines) flush();
  }
  void err(std::string_view text) {
    flush();  // everything before it on standard output comes first
    err_ << text;
    err_.flush();
  }
  // Once standard output fails, what is meant for it is dropped, or with keep_on_error given,
  // written to standard error after a line that says why.
  void flush();
  // The report's lines are the only record of what a run did: from here on, lines standard
  // output could not take go to standard error instead.
  void keep_on_error();
  // The system error of the write to standard output that failed, 0 while none has.
  [[nodiscard]] int out_errno() const { return out_errno_; }
  // Whether the failure of standard output has been told on standard error already.
  [[nodiscard]] bool out_error_told() const { return told_; }

  // A name or outside text as it may go into a line for out or err.
  [[nodiscard]] std::string out_text(std::string_view text) const {
    return out_terminal_ ? show_controls(text) : std::string(text);
  }
  [[nodiscard]] std::string err_text(std::string_view text) const {
    return err_terminal_ ? show_controls(text) : std::string(text);
  }

 private:
  std::ostream& out_;
  std::ostream& err_;
  bool out_terminal_;
  bool err_terminal_;
  void tell_out_error();

  std::string pending_;
  std::size_t pending_lines_ = 0;
  int out_errno_ = 0;
  bool started_ = false;  // a first write to standard output was made
  bool keep_ = false;
  bool told_ = false;
  static constexpr std::size_t kBlockBytes = 64 * 1024;
  static constexpr std::size_t kBlockLines = 1000;
};

}  // namespace ot::cli
