// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/format/functions.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/try.h"
#include "core/text.h"

namespace ot::core::format::functions {
namespace {

using script::Kind;
using script::Value;
using R = tl::expected<Value, script::EvalError>;
using Args = std::span<Value>;

// Decoding at most four bytes is enough, since no UTF-8 character is longer, so the cost stays the
// same however long the text is. The cut may split a second character, which doesn't matter
// because only the first is used.
char32_t first_char(std::string_view s, char32_t fallback) {
  if (s.empty()) return fallback;
  const std::u32string d = text::decode(s.substr(0, std::min<std::size_t>(4, s.size())));
  return d.empty() ? fallback : d[0];
}

// Folds A to Z only; all other bytes must match exactly, which suits the plain ASCII articles it
// is used for.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The last case also catches control characters and the blank itself. validate_file_name turns
// them all into a blank, so listing the blank here changes nothing.
bool is_forbidden_in_name(char32_t c) {
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return c <= 0x20;
  }
}

// The map appends to a string instead of returning a character, so one character may become
// several. The characters after the first are encoded again as they were, and the early return
// keeps chars[0] in range.
std::string map_first(std::string_view t, void (*map)(std::u32string&, char32_t)) {
  if (t.empty()) return {};
  const std::u32string chars = text::decode(t);
  std::u32string head;
  map(head, chars[0]);
  return text::encode(head) + text::encode(std::u32string_view(chars).substr(1));
}

// ---- the registered forms, which bound every result by the engine's text limit

// The text form of `v`: a view of the text itself, or of `holder` for other kinds.
tl::expected<std::string_view, script::EvalError> text_of(script::CallContext& c, const Value& v,
                                                          std::string& holder) {
  // This view borrows from `v` and the one below from `holder`, so both must outlive the answer.
  if (v.kind() == Kind::Text) return std::string_view(v.as_text());
  holder = OT_TRY(c.text_form(v));
  return std::string_view(holder);
}

// The text is already built when its size is reserved. That suits results close to their input in
// size; native_pad and native_colon, whose results can be far larger, check the size before
// building.
R text_result(script::CallContext& c, std::string s) {
  OT_TRY_VOID(c.reserve_text(s.size()));
  return Value::text(std::move(s));
}

// How a text function goes through its text, for the work it is charged before it runs.
enum class Pass { Bytes, Characters, Classified };

tl::expected<void, script::EvalError> charge_pass(script::CallContext& c, Pass pass,
                                                  std::string_view t) {
  switch (pass) {
    case Pass::Bytes:
      return c.charge_work(0, t.size());
    case Pass::Characters:
      return c.charge_decoded(t);
    case Pass::Classified:
      break;
  }
  return c.charge_mapped(t.size());
}

// Applies a text function whose result is at most a few times its input.
template <std::string (*Fn)(std::string_view), Pass How>
R on_text(script::CallContext& c, Args a) {
  // Declared before the view and in the same scope, because `t` may point into it until Fn has
  // returned.
  std::string holder;
  const std::string_view t = OT_TRY(text_of(c, a[0], holder));
  OT_TRY_VOID(charge_pass(c, How, t));
  return text_result(c, Fn(t));
}

// Counts the characters first, then works out the byte size of the result before pad_with builds
// it.
R native_pad(script::CallContext& c, std::string_view t, std::int64_t width,
             std::string_view fill) {
  OT_TRY_VOID(c.charge_decoded(t));
  const std::size_t have = text::decode(t).size();
  // The sign is tested before the cast, which would turn a negative width into a huge one.
  if (width > 0 && static_cast<std::uint64_t>(width) > have) {
    std::string one;
    text::append_utf8(one, first_char(fill, U'0'));
    const std::uint64_t missing = static_cast<std::uint64_t>(width) - have;
    // Checked before anything is built: pad(n, 9000000000000000000) must not allocate.
    const std::size_t max = c.limits().max_text_bytes;
    // Dividing the room left avoids a product that could overflow, and testing t.size() first
    // keeps the subtraction from wrapping. With a limit of 100 bytes, a text of 10 and a fill
    // character of 3, up to 90 / 3 = 30 characters may be missing; 31 is refused.
    if (t.size() > max || missing > (max - t.size()) / one.size()) {
      // Asking about the largest possible size is a way to get the engine's own error for a text
      // over the limit.
      return tl::make_unexpected(c.check_text(SIZE_MAX).error());
    }
    OT_TRY_VOID(c.reserve_text(t.size() + missing * one.size()));
    // Returned directly, not through text_result, which would reserve the same bytes a second
    // time.
    return Value::text(pad_with(t, width, fill));
  }
  return text_result(c, pad_with(t, width, fill));
}

R native_colon(script::CallContext& c, std::string_view t, std::string_view replacement) {
  OT_TRY_VOID(c.charge_work(0, 4 * t.size()));
  std::size_t colons = 0;
  for (const char ch : t) colons += ch == ':';
  OT_TRY_VOID(c.charge_work(colons, colons * replacement.size()));
  const std::size_t max = c.limits().max_text_bytes;
  // Each colon adds the replacement's size less one byte, so a replacement of one byte or none
  // can't make the text grow, and skipping it also avoids dividing by zero. With a limit of 100
  // bytes, a text of 40 and a replacement of 3, 30 colons fit (40 + 60), while 31 would need 102.
  if (replacement.size() > 1 && colons > 0 &&
      colons > (max - std::min(max, t.size())) / (replacement.size() - 1)) {
    return tl::make_unexpected(c.check_text(SIZE_MAX).error());
  }
  return text_result(c, colon_with(t, replacement));
}

// Empty values are skipped, and the first element whose text form fails ends the whole call with
// that error.
R native_concat(script::CallContext& c, const script::Array& values) {
  std::string out;
  OT_TRY_VOID(c.charge_work(values.size()));
  for (const auto& v : values) {
    if (is_empty_value(v)) continue;
    OT_TRY_VOID(c.append_text_form(out, v));
  }
  return Value::text(std::move(out));
}

// Expands to two declarations, so it needs a block of its own and expects `c` and `a` in scope.
// The holder is a separate local so that the view stays valid to the end of the function.
#define OT_TEXT_ARG(name)    \
  std::string name##_holder; \
  const std::string_view name = OT_TRY(text_of(c, a[0], name##_holder))

}  // namespace

// An article counts only when a blank follows it: "the Wire" splits into "the" and "Wire", while
// "Theory" and a bare "The" don't split. Both parts are views into `t` and keep its spelling.
std::optional<ArticleSplit> split_leading_article(std::string_view t) {
  for (const std::string_view article : {"The", "An", "A"}) {
    if (t.size() > article.size() && ascii_iequal(t.substr(0, article.size()), article) &&
        t[article.size()] == ' ') {
      return ArticleSplit{t.substr(0, article.size()), t.substr(article.size() + 1)};
    }
  }
  return std::nullopt;
}

// Zero and false are not empty, nor is a text made of blanks.
bool is_empty_value(const Value& v) {
  switch (v.kind()) {
    case Kind::Unit:
      return true;
    case Kind::Text:
      return v.as_text().empty();
    case Kind::Array:
      return v.as_array().empty();
    default:
      return false;
  }
}

Value any_of(const script::Array& values) {
  for (const auto& v : values) {
    if (!is_empty_value(v)) return v;
  }
  return Value();
}

script::Array all_of(const script::Array& values) {
  script::Array out;
  for (const auto& v : values) {
    if (!is_empty_value(v)) out.push_back(v);
  }
  return out;
}

// The width counts characters, not bytes, and a text that is already wide enough comes back whole.
// Only the first character of `fill` is used, or "0" when it is empty: "7" at width 3 gives "007".
// There is no size limit here; native_pad applies it beforehand.
std::string pad_with(std::string_view t, std::int64_t width, std::string_view fill) {
  const std::size_t have = text::decode(t).size();
  if (width <= 0 || static_cast<std::uint64_t>(width) <= have) return std::string(t);
  std::string one;
  text::append_utf8(one, first_char(fill, U'0'));
  std::string out;
  const auto missing = static_cast<std::size_t>(width) - have;
  const std::size_t fill_bytes = missing * one.size();
  out.reserve(fill_bytes + t.size());
  // One fill character seeds the doubling: five missing one-byte characters grow as 1, 2, 4, 5.
  // The lengths stay multiples of the character's size, so a copy never cuts a multi-byte
  // character.
  out += one;
  // Doubling copies instead of one character at a time: a width may be a million.
  while (out.size() < fill_bytes)
    out.append(out.data(), std::min(out.size(), fill_bytes - out.size()));
  out += t;
  return out;
}

// "The Wire" becomes "Wire, The"; a text without a leading article is returned unchanged.
std::string sort_name(std::string_view t) {
  const auto split = split_leading_article(t);
  if (!split) return std::string(t);
  std::string out(split->rest);
  out += ", ";
  out += split->article;
  return out;
}

std::string sort_initial(std::string_view t) {
  const auto split = split_leading_article(t);
  const std::string_view base = split ? split->rest : t;
  if (base.empty()) return {};
  std::u32string head;
  text::append_upper(head, first_char(base, U'\uFFFD'));
  return text::encode(head);
}

std::string upper_initial(std::string_view t) {
  return map_first(t, &text::append_upper);
}
std::string lower_initial(std::string_view t) {
  return map_first(t, &text::append_lower);
}

// Takes the first letter or digit of each word, where only white space separates words: "(The) 2nd
// wave" gives "T2W", but "Spider-Man" gives just "S".
std::string acronym(std::string_view t) {
  std::u32string out;
  bool in_word = false;
  bool taken = false;
  for (const char32_t c : text::decode(t)) {
    if (text::is_white_space(c)) {
      in_word = false;
      continue;
    }
    if (!in_word) {
      in_word = true;
      taken = false;
    }
    if (!taken && text::is_alphanumeric(c)) {
      // Only a to z are raised here; other letters are kept as they are.
      out.push_back(c >= U'a' && c <= U'z' ? c - 32 : c);
      taken = true;
    }
  }
  return text::encode(out);
}

// Forbidden characters become blanks and runs of blanks shrink to one: "What: Now?" gives "What
// Now". A text of nothing but dots ends up empty.
std::string validate_file_name(std::string_view t) {
  std::u32string out;
  bool pending_blank = false;
  for (char32_t c : text::decode(t)) {
    if (is_forbidden_in_name(c)) c = U' ';
    if (text::is_white_space(c)) {
      // A blank is only noted here and written when another character follows, so leading and
      // trailing ones are dropped.
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out.push_back(U' ');
    pending_blank = false;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == U'.') out.pop_back();
  return text::encode(out);
}

std::string space(std::string_view t) {
  return space_with(t, " ");
}

// Each run of dots, underscores and white space becomes one separator, of which only the first
// character is used: "Show.Name_S01" with a blank gives "Show Name S01".
std::string space_with(std::string_view t, std::string_view separator) {
  const char32_t sep = first_char(separator, U' ');
  std::u32string out;
  bool in_run = false;
  for (const char32_t c : text::decode(t)) {
    if (c == U'.' || c == U'_' || text::is_white_space(c)) {
      if (!in_run) out.push_back(sep);
      in_run = true;
    } else {
      out.push_back(c);
      in_run = false;
    }
  }
  // Trims by the separator character, so those that stood at the ends of the text itself go too:
  // "-a.b-" with "-" gives "a-b".
  std::size_t b = 0;
  std::size_t e = out.size();
  while (b < e && out[b] == sep) ++b;
  while (e > b && out[e - 1] == sep) --e;
  return text::encode(std::u32string_view(out).substr(b, e - b));
}

// Going byte by byte is enough, since the byte of ":" never occurs inside a multi-byte UTF-8
// character.
std::string colon_with(std::string_view t, std::string_view replacement) {
  std::string out;
  out.reserve(t.size());
  for (const char c : t) {
    if (c == ':') {
      out += replacement;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The bodies call as_array, as_int and as_text without checking, so they rely on the parameter
// kinds listed with each name. A first parameter of any kind goes through text_of, which lets a
// number be padded directly.
void register_functions(script::Engine& engine) {
  const Kind any = Kind::Any;
  const auto add = [&](std::string name, std::vector<Kind> params, script::NativeFn fn) {
    engine.register_function(script::NativeFunction{std::move(name), std::move(params), fn, false});
  };
  add(
      "is_empty_value", {any},
      +[](script::CallContext&, Args a) -> R { return Value::boolean(is_empty_value(a[0])); });
  add(
      "any", {Kind::Array}, +[](script::CallContext& c, Args a) -> R {
        OT_TRY_VOID(c.charge_work(a[0].as_array().size()));
        return any_of(a[0].as_array());
      });
  add(
      "all_of", {Kind::Array}, +[](script::CallContext& c, Args a) -> R {
        OT_TRY_VOID(c.charge_work(a[0].as_array().size()));
        script::Array kept = all_of(a[0].as_array());
        // Charged after filtering, once the number of kept values is known; the copy can't be
        // longer than the array passed in.
        OT_TRY_VOID(c.charge_memory(kept.size() * sizeof(Value)));
        return Value::array(std::move(kept));
      });
  add(
      "concat", {Kind::Array},
      +[](script::CallContext& c, Args a) -> R { return native_concat(c, a[0].as_array()); });
  add(
      "pad", {any, Kind::Int}, +[](script::CallContext& c, Args a) -> R {
        OT_TEXT_ARG(t);
        return native_pad(c, t, a[1].as_int(), "0");
      });
  add(
      "pad_with", {any, Kind::Int, Kind::Text}, +[](script::CallContext& c, Args a) -> R {
        OT_TEXT_ARG(t);
        return native_pad(c, t, a[1].as_int(), a[2].as_text());
      });
  // These two compare and copy bytes and decode at most one character, hence the byte charge; the
  // functions below decode the whole text and are charged for that.
  add("sort_name", {any}, &on_text<&sort_name, Pass::Bytes>);
  add("sort_initial", {any}, &on_text<&sort_initial, Pass::Bytes>);
  add("upper_initial", {any}, &on_text<&upper_initial, Pass::Classified>);
  add("lower_initial", {any}, &on_text<&lower_initial, Pass::Classified>);
  add("acronym", {any}, &on_text<&acronym, Pass::Classified>);
  add("validate_file_name", {any}, &on_text<&validate_file_name, Pass::Classified>);
  add("space", {any}, &on_text<&space, Pass::Classified>);
  add(
      "space_with", {any, Kind::Text}, +[](script::CallContext& c, Args a) -> R {
        OT_TEXT_ARG(t);
        OT_TRY_VOID(charge_pass(c, Pass::Classified, t));
        return text_result(c, space_with(t, a[1].as_text()));
      });
  add(
      "colon", {any}, +[](script::CallContext& c, Args a) -> R {
        OT_TEXT_ARG(t);
        // The blank after a colon is kept, so "Alien: Covenant" becomes "Alien - Covenant".
        return native_colon(c, t, " -");
      });
  add(
      "colon_with", {any, Kind::Text}, +[](script::CallContext& c, Args a) -> R {
        OT_TEXT_ARG(t);
        return native_colon(c, t, a[1].as_text());
      });
}

#undef OT_TEXT_ARG

}  // namespace ot::core::format::functions
