// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/stdlib.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/try.h"
#include "script/unicode.h"

namespace ot::script::detail {
namespace {

using R = tl::expected<Value, EvalError>;
using Args = std::span<Value>;
// Short names keep the signatures in the table below compact. `A` marks a parameter that takes a
// value of whatever kind, so a body using it has to look at the kind itself, as the `is_*` rows
// do. `Kind::Bool` has no short name and is spelled out where a row needs it.
constexpr Kind A = Kind::Any, I = Kind::Int, F = Kind::Float, T = Kind::Text, C = Kind::Char,
               Ar = Kind::Array, M = Kind::Map;

// Builds the failed side of `R`. It converts to `R` on return, so a body can leave with `return
// error(...)` from the same place where it would return a value.
tl::unexpected<EvalError> error(std::string what) {
  return tl::make_unexpected(EvalError::error(std::move(what)));
}

R text_value(CallContext& c, std::string s) {
  // The budget is asked before the text becomes a script value, so a refused reservation returns
  // here and `s` is simply dropped. Callers that build a string of a size not known in advance
  // finish through this helper.
  OT_TRY_VOID(c.reserve_text(s.size()));
  return Value::text(std::move(s));
}

// A position in characters, negative counting from the end, clamped to [0, len].
std::size_t clamp_index(std::int64_t i, std::size_t len) {
  // Working in signed 64 bits lets a negative position be added to the length. With `len` 5, -2
  // becomes 3, -9 becomes -4 and is raised to 0, and 7 is lowered to 5. The sum cannot overflow
  // because it is only formed when `i` is negative and `n` is not. The result may equal `len`, so
  // it is a valid boundary but not always a valid element index.
  const auto n = static_cast<std::int64_t>(len);
  if (i < 0) i = std::max<std::int64_t>(0, i + n);
  return static_cast<std::size_t>(std::min(i, n));
}

// Turns a char argument into a text so that the char overloads of `contains`, `index_of`,
// `replace` and `split` can share the text code paths instead of having their own search.
std::string char_text(char32_t ch) {
  std::string s;
  unicode::append(s, ch);
  return s;
}

// Parses a whole text as an integer in `radix`, with an optional sign.
bool parse_integer(std::string_view s, int radix, std::int64_t& out) {
  if (s.empty()) return false;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    // The sign is taken off by hand because `from_chars` on an unsigned type accepts none. A
    // second sign therefore fails: "--5" leaves "-5", which does not parse.
    s.remove_prefix(1);
  }
  // Catches a text that was nothing but a sign.
  if (s.empty()) return false;
  std::uint64_t mag = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), mag, radix);
  // Both tests are needed. The error code reports no digits or a magnitude beyond 64 bits, while
  // the end pointer catches trailing characters: "12x" parses as 12 but stops before the "x".
  // Spaces around the number are refused too.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  if (negative) {
    // The negative side reaches one further than the positive side, so a magnitude of exactly 2^63
    // is accepted here and gives INT64_MIN.
    if (mag > (std::uint64_t{1} << 63)) return false;
    // Negating while still unsigned avoids signed overflow. For a magnitude of 2^63, `0 - mag`
    // wraps to 2^63 again, and the cast turns that into INT64_MIN.
    out = static_cast<std::int64_t>(0 - mag);
  } else {
    if (mag > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(mag);
  }
  return true;
}

bool parse_double(std::string_view s, double& out) {
  // `from_chars` understands a leading minus for floating-point numbers but not a leading plus, so
  // the plus is dropped first.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  // The number must use up the whole text, so "1.5x" is refused although its start is valid.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

R float_to_int(double d) {
  // Casting a double outside the target range is undefined behaviour, so the range is tested
  // first. The upper test is `>=` because the bound is 2^63, one more than the largest int;
  // INT64_MAX itself has no exact double. The lower test is `<` because -2^63 is a valid int. NaN
  // needs its own test, since it compares false with both bounds.
  if (std::isnan(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
    return error(fmt::format("cannot convert {} to an int", Value::floating(d).text_form()));
  }
  // The cast drops the fraction toward zero: 2.7 gives 2 and -2.7 gives -2.
  return Value::integer(static_cast<std::int64_t>(d));
}

// ---- texts

R split_by(CallContext& c, const std::string& s, std::string_view sep) {
  // The two branches differ on an empty `s`: with an empty separator the loop never runs and the
  // array is empty, while with a real separator one empty piece is stored.
  Array parts;
  if (sep.empty()) {
    // Between every character, like most languages' split on an empty separator.
    OT_TRY_VOID(c.charge_decoded(s));
    for (std::size_t i = 0; i < s.size();) {
      const std::size_t start = i;
      (void)unicode::next(s, i);
      // Checked with the size the array is about to have, so the loop stops before storing an
      // element beyond the limit rather than after building the whole result.
      OT_TRY_VOID(c.check_array(parts.size() + 1));
      // Charged piece by piece, so a long text split into tiny parts runs into the budget during
      // the loop and not after it.
      OT_TRY_VOID(c.charge_pieces(1));
      parts.push_back(Value::text(s.substr(start, i - start)));
    }
  } else {
    // The search cost is charged once for the whole scan, because `from` only moves forward and
    // the calls to `find` together cover the text.
    OT_TRY_VOID(c.charge_search(s.size(), sep.size()));
    std::size_t from = 0;
    while (true) {
      const std::size_t at = unicode::find(s, sep, from);
      OT_TRY_VOID(c.check_array(parts.size() + 1));
      OT_TRY_VOID(c.charge_pieces(1));
      // Without a further match the rest of the text is the last piece. Splitting "a,b," on ","
      // gives "a", "b" and an empty text, because after the last comma `from` equals the text's
      // size and one more round still stores what is left.
      parts.push_back(
          Value::text(s.substr(from, at == std::string::npos ? std::string::npos : at - from)));
      if (at == std::string::npos) break;
      // Skipping the separator keeps it out of the next piece. It also guarantees progress, which
      // holds only because the empty separator was handled in the other branch.
      from = at + sep.size();
    }
  }
  // The pieces are disjoint parts of `s`, so their bytes never add up to more than `s.size()`. The
  // other term covers the array slots, whose number is known only now.
  OT_TRY_VOID(c.charge_memory(parts.size() * sizeof(Value) + s.size()));
  return Value::array(std::move(parts));
}

R replace_all(CallContext& c, const std::string& s, std::string_view from, std::string_view to) {
  // An empty `from` would leave `i` where it was after a match, so the loop below could not
  // advance. The text is returned unchanged instead.
  if (from.empty()) return Value::text(s);
  OT_TRY_VOID(c.charge_search(s.size(), from.size()));
  std::string out;
  std::size_t i = 0;
  while (true) {
    const std::size_t at = unicode::find(s, from, i);
    // `kept` is the untouched stretch between the last match and the next one, or up to the end.
    // Replacing "-" by "++" in "a-b" first gives `kept` 1 and `grow` 3, making "a++"; the second
    // round finds nothing, keeps 1 byte and ends with "a++b".
    const std::size_t kept = (at == std::string::npos ? s.size() : at) - i;
    const std::size_t grow = kept + (at == std::string::npos ? 0 : to.size());
    // The limit is tested on the size after the append, before anything is copied, so a short text
    // with a long replacement cannot grow `out` past it.
    OT_TRY_VOID(c.check_text(out.size() + grow));
    // Each match costs a search call and two appends, whatever its size.
    if (at != std::string::npos) OT_TRY_VOID(c.charge_work(4));
    out.append(s, i, kept);
    if (at == std::string::npos) break;
    out.append(to);
    // The search goes on in the source, not in `out`, so inserted text is never matched again.
    // Replacing "a" by "aa" therefore ends.
    i = at + from.size();
  }
  return text_value(c, std::move(out));
}

std::int64_t char_index_of(const std::string& s, std::string_view needle) {
  // `find` answers in bytes while scripts count in characters, so the part before the match is
  // counted to convert. If one two-byte character precedes the match, `at` is 2 and the result is
  // 1.
  const std::size_t at = unicode::find(s, needle);
  if (at == std::string::npos) return -1;
  return static_cast<std::int64_t>(unicode::count(std::string_view(s).substr(0, at)));
}

R sub_string(CallContext& c, const std::string& s, std::int64_t start, std::int64_t len) {
  OT_TRY_VOID(c.charge_decoded(s));
  const std::size_t n = unicode::count(s);
  // Start and length are clamped rather than refused, so a position beyond the end gives an empty
  // text. For "hello" with start -3 and length 2, `n` is 5, `from` is 2 and `count` is 2, which
  // gives "ll".
  const std::size_t from = clamp_index(start, n);
  std::size_t count = len < 0 ? 0 : static_cast<std::size_t>(len);
  // `from` is at most `n`, so the subtraction cannot wrap. This cap is also what makes the
  // two-argument `sub_string` work: it passes INT64_MAX as the length and gets everything up to
  // the end.
  count = std::min(count, n - from);
  const std::size_t b = unicode::offset_of(s, from);
  // The end is measured from `b` onward, so the characters before the start are not walked a
  // second time. Adding `b` turns the relative offset back into one within `s`.
  const std::size_t e = b + unicode::offset_of(std::string_view(s).substr(b), count);
  return text_value(c, s.substr(b, e - b));
}

// ---- arrays

struct OutOfBudget {};

// Checks the element kinds, charges the expected work, sorts the array in `a[0]` in place and also
// returns it, so a script can use the call as a value.
R sort_array(CallContext& c, Args a) {
  const auto& items = a[0].as_array();
  // Has to come before `items[0]` is read below.
  if (items.empty()) return a[0];
  const Kind k0 = items[0].kind();
  const bool numbers = k0 == Kind::Int || k0 == Kind::Float;
  for (const auto& e : items) {
    const Kind k = e.kind();
    // Ints and floats may be mixed, but texts and chars may not be mixed with anything else.
    // Arrays of bools, maps or other kinds fail even when uniform, because the comparison below
    // has no order for them.
    const bool ok = numbers ? (k == Kind::Int || k == Kind::Float)
                            : (k == k0 && (k == Kind::Text || k == Kind::Char));
    if (!ok) return error("`sort` needs an array of numbers only, texts only or chars only");
  }
  // `log` becomes the base-2 logarithm rounded up, and at least 1. For 1000 elements it is 10,
  // since 2^10 is the first power not below 1000, so 10000 units of work are charged before
  // sorting begins.
  const std::size_t n = items.size();
  std::size_t log = 1;
  while ((std::size_t{1} << log) < n) ++log;
  OT_TRY_VOID(c.charge_work(n * log));
  // Asked for only after the checks and the charge, so a refused sort leaves the array as it was.
  // From here on the code works through `arr` and no longer touches `items`.
  Array* arr = OT_TRY(c.array_mut(a[0]));
  // Comparing texts costs more the longer they are, which the charge above does not cover. This
  // counter adds up the bytes compared, and the ceiling on the next line stops the sort while it
  // is still running.
  std::size_t bytes = 0;
  const std::size_t max_bytes = c.limits().max_operations * 256;
  auto as_double = [](const Value& v) {
    return v.kind() == Kind::Int ? static_cast<double>(v.as_int()) : v.as_float();
  };
  try {
    std::stable_sort(arr->begin(), arr->end(), [&](const Value& x, const Value& y) {
      switch (x.kind()) {
        case Kind::Int:
          // Two ints are compared as ints because large neighbours would look equal as doubles:
          // 2^53 and 2^53 + 1 convert to the same value. The conversion is used only when a float
          // is involved.
          if (y.kind() == Kind::Int) return x.as_int() < y.as_int();
          return as_double(x) < as_double(y);
        case Kind::Float:
          return as_double(x) < as_double(y);
        case Kind::Char:
          return x.as_char() < y.as_char();
        // Only texts get here, since the check before the sort let through no other kinds.
        default: {
          const auto& s = x.as_text();
          const auto& t = y.as_text();
          // Two elements can refer to one and the same string. It is not less than itself, so the
          // answer is known without reading or counting bytes.
          if (&s == &t) return false;
          // The shorter length is the most the comparison can read, so the count may be too high
          // but never too low.
          bytes += std::min(s.size(), t.size());
          // A comparison function can only return a bool, so an exception is the way out of the
          // running sort. It is caught right below and does not leave this function.
          if (bytes > max_bytes) throw OutOfBudget{};
          return s < t;
        }
      }
    });
  } catch (const OutOfBudget&) {
    // Reported as an operations limit, like other exhausted budgets, and not as an ordinary script
    // error.
    return tl::make_unexpected(
        EvalError::limit(LimitKind::Operations, "too many operations (sorting)"));
  }
  // The actual byte count exists only after the sort, so it is charged here in addition to the
  // work charged up front.
  OT_TRY_VOID(c.charge_work(0, bytes));
  return a[0];
}

// Looks from the front and gives the first equal element's index, or -1. The `contains` row for
// arrays reuses it and only tests whether the result is at least 0.
R index_in_array(CallContext& c, const Value& arr, const Value& v) {
  const auto& items = arr.as_array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Comparing can itself fail, and that failure ends the search and goes to the caller instead
    // of counting as "not equal".
    const bool same = OT_TRY(c.equals(items[i], v));
    if (same) return Value::integer(static_cast<std::int64_t>(i));
  }
  return Value::integer(-1);
}

R join(CallContext& c, const Value& arr, std::string_view sep) {
  std::string out;
  const std::size_t max = c.limits().max_text_bytes;
  OT_TRY_VOID(c.charge_work(arr.as_array().size()));
  bool first = true;
  for (const auto& e : arr.as_array()) {
    if (!first) {
      // `check_text` is called with the largest possible size purely to obtain its limit error, so
      // the wording is the same as everywhere else. The test stands before the append so that
      // separators alone cannot push `out` over the limit.
      if (out.size() + sep.size() > max) return tl::make_unexpected(c.check_text(SIZE_MAX).error());
      OT_TRY_VOID(c.charge_memory(sep.size()));
      out += sep;
    }
    // Separators are written before each element except the first, so none trails at the end and
    // an empty array gives an empty text.
    first = false;
    OT_TRY_VOID(c.append_text_form(out, e));
  }
  return Value::text(std::move(out));
}

R slice(CallContext& c, const Value& arr, std::int64_t start, std::int64_t end) {
  const auto& items = arr.as_array();
  const std::size_t b = clamp_index(start, items.size());
  // The end is exclusive and is raised to at least `b`, so crossed bounds give an empty array and
  // `e - b` cannot wrap. For four elements with start 1 and end -1, `b` is 1 and `e` is 3, so the
  // two middle elements are copied.
  const std::size_t e = std::max(b, clamp_index(end, items.size()));
  OT_TRY_VOID(c.charge_memory((e - b) * sizeof(Value)));
  OT_TRY_VOID(c.charge_work(e - b));
  return Value::array(Array(items.begin() + static_cast<std::ptrdiff_t>(b),
                            items.begin() + static_cast<std::ptrdiff_t>(e)));
}

// One overload of a script function. Several rows may share a name and differ in their parameters,
// as the three `sub_string` and `truncate` style signatures show.
struct Entry {
  std::string_view name;
  // The kinds in order; the length is the number of arguments. Bodies call accessors such as
  // `as_text` without testing the kind, so a row's list must match what its body reads.
  std::vector<Kind> params;
  // `FN` puts a unary plus before its lambda, which turns it into a plain function pointer, so a
  // body cannot capture anything. A body reports failure through its result. `exit` uses that same
  // path: it returns an error of kind `Exit`, with the optional value in `thrown`, to unwind the
  // script.
  NativeFn fn;
  // Set on the rows that change `a[0]` in place, such as `push`, `remove` and `sort`, and handed
  // on to `NativeFunction`. A new row that modifies its first argument needs it as well.
  bool mutates_first = false;
};

// Keeps the table readable: each entry's body sees the arguments `a` and the context `c`.
#define FN(...)                      \
  +[](CallContext& c, Args a) -> R { \
    (void)c;                         \
    (void)a;                         \
    __VA_ARGS__                      \
  }

// Built on the first call and then shared. Bodies that grow or reorder an array do their checks
// and charges before calling `array_mut`, so a refused call changes nothing. `push` and `insert`
// also read the new element's depth before moving it into the array, because the argument must not
// be read afterwards, and then pass that depth to `include_depth`. Taking from an empty array, or
// removing a missing index or key, gives a default `Value` and not an error.
const std::vector<Entry>& entries() {
  static const std::vector<Entry> table = {
      // ---- kinds and conversion
      {"type_of", {A}, FN(return Value::text(std::string(kind_name(a[0].kind())));)},
      {"to_string", {A}, FN(return Value::text(OT_TRY(c.text_form(a[0])));)},
      {"to_debug", {A}, FN(return Value::text(OT_TRY(c.debug_form(a[0])));)},
      {"to_int", {I}, FN(return a[0];)},
      {"to_int", {F}, FN(return float_to_int(a[0].as_float());)},
      {"to_int", {Kind::Bool}, FN(return Value::integer(a[0].as_bool() ? 1 : 0);)},
      {"to_int", {C}, FN(return Value::integer(static_cast<std::int64_t>(a[0].as_char()));)},
      {"to_int",
       {T},
       FN(OT_TRY_VOID(c.charge_decoded(a[0].as_text())); std::int64_t v;
          if (!parse_integer(a[0].as_text(), 10, v)) {
            // The quoted input is cut to 100 bytes, so a huge text does not end up in the message.
            return error(
                fmt::format("cannot convert {} to an int", a[0].debug_form().substr(0, 100)));
          } return Value::integer(v);)},
      {"to_float", {F}, FN(return a[0];)},
      {"to_float", {I}, FN(return Value::floating(static_cast<double>(a[0].as_int()));)},
      {"to_float",
       {T},
       FN(OT_TRY_VOID(c.charge_decoded(a[0].as_text())); double d;
          if (!parse_double(a[0].as_text(), d)) {
            return error(
                fmt::format("cannot convert {} to a float", a[0].debug_form().substr(0, 100)));
          } return Value::floating(d);)},
      {"to_char", {C}, FN(return a[0];)},
      {"to_char", {I}, FN(if (!unicode::is_valid_scalar(a[0].as_int())) {
         // The test runs on the full 64-bit int, before it is narrowed to `char32_t`; otherwise a
         // large number could wrap round to a valid code.
         return error(fmt::format("{} is not a character code", a[0].as_int()));
       } return Value::character(static_cast<char32_t>(a[0].as_int()));)},
      {"parse_int",
       {T},
       FN(OT_TRY_VOID(c.charge_decoded(a[0].as_text())); std::int64_t v;
          if (!parse_integer(a[0].as_text(), 10, v)) {
            // Accepts exactly what `to_int` accepts for a text; only the wording of the message
            // differs.
            return error(
                fmt::format("cannot parse {} as an int", a[0].debug_form().substr(0, 100)));
          } return Value::integer(v);)},
      {"parse_int",
       {T, I},
       FN(OT_TRY_VOID(c.charge_decoded(a[0].as_text())); const auto radix = a[1].as_int();
          if (radix < 2 || radix > 36) return error("the radix must be from 2 to 36");
          std::int64_t v; if (!parse_integer(a[0].as_text(), static_cast<int>(radix), v)) {
            // By now the radix is known to be from 2 to 36, the range `from_chars` requires. "ff"
            // in radix 16 gives 255, but "0xff" fails there because parsing stops at the "x".
            return error(
                fmt::format("cannot parse {} as an int", a[0].debug_form().substr(0, 100)));
          } return Value::integer(v);)},
      {"parse_float",
       {T},
       FN(OT_TRY_VOID(c.charge_decoded(a[0].as_text())); double d; if (!parse_double(a[0].as_text(),
                                                                                     d)) {
         return error(fmt::format("cannot parse {} as a float", a[0].debug_form().substr(0, 100)));
       } return Value::floating(d);)},
      {"is_unit", {A}, FN(return Value::boolean(a[0].kind() == Kind::Unit);)},
      {"is_bool", {A}, FN(return Value::boolean(a[0].kind() == Kind::Bool);)},
      {"is_int", {A}, FN(return Value::boolean(a[0].kind() == Kind::Int);)},
      {"is_float", {A}, FN(return Value::boolean(a[0].kind() == Kind::Float);)},
      {"is_char", {A}, FN(return Value::boolean(a[0].kind() == Kind::Char);)},
      {"is_text", {A}, FN(return Value::boolean(a[0].kind() == Kind::Text);)},
      {"is_array", {A}, FN(return Value::boolean(a[0].kind() == Kind::Array);)},
      {"is_map", {A}, FN(return Value::boolean(a[0].kind() == Kind::Map);)},

      // ---- texts
      {"len",
       {T},
       FN(OT_TRY_VOID(c.charge_decoded(a[0].as_text()));
          return Value::integer(static_cast<std::int64_t>(unicode::count(a[0].as_text())));)},
      {"is_empty", {T}, FN(return Value::boolean(a[0].as_text().empty());)},
      {"to_upper",
       {T},
       FN(std::string out; const auto& s = a[0].as_text(); OT_TRY_VOID(c.charge_mapped(s.size()));
          for (std::size_t i = 0; i < s.size();) {
            unicode::append_upper(out, unicode::next(s, i));
            // Changing case can change how many bytes a character takes, so the limit is tested on
            // the real output after each character. `out` can pass the limit by no more than the
            // last character's bytes.
            OT_TRY_VOID(c.check_text(out.size()));
          } return text_value(c, std::move(out));)},
      {"to_lower",
       {T},
       FN(std::string out; const auto& s = a[0].as_text(); OT_TRY_VOID(c.charge_mapped(s.size()));
          for (std::size_t i = 0; i < s.size();) {
            unicode::append_lower(out, unicode::next(s, i));
            OT_TRY_VOID(c.check_text(out.size()));
          } return text_value(c, std::move(out));)},
      {"trim",
       {T},
       FN(OT_TRY_VOID(c.charge_mapped(a[0].as_text().size())); return text_value(
              c, std::string(unicode::trim_end(unicode::trim_start(a[0].as_text()))));)},
      {"trim_start",
       {T},
       FN(OT_TRY_VOID(c.charge_mapped(a[0].as_text().size()));
          return text_value(c, std::string(unicode::trim_start(a[0].as_text())));)},
      {"trim_end",
       {T},
       FN(OT_TRY_VOID(c.charge_mapped(a[0].as_text().size()));
          return text_value(c, std::string(unicode::trim_end(a[0].as_text())));)},
      {"contains",
       {T, T},
       FN(OT_TRY_VOID(c.charge_search(a[0].as_text().size(), a[1].as_text().size()));
          return Value::boolean(unicode::find(a[0].as_text(), a[1].as_text()) !=
                                std::string::npos);)},
      {"contains",
       {T, C},
       FN(OT_TRY_VOID(c.charge_search(a[0].as_text().size(), 4)); return Value::boolean(
              unicode::find(a[0].as_text(), char_text(a[1].as_char())) != std::string::npos);)},
      {"starts_with",
       {T, T},
       FN(OT_TRY_VOID(c.charge_work(0, a[1].as_text().size()));
          return Value::boolean(a[0].as_text().starts_with(a[1].as_text()));)},
      {"ends_with",
       {T, T},
       FN(OT_TRY_VOID(c.charge_work(0, a[1].as_text().size()));
          return Value::boolean(a[0].as_text().ends_with(a[1].as_text()));)},
      {"index_of",
       {T, T},
       FN(OT_TRY_VOID(c.charge_search(a[0].as_text().size(), a[1].as_text().size()));
          OT_TRY_VOID(c.charge_decoded(a[0].as_text()));
          return Value::integer(char_index_of(a[0].as_text(), a[1].as_text()));)},
      {"index_of",
       {T, C},
       FN(OT_TRY_VOID(c.charge_search(a[0].as_text().size(), 4));
          OT_TRY_VOID(c.charge_decoded(a[0].as_text()));
          return Value::integer(char_index_of(a[0].as_text(), char_text(a[1].as_char())));)},
      {"sub_string", {T, I}, FN(return sub_string(c, a[0].as_text(), a[1].as_int(), INT64_MAX);)},
      {"sub_string",
       {T, I, I},
       FN(return sub_string(c, a[0].as_text(), a[1].as_int(), a[2].as_int());)},
      {"truncate", {T, I}, FN(return sub_string(c, a[0].as_text(), 0, a[1].as_int());)},
      {"replace",
       {T, T, T},
       FN(return replace_all(c, a[0].as_text(), a[1].as_text(), a[2].as_text());)},
      {"replace",
       {T, C, C},
       FN(return replace_all(c, a[0].as_text(), char_text(a[1].as_char()),
                             char_text(a[2].as_char()));)},
      {"split", {T, T}, FN(return split_by(c, a[0].as_text(), a[1].as_text());)},
      {"split", {T, C}, FN(return split_by(c, a[0].as_text(), char_text(a[1].as_char()));)},
      {"split",
       {T},
       FN(Array parts; const auto& s = a[0].as_text(); OT_TRY_VOID(c.charge_decoded(s));
          std::size_t i = 0; while (i < s.size()) {
            // `j` is a probe: `next` moves it past one character, and `i` follows only once that
            // character is known to belong to the current run.
            std::size_t j = i;
            if (unicode::is_white_space(unicode::next(s, j))) {
              // Runs of white space are skipped as a whole, so no empty pieces arise: "  a b "
              // gives "a" and "b". This differs from splitting on an explicit space.
              i = j;
              continue;
            }
            const std::size_t start = i;
            while (i < s.size()) {
              j = i;
              // On white space `i` stays at the end of the word and `j` is thrown away; the outer
              // loop then reads that character again and skips it.
              if (unicode::is_white_space(unicode::next(s, j))) break;
              i = j;
            }
            OT_TRY_VOID(c.check_array(parts.size() + 1));
            OT_TRY_VOID(c.charge_pieces(1));
            parts.push_back(Value::text(s.substr(start, i - start)));
          } OT_TRY_VOID(c.charge_memory(parts.size() * sizeof(Value) + s.size()));
          return Value::array(std::move(parts));)},
      {"chars",
       {T},
       FN(Array out; const auto& s = a[0].as_text(); OT_TRY_VOID(c.charge_decoded(s));
          out.reserve(std::min(unicode::count(s), c.limits().max_array_length + 1));
          for (std::size_t i = 0; i < s.size();) {
            // Stops at the first character beyond the array limit. The `reserve` above is capped
            // at one more than that limit, so a very long text does not allocate slots that would
            // never be filled.
            OT_TRY_VOID(c.check_array(out.size() + 1));
            OT_TRY_VOID(c.charge_work(6));
            out.push_back(Value::character(unicode::next(s, i)));
          } OT_TRY_VOID(c.charge_memory(out.size() * sizeof(Value)));
          return Value::array(std::move(out));)},
      {"reverse",
       {T},
       FN(const auto& s = a[0].as_text(); OT_TRY_VOID(c.charge_decoded(s));
          OT_TRY_VOID(c.reserve_text(s.size())); std::string out; out.reserve(s.size());
          // Read backwards: the same characters as reading forwards, last one first.
          for (std::size_t end = s.size(); end > 0;) {
            // `prev` moves `end` back to the start of the preceding character, so the bytes from
            // `end` to `stop` are that one character. They are copied together, which keeps
            // characters of several bytes intact.
            const std::size_t stop = end;
            (void)unicode::prev(s, end);
            out.append(s, end, stop - end);
          } return Value::text(std::move(out));)},
      {"repeat",
       {T, I},
       FN(const auto& s = a[0].as_text(); const auto n = a[1].as_int();
          if (n <= 0 || s.empty()) return Value::text("");
          if (static_cast<std::uint64_t>(n) > c.limits().max_text_bytes / s.size()) {
            // Dividing the limit instead of multiplying the size avoids overflow: with a limit of
            // 100 and 30 bytes, 3 repeats pass and 4 fail. The early return for an empty text
            // keeps the divisor from being zero.
            return tl::make_unexpected(c.check_text(SIZE_MAX).error());
          } OT_TRY_VOID(c.reserve_text(s.size() * static_cast<std::size_t>(n)));
          return Value::text(unicode::repeated(s, static_cast<std::size_t>(n)));)},

      // ---- numbers
      {"abs",
       {I},
       FN(if (a[0].as_int() == INT64_MIN) return error("integer overflow in `abs`");
          return Value::integer(a[0].as_int() < 0 ? -a[0].as_int() : a[0].as_int());)},
      {"abs", {F}, FN(return Value::floating(std::fabs(a[0].as_float()));)},
      {"sign",
       {I},
       FN(return Value::integer(a[0].as_int() > 0   ? 1
                                : a[0].as_int() < 0 ? -1
                                                    : 0);)},
      {"sign",
       {F},
       FN(const double d = a[0].as_float(); return Value::integer(d > 0   ? 1
                                                                  : d < 0 ? -1
                                                                          : 0);)},
      {"min", {I, I}, FN(return Value::integer(std::min(a[0].as_int(), a[1].as_int()));)},
      {"max", {I, I}, FN(return Value::integer(std::max(a[0].as_int(), a[1].as_int()));)},
      {"min", {F, F}, FN(return Value::floating(std::fmin(a[0].as_float(), a[1].as_float()));)},
      {"max", {F, F}, FN(return Value::floating(std::fmax(a[0].as_float(), a[1].as_float()));)},
      {"min",
       {I, F},
       FN(return Value::floating(std::fmin(static_cast<double>(a[0].as_int()), a[1].as_float()));)},
      {"max",
       {I, F},
       FN(return Value::floating(std::fmax(static_cast<double>(a[0].as_int()), a[1].as_float()));)},
      {"min",
       {F, I},
       FN(return Value::floating(std::fmin(a[0].as_float(), static_cast<double>(a[1].as_int())));)},
      {"max",
       {F, I},
       FN(return Value::floating(std::fmax(a[0].as_float(), static_cast<double>(a[1].as_int())));)},
      {"floor", {F}, FN(return Value::floating(std::floor(a[0].as_float()));)},
      {"ceiling", {F}, FN(return Value::floating(std::ceil(a[0].as_float()));)},
      {"round", {F}, FN(return Value::floating(std::round(a[0].as_float()));)},
      {"int", {F}, FN(return Value::floating(std::trunc(a[0].as_float()));)},
      {"fraction",
       {F},
       FN(const double d = a[0].as_float(); return Value::floating(d - std::trunc(d));)},
      {"sqrt", {F}, FN(return Value::floating(std::sqrt(a[0].as_float()));)},
      {"sqrt", {I}, FN(return Value::floating(std::sqrt(static_cast<double>(a[0].as_int())));)},
      {"pow", {F, F}, FN(return Value::floating(std::pow(a[0].as_float(), a[1].as_float()));)},
      {"pow",
       {F, I},
       FN(return Value::floating(std::pow(a[0].as_float(), static_cast<double>(a[1].as_int())));)},
      {"pow",
       {I, F},
       FN(return Value::floating(std::pow(static_cast<double>(a[0].as_int()), a[1].as_float()));)},
      {"pow",
       {I, I},
       FN(std::int64_t base = a[0].as_int(); std::int64_t e = a[1].as_int();
          if (e < 0) return error("negative exponent in an integer power (use a float)");
          std::int64_t r = 1; while (e > 0) {
            // Squares the base and multiplies it in for each set bit of the exponent. For 3 to the
            // 5th, `r` becomes 3, the base goes to 9 and then 81, and the last bit gives 243. An
            // exponent of 0 never enters the loop and gives 1.
            if ((e & 1) && __builtin_mul_overflow(r, base, &r))
              return error("integer overflow in `pow`");
            e >>= 1;
            // No squaring after the last bit, because that unused square could overflow although
            // the result fits. 2 to the 62nd last uses the base 2^32, whose square would not fit.
            if (e > 0 && __builtin_mul_overflow(base, base, &base))
              return error("integer overflow in `pow`");
          } return Value::integer(r);)},
      {"is_nan", {F}, FN(return Value::boolean(std::isnan(a[0].as_float()));)},
      {"is_finite", {F}, FN(return Value::boolean(std::isfinite(a[0].as_float()));)},
      {"is_infinite", {F}, FN(return Value::boolean(std::isinf(a[0].as_float()));)},
      {"is_even", {I}, FN(return Value::boolean(a[0].as_int() % 2 == 0);)},
      {"is_odd", {I}, FN(return Value::boolean(a[0].as_int() % 2 != 0);)},

      // ---- arrays
      {"len", {Ar}, FN(return Value::integer(static_cast<std::int64_t>(a[0].as_array().size()));)},
      {"is_empty", {Ar}, FN(return Value::boolean(a[0].as_array().empty());)},
      {"push",
       {Ar, A},
       FN(OT_TRY_VOID(c.check_array(a[0].as_array().size() + 1));
          OT_TRY_VOID(c.check_element(a[1])); OT_TRY_VOID(c.charge_memory(sizeof(Value)));
          Array* arr = OT_TRY(c.array_mut(a[0])); const auto d = a[1].depth();
          arr->push_back(std::move(a[1])); a[0].include_depth(d); return Value();),
       true},
      {"pop",
       {Ar},
       FN(if (a[0].as_array().empty()) return Value(); Array* arr = OT_TRY(c.array_mut(a[0]));
          Value v = std::move(arr->back()); arr->pop_back(); return v;),
       true},
      {"shift",
       {Ar},
       FN(if (a[0].as_array().empty()) return Value();
          OT_TRY_VOID(c.charge_work(a[0].as_array().size()));
          Array* arr = OT_TRY(c.array_mut(a[0])); Value v = std::move(arr->front());
          arr->erase(arr->begin()); return v;),
       true},
      {"insert",
       {Ar, I, A},
       FN(OT_TRY_VOID(c.check_array(a[0].as_array().size() + 1));
          OT_TRY_VOID(c.check_element(a[2])); OT_TRY_VOID(c.charge_work(a[0].as_array().size()));
          OT_TRY_VOID(c.charge_memory(sizeof(Value)));
          const std::size_t at = clamp_index(a[1].as_int(), a[0].as_array().size());
          Array* arr = OT_TRY(c.array_mut(a[0])); const auto d = a[2].depth();
          arr->insert(arr->begin() + static_cast<std::ptrdiff_t>(at), std::move(a[2]));
          a[0].include_depth(d); return Value();),
       true},
      {"remove",
       {Ar, I},
       FN(auto i = a[1].as_int(); const auto n = static_cast<std::int64_t>(a[0].as_array().size());
          if (i < 0) i += n; if (i < 0 || i >= n) return Value();
          OT_TRY_VOID(c.charge_work(a[0].as_array().size()));
          Array* arr = OT_TRY(c.array_mut(a[0]));
          Value v = std::move((*arr)[static_cast<std::size_t>(i)]); arr->erase(arr->begin() + i);
          return v;),
       true},
      {"clear", {Ar}, FN(a[0] = Value::array({}); return Value();), true},
      {"contains",
       {Ar, A},
       FN(auto r = index_in_array(c, a[0], a[1]); if (!r) return r;
          return Value::boolean(r->as_int() >= 0);)},
      {"index_of", {Ar, A}, FN(return index_in_array(c, a[0], a[1]);)},
      {"join", {Ar, T}, FN(return join(c, a[0], a[1].as_text());)},
      {"join", {Ar}, FN(return join(c, a[0], "");)},
      {"reverse",
       {Ar},
       FN(OT_TRY_VOID(c.charge_work(a[0].as_array().size()));
          Array* arr = OT_TRY(c.array_mut(a[0])); std::reverse(arr->begin(), arr->end());
          return a[0];),
       true},
      {"sort", {Ar}, FN(return sort_array(c, a);), true},
      {"slice", {Ar, I, I}, FN(return slice(c, a[0], a[1].as_int(), a[2].as_int());)},
      {"first", {Ar}, FN(return a[0].as_array().empty() ? Value() : a[0].as_array().front();)},
      {"last", {Ar}, FN(return a[0].as_array().empty() ? Value() : a[0].as_array().back();)},

      // ---- maps
      {"len", {M}, FN(return Value::integer(static_cast<std::int64_t>(a[0].as_map().size()));)},
      {"is_empty", {M}, FN(return Value::boolean(a[0].as_map().empty());)},
      {"keys",
       {M},
       FN(OT_TRY_VOID(c.charge_pieces(a[0].as_map().size())); Array out;
          out.reserve(a[0].as_map().size()); for (const auto& [k, v]
                                                  : a[0].as_map()) out.push_back(Value::text(k));
          OT_TRY_VOID(c.charge_memory(out.size() * (sizeof(Value) + 32)));
          return Value::array(std::move(out));)},
      {"values",
       {M},
       FN(OT_TRY_VOID(c.charge_work(a[0].as_map().size())); Array out;
          out.reserve(a[0].as_map().size()); for (const auto& [k, v]
                                                  : a[0].as_map()) out.push_back(v);
          OT_TRY_VOID(c.charge_memory(out.size() * sizeof(Value)));
          return Value::array(std::move(out));)},
      {"contains",
       {M, T},
       FN(OT_TRY_VOID(c.charge_lookup(a[0].as_map().size(), a[1].as_text().size()));
          return Value::boolean(a[0].as_map().count(a[1].as_text()) > 0);)},
      {"get",
       {M, T},
       FN(const auto& m = a[0].as_map();
          OT_TRY_VOID(c.charge_lookup(m.size(), a[1].as_text().size()));
          const auto it = m.find(a[1].as_text()); return it == m.end() ? Value() : it->second;)},
      {"remove",
       {M, T},
       FN(const auto& m = a[0].as_map();
          OT_TRY_VOID(c.charge_lookup(m.size(), a[1].as_text().size()));
          if (m.find(a[1].as_text()) == m.end()) return Value(); Map* map = OT_TRY(c.map_mut(a[0]));
          auto node = map->extract(a[1].as_text()); return std::move(node.mapped());),
       true},

      // ---- output and control
      {"print", {A}, FN(c.write_line(OT_TRY(c.text_form(a[0]))); return Value();)},
      {"debug",
       {A},
       FN(const std::string s = OT_TRY(c.debug_form(a[0]));
          c.write_line(fmt::format("{}:{} | {}", c.line(), c.position(), s)); return Value();)},
      {"exit",
       {},
       FN(EvalError e; e.kind = EvalErrorKind::Exit; e.description = "exit";
          return tl::make_unexpected(std::move(e));)},
      {"exit",
       {A},
       FN(EvalError e; e.kind = EvalErrorKind::Exit; e.description = "exit";
          e.thrown = std::move(a[0]); return tl::make_unexpected(std::move(e));)},
  };
  return table;
}

#undef FN

}  // namespace

// Makes one `NativeFunction` per row. `owned` holds the objects and `table` only points to them,
// grouped by name in row order, so `owned` must live at least as long as the pointers are used.
// Both containers are appended to, so a second call with the same ones would list every overload
// twice.
void register_standard_library(
    std::vector<std::unique_ptr<NativeFunction>>& owned,
    std::map<std::string, std::vector<const NativeFunction*>, std::less<>>& table) {
  for (const auto& e : entries()) {
    // Each object gets its own heap allocation, so its address stays the same when `owned` grows
    // and moves its pointers.
    auto fn = std::make_unique<NativeFunction>(
        NativeFunction{std::string(e.name), e.params, e.fn, e.mutates_first});
    // Must come before the move below, which leaves `fn` null.
    table[fn->name].push_back(fn.get());
    owned.push_back(std::move(fn));
  }
}

}  // namespace ot::script::detail
