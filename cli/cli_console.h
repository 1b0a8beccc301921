#pragma once
// Where the command-line mode writes: whole lines, standard output flushed at every line so
// that its lines and those on standard error keep their order on one terminal.

#include <ostream>
#include <string_view>

namespace ot::app::cli {

class Console {
 public:
  Console(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  // `text` is one or more whole lines, each ending in a line feed.
  void out(std::string_view text) {
    out_ << text;
    out_.flush();
  }
  void err(std::string_view text) {
    out_.flush();  // whatever a template script printed comes first
    err_ << text;
    err_.flush();
  }

 private:
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace ot::app::cli
