// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The strict JSON reader: a pull reader for the services' JSON replies, which the clients decode
// straight into their records. (The history file alone is read by RapidJSON's event reader, from
// the file in pieces, since at 150 MB it is never held whole; core/history_codec.h, with the
// same nesting bound.) Declared members are read with their exact JSON kind (integers only from
// integer literals in range, null only where a caller asks for it), everything else is checked for
// syntax and skipped without being built. A number beyond the range of a double fails wherever it
// stands, as any JSON parser would refuse it. Nesting deeper than the bound fails; after the one
// top-level value only white space may follow. A failure leaves the reader failed: every later
// call fails too. Skipped strings are checked for escapes and control characters but not for
// UTF-8, kept strings must be valid UTF-8.

#include <cstddef>  // size_t
#include <cstdint>
#include <string>
#include <string_view>

namespace ot::core::web {

class JsonReader {
 public:
  static constexpr int kDefaultMaxDepth = 128;

  explicit JsonReader(std::string_view text, int max_depth = kDefaultMaxDepth)
      : text_(text), max_depth_(max_depth) {}

  [[nodiscard]] bool failed() const { return failed_; }

  // Whether the next value is the literal null (nothing is consumed).
  [[nodiscard]] bool next_is_null();

  [[nodiscard]] bool read_null();
  [[nodiscard]] bool read_bool(bool& out);
  [[nodiscard]] bool read_string(std::string& out);
  [[nodiscard]] bool read_u64(std::uint64_t& out);
  [[nodiscard]] bool read_i64(std::int64_t& out);
  [[nodiscard]] bool read_i32(std::int32_t& out);
  [[nodiscard]] bool skip();

  // Reads one object; `member(std::string_view key) -> bool` is called for every member and must
  // read (or skip) its value. The key stays valid only until the value is read.
  template <typename F>
  [[nodiscard]] bool object(F&& member) {
    if (!open('{')) return false;
    if (close_if('}')) return true;
    for (;;) {
      std::string_view key;
      if (!read_key(key)) return false;
      if (!member(key)) return fail();
      const int next = after_element('}');
      if (next < 0) return false;
      if (next == 0) return true;
    }
  }

  // Reads one array; `element() -> bool` is called for every element and must read it.
  template <typename F>
  [[nodiscard]] bool array(F&& element) {
    if (!open('[')) return false;
    if (close_if(']')) return true;
    for (;;) {
      if (!element()) return fail();
      const int next = after_element(']');
      if (next < 0) return false;
      if (next == 0) return true;
    }
  }

  // The whole text was one value: only white space is left.
  [[nodiscard]] bool finish();

 private:
  bool fail() {
    failed_ = true;
    return false;
  }
  void skip_white_space();
  [[nodiscard]] bool open(char bracket);
  [[nodiscard]] bool close_if(char bracket);
  // 1: another element follows; 0: the container closed; -1: failed.
  [[nodiscard]] int after_element(char bracket);
  [[nodiscard]] bool read_key(std::string_view& key);
  [[nodiscard]] bool read_string_into(std::string& out);
  [[nodiscard]] bool skip_string();
  [[nodiscard]] bool read_escape(std::string& out);
  [[nodiscard]] bool skip_number();
  [[nodiscard]] bool read_integer(bool& negative, std::uint64_t& magnitude);
  [[nodiscard]] bool literal(std::string_view word);
  [[nodiscard]] bool skip_value();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  int max_depth_;
  bool failed_ = false;
  std::string key_buffer_;
};

}  // namespace ot::core::web
