// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/operators.h"

#include <cmath>

#include <fmt/format.h>

#include "base/try.h"
#include "script/unicode.h"

namespace ot::script::detail {
namespace {

// Computes the result of one operator or index on values that are already evaluated, choosing by
// the operator and by the kinds of the operands. Int pairs are handled before mixed numbers, so
// integer results stay exact and overflow becomes an error, while an int meeting a float is
// widened to double. Joining, searching and comparing texts or arrays is charged to the Budget,
// which can end the operation with its own error. Failures travel back in the result, and operand
// kinds that no branch accepts end in a message naming them.
tl::unexpected<EvalError> err(std::string what) {
  return tl::make_unexpected(EvalError::error(std::move(what)));
}

bool is_number(Kind k) {
  return k == Kind::Int || k == Kind::Float;
}
// Call this only after is_number: a kind other than Int is read as a float. An int beyond 2^53 may
// round here, so callers try the all-int case first.
double to_double(const Value& v) {
  return v.kind() == Kind::Int ? static_cast<double>(v.as_int()) : v.as_float();
}

// Raises by repeated squaring, using up one bit of exp per round. For 3 ** 5 the result goes 1, 3,
// 3, 243 while base goes 3, 9, 81. exp must not be negative, which apply_binary checks; 0 gives 1
// for every base. out is written only on success.
bool checked_pow(std::int64_t base, std::int64_t exp, std::int64_t& out) {
  std::int64_t result = 1;
  while (exp > 0) {
    if (exp & 1) {
      if (__builtin_mul_overflow(result, base, &result)) return false;
    }
    exp >>= 1;
    // The square is skipped once no bits are left, because it could overflow although the result
    // fits: (-2) ** 63 ends with base 2^32, whose square is too large, yet the result is exactly
    // INT64_MIN.
    if (exp > 0 && __builtin_mul_overflow(base, base, &base)) {
      // base * base only matters if another factor follows; |base| > 1 then overflows for sure
      return false;
    }
  }
  out = result;
  return true;
}

tl::unexpected<EvalError> type_error(Op op, const Value& a, const Value& b) {
  return err(fmt::format("cannot apply `{}` to {} and {}", op_text(op), kind_name(a.kind()),
                         kind_name(b.kind())));
}

// A count of zero or less gives an empty text, not an error. Returning early for an empty t also
// keeps the division below from dividing by zero.
tl::expected<Value, EvalError> repeat_text(const std::string& t, std::int64_t n, Budget& budget) {
  if (n <= 0 || t.empty()) {
    return Value::text("");
  }
  const auto count = static_cast<std::uint64_t>(n);
  // Dividing the limit avoids a product that could wrap around. With a limit of 10 bytes and a
  // 3-byte text, 10 / 3 is 3, so 3 copies (9 bytes) pass and 4 are refused.
  if (count > budget.limits().max_text_bytes / t.size())
    return tl::make_unexpected(budget.text_error());
  const std::size_t total = t.size() * static_cast<std::size_t>(count);
  OT_TRY_VOID(budget.charge_memory(total));
  std::string s;
  s.reserve(total);
  for (std::uint64_t i = 0; i < count; ++i) s += t;
  return Value::text(std::move(s));
}

// The container on the right picks the kind of search. A left side of the wrong kind breaks out to
// the shared error at the end; arrays make no such check and rely on equality alone.
tl::expected<Value, EvalError> apply_in(const Value& a, const Value& b, Budget& budget) {
  switch (b.kind()) {
    case Kind::Text: {
      std::string needle;
      if (a.kind() == Kind::Text) {
        needle = a.as_text();
      } else if (a.kind() == Kind::Char) {
        unicode::append(needle, a.as_char());
      } else {
        break;
      }
      OT_TRY_VOID(budget.charge_units(b.as_text().size() + needle.size()));
      return Value::boolean(unicode::find(b.as_text(), needle) != std::string_view::npos);
    }
    case Kind::Array: {
      for (const auto& e : b.as_array()) {
        if (OT_TRY(budget.equals(a, e))) return Value::boolean(true);
      }
      return Value::boolean(false);
    }
    case Kind::Map:
      if (a.kind() != Kind::Text) break;
      return Value::boolean(b.as_map().count(a.as_text()) > 0);
    case Kind::Range:
      if (a.kind() != Kind::Int) break;
      return Value::boolean(b.as_range().contains(a.as_int()));
    default:
      break;
  }
  return err(fmt::format("cannot look for {} in {}", kind_name(a.kind()), kind_name(b.kind())));
}

}  // namespace

std::string_view op_text(Op op) {
  switch (op) {
    case Op::Coalesce:
      return "??";
    case Op::Or:
      return "||";
    case Op::And:
      return "&&";
    case Op::BitOr:
      return "|";
    case Op::BitXor:
      return "^";
    case Op::BitAnd:
      return "&";
    case Op::Eq:
      return "==";
    case Op::Ne:
      return "!=";
    case Op::Lt:
      return "<";
    case Op::Le:
      return "<=";
    case Op::Gt:
      return ">";
    case Op::Ge:
      return ">=";
    case Op::In:
      return "in";
    case Op::Range:
      return "..";
    case Op::RangeIncl:
      return "..=";
    case Op::Shl:
      return "<<";
    case Op::Shr:
      return ">>";
    case Op::Add:
      return "+";
    case Op::Sub:
      return "-";
    case Op::Mul:
      return "*";
    case Op::Div:
      return "/";
    case Op::Rem:
      return "%";
    case Op::Pow:
      return "**";
    case Op::Neg:
      return "-";
    case Op::Plus:
      return "+";
    case Op::Not:
      return "!";
  }
  return "?";
}

tl::expected<Value, EvalError> apply_binary(Op op, const Value& a, const Value& b, Budget& budget) {
  const Kind ka = a.kind();
  const Kind kb = b.kind();
  // ints implies nums, so a branch that uses both must test ints first, or int pairs would be
  // computed as doubles.
  const bool ints = ka == Kind::Int && kb == Kind::Int;
  const bool nums = is_number(ka) && is_number(kb);
  switch (op) {
    case Op::Add: {
      if (ints) {
        std::int64_t r;
        if (__builtin_add_overflow(a.as_int(), b.as_int(), &r))
          return err("integer overflow in `+`");
        return Value::integer(r);
      }
      if (nums) {
        return Value::floating(to_double(a) + to_double(b));
      }
      // One text operand is enough to make `+` a join, whatever the other one is. Two chars also
      // join into a text, while a char with a number is a type error.
      if (ka == Kind::Text || kb == Kind::Text || (ka == Kind::Char && kb == Kind::Char)) {
        std::string s;
        // Both calls append to the same s under the same limit. The final size is known only after
        // them, so the memory charge has to follow.
        if (!a.append_text_form(s, budget.limits().max_text_bytes) ||
            !b.append_text_form(s, budget.limits().max_text_bytes)) {
          return tl::make_unexpected(budget.text_error());
        }
        OT_TRY_VOID(budget.charge_memory(s.size()));
        return Value::text(std::move(s));
      }
      if (ka == Kind::Array && kb == Kind::Array) {
        const auto& x = a.as_array();
        const auto& y = b.as_array();
        OT_TRY_VOID(budget.check_array(x.size() + y.size()));
        OT_TRY_VOID(budget.charge_memory((x.size() + y.size()) * sizeof(Value)));
        Array items;
        items.reserve(x.size() + y.size());
        items.insert(items.end(), x.begin(), x.end());
        items.insert(items.end(), y.begin(), y.end());
        return Value::array(std::move(items));
      }
      return type_error(op, a, b);
    }
    case Op::Sub:
    case Op::Mul: {
      if (ints) {
        std::int64_t r;
        const bool overflow = op == Op::Sub ? __builtin_sub_overflow(a.as_int(), b.as_int(), &r)
                                            : __builtin_mul_overflow(a.as_int(), b.as_int(), &r);
        if (overflow) return err(fmt::format("integer overflow in `{}`", op_text(op)));
        return Value::integer(r);
      }
      if (nums) {
        return Value::floating(op == Op::Sub ? to_double(a) - to_double(b)
                                             : to_double(a) * to_double(b));
      }
      if (op == Op::Mul &&
          ((ka == Kind::Text && kb == Kind::Int) || (ka == Kind::Int && kb == Kind::Text))) {
        const auto& t = ka == Kind::Text ? a.as_text() : b.as_text();
        const std::int64_t n = ka == Kind::Int ? a.as_int() : b.as_int();
        return repeat_text(t, n, budget);
      }
      return type_error(op, a, b);
    }
    case Op::Div:
    case Op::Rem: {
      if (ints) {
        if (b.as_int() == 0) return err(op == Op::Div ? "division by zero" : "remainder by zero");
        // The quotient would be 2^63, one more than an int can hold, and C++ leaves both `/` and
        // `%` undefined for this pair.
        if (a.as_int() == INT64_MIN && b.as_int() == -1) {
          return err(fmt::format("integer overflow in `{}`", op_text(op)));
        }
        // C++ truncates toward zero, so -7 / 2 is -3 and -7 % 2 is -1.
        return Value::integer(op == Op::Div ? a.as_int() / b.as_int() : a.as_int() % b.as_int());
      }
      if (nums) {
        // A zero divisor is no error for floats: IEEE rules give an infinity or NaN. fmod keeps
        // the sign of the left operand, as `%` does for ints.
        return Value::floating(op == Op::Div ? to_double(a) / to_double(b)
                                             : std::fmod(to_double(a), to_double(b)));
      }
      return type_error(op, a, b);
    }
    case Op::Pow: {
      if (ints) {
        if (b.as_int() < 0) return err("negative exponent in an integer power (use a float)");
        std::int64_t r;
        if (!checked_pow(a.as_int(), b.as_int(), r)) return err("integer overflow in `**`");
        return Value::integer(r);
      }
      if (nums) {
        return Value::floating(std::pow(to_double(a), to_double(b)));
      }
      return type_error(op, a, b);
    }
    case Op::Shl:
    case Op::Shr: {
      if (!ints) return type_error(op, a, b);
      // C++ leaves shifts by a negative count or by 64 and more undefined, so the range is checked
      // before the cast to unsigned.
      if (b.as_int() < 0 || b.as_int() > 63) return err("shift amount out of range (0 to 63)");
      const auto s = static_cast<unsigned>(b.as_int());
      // The left shift works on unsigned bits, so they may run into or past the sign without an
      // error: 1 << 63 gives INT64_MIN. The right shift keeps the sign, so -8 >> 1 is -4.
      return Value::integer(
          op == Op::Shl ? static_cast<std::int64_t>(static_cast<std::uint64_t>(a.as_int()) << s)
                        : a.as_int() >> s);
    }
    case Op::BitAnd:
    case Op::BitOr:
    case Op::BitXor: {
      if (ints) {
        const auto x = a.as_int();
        const auto y = b.as_int();
        return Value::integer(op == Op::BitAnd ? (x & y) : op == Op::BitOr ? (x | y) : (x ^ y));
      }
      // Both sides are already evaluated here, so on bools `&` and `|` differ from `&&` and `||`
      // in never skipping the right side.
      if (ka == Kind::Bool && kb == Kind::Bool) {
        const bool x = a.as_bool();
        const bool y = b.as_bool();
        return Value::boolean(op == Op::BitAnd ? (x && y) : op == Op::BitOr ? (x || y) : (x != y));
      }
      return type_error(op, a, b);
    }
    case Op::Eq:
    case Op::Ne: {
      const bool eq = OT_TRY(budget.equals(a, b));
      // Flips the answer for `!=`: with unequal values eq is false, op == Op::Eq is false as well,
      // and false == false gives true.
      return Value::boolean(eq == (op == Op::Eq));
    }
    case Op::Lt:
    case Op::Le:
    case Op::Gt:
    case Op::Ge: {
      int c;
      if (ints) {
        c = a.as_int() < b.as_int() ? -1 : a.as_int() > b.as_int() ? 1 : 0;
      } else if (nums) {
        const double x = to_double(a);
        const double y = to_double(b);
        // NaN has no order. Without this test c would become 0 below and make `<=` and `>=` true.
        if (std::isnan(x) || std::isnan(y)) {
          return Value::boolean(false);
        }
        c = x < y ? -1 : x > y ? 1 : 0;
      } else if (ka == Kind::Text && kb == Kind::Text) {
        OT_TRY_VOID(budget.charge_units(std::min(a.as_text().size(), b.as_text().size())));
        const int r = a.as_text().compare(b.as_text());  // byte order of UTF-8 is code point order
        c = r < 0 ? -1 : r > 0 ? 1 : 0;
      } else if (ka == Kind::Char && kb == Kind::Char) {
        c = a.as_char() < b.as_char() ? -1 : a.as_char() > b.as_char() ? 1 : 0;
      } else {
        return err(fmt::format("cannot compare {} with {}", kind_name(ka), kind_name(kb)));
      }
      const bool r = op == Op::Lt ? c < 0 : op == Op::Le ? c <= 0 : op == Op::Gt ? c > 0 : c >= 0;
      return Value::boolean(r);
    }
    case Op::In:
      return apply_in(a, b, budget);
    case Op::Range:
    case Op::RangeIncl:
      if (!ints)
        return err(
            fmt::format("a range needs two ints, found {} and {}", kind_name(ka), kind_name(kb)));
      return Value::range(Range{a.as_int(), b.as_int(), op == Op::RangeIncl});
    default:
      break;
  }
  return type_error(op, a, b);
}

tl::expected<Value, EvalError> apply_index(const Value& target, const Value& idx, Budget& budget) {
  switch (target.kind()) {
    case Kind::Array: {
      if (idx.kind() != Kind::Int)
        return err(fmt::format("an array index must be an int, found {}", kind_name(idx.kind())));
      std::size_t at;
      if (!resolve_index(idx.as_int(), target.as_array().size(), at)) {
        return err(fmt::format("index {} out of range for an array of {} elements", idx.as_int(),
                               target.as_array().size()));
      }
      return target.as_array()[at];
    }
    case Kind::Text: {
      if (idx.kind() != Kind::Int)
        return err(fmt::format("a text index must be an int, found {}", kind_name(idx.kind())));
      const std::string& s = target.as_text();
      // Characters differ in length in UTF-8, so the text has to be walked to count them; its
      // whole byte length is charged first.
      OT_TRY_VOID(budget.charge_units(s.size()));
      std::size_t at;
      const std::size_t len = unicode::count(s);
      if (!resolve_index(idx.as_int(), len, at)) {
        return err(
            fmt::format("index {} out of range for a text of {} characters", idx.as_int(), len));
      }
      // at counts characters while off counts bytes: in "éa", index 1 sits at offset 2.
      std::size_t off = unicode::offset_of(s, at);
      return Value::character(unicode::next(s, off));
    }
    case Kind::Map: {
      if (idx.kind() != Kind::Text)
        return err(fmt::format("a map key must be a text, found {}", kind_name(idx.kind())));
      const auto& m = target.as_map();
      const auto it = m.find(idx.as_text());
      // A missing key is not an error: it gives the empty Value, the same one the parser makes for
      // `()`.
      return it == m.end() ? Value() : it->second;
    }
    default:
      break;
  }
  return err(fmt::format("cannot index {}", kind_name(target.kind())));
}

// A negative index counts from the end: with len 3, -1 becomes 2, while -4 becomes -1 and is
// refused, as is 3. A len of 0 refuses every index. at is written only on success.
bool resolve_index(std::int64_t i, std::size_t len, std::size_t& at) {
  const auto n = static_cast<std::int64_t>(len);
  if (i < 0) i += n;
  if (i < 0 || i >= n) return false;
  at = static_cast<std::size_t>(i);
  return true;
}

tl::expected<Value, EvalError> apply_unary(Op op, const Value& v) {
  switch (op) {
    case Op::Neg:
      if (v.kind() == Kind::Int) {
        if (v.as_int() == INT64_MIN) return err("integer overflow in `-`");
        return Value::integer(-v.as_int());
      }
      if (v.kind() == Kind::Float) return Value::floating(-v.as_float());
      break;
    case Op::Plus:
      if (is_number(v.kind())) return v;
      break;
    case Op::Not:
      if (v.kind() == Kind::Bool) return Value::boolean(!v.as_bool());
      break;
    default:
      break;
  }
  return err(fmt::format("cannot apply `{}` to {}", op_text(op), kind_name(v.kind())));
}

}  // namespace ot::script::detail
