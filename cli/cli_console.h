#pragma once
// Where the command-line mode writes: whole lines. Standard output is kept in large blocks and
// written out before anything goes to standard error and at the end, so the two streams keep
// their order on one terminal or pipe without a write per line.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace ot::app::cli {

class Console {
 public:
  Console(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
  ~Console() { flush(); }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // `text` is one or more whole lines, each ending in a line feed.
  void out(std::string_view text) {
    pending_.append(text);
    if (pending_.size() >= kBlockBytes) flush();
  }
  void err(std::string_view text) {
    flush();  // everything before it on standard output comes first
    err_ << text;
    err_.flush();
  }
  void flush() {
    if (pending_.empty()) return;
    out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    out_.flush();
    pending_.clear();
  }

 private:
  static constexpr std::size_t kBlockBytes = 64 * 1024;
  std::ostream& out_;
  std::ostream& err_;
  std::string pending_;
};

}  // namespace ot::app::cli
