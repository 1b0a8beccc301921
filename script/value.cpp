// SPDX-License-Identifier: GPL-3.0-or-later
// Values, their text and debug forms, and equality.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "script/engine.h"
#include "script/unicode.h"

namespace ot::script {

// Implements a dynamically typed value: how it is built, changed, printed and compared, along with
// error texts and variable lookup. Booleans, integers, floats and characters live in a 64-bit
// field, while texts, arrays, maps and ranges sit behind a reference-counted pointer. The mutable
// accessors clone a payload that is shared before handing it out, so a write does not reach other
// holders. Arrays and maps cache their nesting depth, which has to be brought up to date after
// their elements change. Both printed forms come from one recursive writer that stops at a byte
// limit.
std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Unit:
      return "()";
    case Kind::Bool:
      return "bool";
    case Kind::Int:
      return "int";
    case Kind::Float:
      return "float";
    case Kind::Char:
      return "char";
    case Kind::Text:
      return "text";
    case Kind::Array:
      return "array";
    case Kind::Map:
      return "map";
    case Kind::Range:
      return "range";
    case Kind::Any:
      return "any";
  }
  return "?";
}

Value Value::boolean(bool b) {
  return Value(Kind::Bool, b ? 1 : 0, nullptr);
}
Value Value::integer(std::int64_t i) {
  return Value(Kind::Int, i, nullptr);
}
// The float is stored as its raw bit pattern, not converted to an integer, so `as_float` gets back
// exactly the same value, including -0.0 and NaN.
Value Value::floating(double d) {
  std::int64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return Value(Kind::Float, bits, nullptr);
}
double Value::as_float() const {
  double d;
  std::memcpy(&d, &bits_, sizeof d);
  return d;
}
Value Value::character(char32_t c) {
  return Value(Kind::Char, static_cast<std::int64_t>(c), nullptr);
}
Value Value::text(std::string s) {
  return Value(Kind::Text, 0, std::make_shared<std::string>(std::move(s)));
}
// The cached depth is set here from the items: an empty array has depth 1, and [[1]] has depth 2.
Value Value::array(Array items) {
  auto data = std::make_shared<ArrayData>();
  data->items = std::move(items);
  Value v(Kind::Array, 0, std::move(data));
  v.refresh_depth();
  return v;
}
Value Value::map(Map entries) {
  auto data = std::make_shared<MapData>();
  data->entries = std::move(entries);
  Value v(Kind::Map, 0, std::move(data));
  v.refresh_depth();
  return v;
}
Value Value::range(Range r) {
  return Value(Kind::Range, 0, std::make_shared<Range>(r));
}

// Copy on write: a payload with other owners is cloned first. The value must hold a text, as the
// cast is unchecked. Do not keep the reference across a copy of this value, because a later write
// through it would change the copy's text as well.
std::string& Value::text_mut() {
  if (ptr_.use_count() != 1) ptr_ = std::make_shared<std::string>(as_text());
  return *static_cast<std::string*>(ptr_.get());
}

// The clone copies the elements and the cached depth. Writing through the returned reference does
// not update that depth; call `include_depth` after adding an element, or `refresh_depth` after
// any other change.
Array& Value::array_mut() {
  if (ptr_.use_count() != 1)
    ptr_ = std::make_shared<ArrayData>(*static_cast<const ArrayData*>(ptr_.get()));
  return static_cast<ArrayData*>(ptr_.get())->items;
}

// Works as `array_mut` does, with the same duty to bring the depth up to date afterwards.
Map& Value::map_mut() {
  if (ptr_.use_count() != 1)
    ptr_ = std::make_shared<MapData>(*static_cast<const MapData*>(ptr_.get()));
  return static_cast<MapData*>(ptr_.get())->entries;
}

// Values without a payload, such as integers, count as unshared.
bool Value::is_unshared() const {
  return !ptr_ || ptr_.use_count() == 1;
}

// Reads the cached number, so the cost does not grow with the contents. Everything but arrays and
// maps has depth 0.
std::uint32_t Value::depth() const {
  switch (kind_) {
    case Kind::Array:
      return static_cast<const ArrayData*>(ptr_.get())->depth;
    case Kind::Map:
      return static_cast<const MapData*>(ptr_.get())->depth;
    default:
      return 0;
  }
}

// Looks only one level down and trusts the depths cached in the elements, so inner containers must
// be refreshed before outer ones. It can lower the depth, which `include_depth` cannot.
void Value::refresh_depth() {
  std::uint32_t d = 0;
  if (kind_ == Kind::Array) {
    auto* data = static_cast<ArrayData*>(ptr_.get());
    for (const auto& e : data->items) d = std::max(d, e.depth());
    data->depth = d + 1;
  } else if (kind_ == Kind::Map) {
    auto* data = static_cast<MapData*>(ptr_.get());
    for (const auto& [k, e] : data->entries) d = std::max(d, e.depth());
    data->depth = d + 1;
  }
}

// Avoids a scan when one element is added: an array of depth 1 that gains an element of depth 2
// becomes max(1, 2 + 1) = 3. After a removal the result could be too high.
void Value::include_depth(std::uint32_t element_depth) {
  if (kind_ == Kind::Array) {
    auto& d = static_cast<ArrayData*>(ptr_.get())->depth;
    d = std::max(d, element_depth + 1);
  } else if (kind_ == Kind::Map) {
    auto& d = static_cast<MapData*>(ptr_.get())->depth;
    d = std::max(d, element_depth + 1);
  }
}

namespace {

// Float text: zero as 0.0; exponent form outside [1e-13, 1e13] (the bounds as single precision
// rounds them); otherwise the shortest fixed form that reads back exactly, with ".0" when whole.
void append_float(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
    return;
  }
  // Negative zero compares equal to 0, so it loses its sign here.
  if (d == 0) {
    out += "0.0";
    return;
  }
  // The fixed form needs about 33 characters at most: a sign, "0.", thirteen zeros and 17 digits.
  char buf[64];
  const double mag = std::fabs(d);
  if (mag > 9999999827968.0 || mag < 9.9999998245167e-14) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(end - buf));
    const auto e = s.find('e');
    out.append(s.substr(0, e));
    out.push_back('e');
    std::string_view exp = s.substr(e + 1);
    // `to_chars` writes a signed exponent of at least two digits. The plus sign and leading zeros
    // are dropped, so 1e+13 comes out as 1e13, while the minus in 1e-14 is kept.
    if (!exp.empty() && exp[0] == '+') exp.remove_prefix(1);
    bool negative = false;
    if (!exp.empty() && exp[0] == '-') {
      negative = true;
      exp.remove_prefix(1);
    }
    while (exp.size() > 1 && exp[0] == '0') exp.remove_prefix(1);
    if (negative) out.push_back('-');
    out.append(exp);
    return;
  }
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string_view s(buf, static_cast<std::size_t>(end - buf));
  out.append(s);
  // Without this a whole float such as 3 would print just like an integer.
  if (s.find('.') == std::string_view::npos) out += ".0";
}

// Works on decoded characters, so an invalid byte comes out as U+FFFD. Only the quote in use is
// escaped: an apostrophe inside a double-quoted text stays as it is.
void append_escaped(std::string& out, std::string_view s, char quote) {
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = unicode::next(s, i);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c == static_cast<char32_t>(quote)) {
          out.push_back('\\');
          out.push_back(quote);
        } else if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          unicode::append(out, c);
        }
    }
  }
}

// Returns false once `out` exceeds `max`, leaving partial output behind. The limit covers
// everything in `out`, including what was there before the call, and `out` may run slightly past
// it before a check notices.
bool append_form(const Value& v, std::string& out, std::size_t max, bool debug) {
  switch (v.kind()) {
    case Kind::Unit:
      if (debug) out += "()";
      break;
    case Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      break;
    case Kind::Int:
      fmt::format_to(std::back_inserter(out), "{}", v.as_int());
      break;
    case Kind::Float:
      append_float(out, v.as_float());
      break;
    case Kind::Char: {
      if (debug) {
        std::string one;
        unicode::append(one, v.as_char());
        out.push_back('\'');
        append_escaped(out, one, '\'');
        out.push_back('\'');
      } else {
        unicode::append(out, v.as_char());
      }
      break;
    }
    case Kind::Text: {
      const auto& s = v.as_text();
      // Tested before copying, so an oversized text is never appended. Escaping can still lengthen
      // it, which the check at the end catches.
      if (out.size() + s.size() > max) return false;
      if (debug) {
        out.push_back('"');
        append_escaped(out, s, '"');
        out.push_back('"');
      } else {
        out += s;
      }
      break;
    }
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.as_array()) {
        if (!first) out += ", ";
        first = false;
        // Elements use the debug form even inside a plain text form, so an array holding the text
        // a prints as ["a"] and not [a].
        if (out.size() > max || !append_form(e, out, max, true)) return false;
      }
      out.push_back(']');
      break;
    }
    case Kind::Map: {
      out += "#{";
      bool first = true;
      for (const auto& [k, e] : v.as_map()) {
        if (!first) out += ", ";
        first = false;
        if (out.size() + k.size() > max) return false;
        out.push_back('"');
        append_escaped(out, k, '"');
        out += "\": ";
        if (!append_form(e, out, max, true)) return false;
      }
      out.push_back('}');
      break;
    }
    case Kind::Range: {
      const auto r = v.as_range();
      fmt::format_to(std::back_inserter(out), "{}{}{}", r.start, r.inclusive ? "..=" : "..", r.end);
      break;
    }
    case Kind::Any:
      break;
  }
  return out.size() <= max;
}

}  // namespace

bool Value::append_text_form(std::string& out, std::size_t max_bytes) const {
  return append_form(*this, out, max_bytes, false);
}
bool Value::append_debug_form(std::string& out, std::size_t max_bytes) const {
  return append_form(*this, out, max_bytes, true);
}
std::string Value::text_form() const {
  std::string s;
  (void)append_text_form(s);
  return s;
}
std::string Value::debug_form() const {
  std::string s;
  (void)append_debug_form(s);
  return s;
}

bool operator==(const Value& a, const Value& b) {
  const Kind ka = a.kind();
  const Kind kb = b.kind();
  if (ka != kb) {
    // An integer equals a float when its conversion to double does, so 1 == 1.0. Very large
    // integers are rounded by that conversion.
    if (ka == Kind::Int && kb == Kind::Float)
      return static_cast<double>(a.as_int()) == b.as_float();
    if (ka == Kind::Float && kb == Kind::Int)
      return a.as_float() == static_cast<double>(b.as_int());
    return false;
  }
  switch (ka) {
    case Kind::Unit:
      return true;
    case Kind::Bool:
      return a.as_bool() == b.as_bool();
    case Kind::Int:
      return a.as_int() == b.as_int();
    case Kind::Float:
      // Follows IEEE rules: NaN differs from itself, and 0.0 equals -0.0.
      return a.as_float() == b.as_float();
    case Kind::Char:
      return a.as_char() == b.as_char();
    case Kind::Text:
      return a.as_text() == b.as_text();
    case Kind::Array:
      return a.as_array() == b.as_array();
    case Kind::Map:
      return a.as_map() == b.as_map();
    case Kind::Range: {
      const auto x = a.as_range();
      const auto y = b.as_range();
      // Ranges are compared as written, so 1..5 and 1..=4 differ although they cover the same
      // integers.
      return x.start == y.start && x.end == y.end && x.inclusive == y.inclusive;
    }
    case Kind::Any:
      return false;
  }
  return false;
}

std::string CompileError::text() const {
  return fmt::format("{} (line {}, position {})", description, line, position);
}

EvalError EvalError::error(std::string description) {
  EvalError e;
  e.description = std::move(description);
  return e;
}

EvalError EvalError::limit(LimitKind which, std::string description) {
  EvalError e;
  e.kind = EvalErrorKind::Limit;
  e.which_limit = which;
  e.description = std::move(description);
  return e;
}

std::string EvalError::text() const {
  if (line == 0) return description;
  return fmt::format("{} (line {}, position {})", description, line, position);
}

// On a miss `out` is left untouched, so callers must check the result before using it.
bool VariablesGlobals::find(std::string_view name, Value& out) const {
  const auto it = vars_.find(name);
  if (it == vars_.end()) return false;
  out = it->second;
  return true;
}

}  // namespace ot::script
