// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/json.h"

#include <limits>

#include <fmt/format.h>

#include "base/try.h"
#include "core/paths.h"

namespace ot::core::json {
namespace {

// Turns parsed JSON values into C++ values, with failures told in words, and writes JSON text. A
// lookup by key goes through member or optional_member, which quote the key for the message and
// hand the value found to as; as checks its kind and sends integers on to integer for the range. A
// wrong kind ends in mismatch, which joins type_word for what was wanted to kind_name for what was
// there. The writing functions are apart from this path, and nothing here keeps state between
// calls.
template <typename T>
constexpr std::string_view type_word() {
  // The last branch takes whatever no test matched, which among the types instantiated below is
  // the string map alone; another type needs its own test here, or its errors will speak of an
  // object.
  if constexpr (std::is_same_v<T, std::string>)
    return "a string";
  else if constexpr (std::is_same_v<T, bool>)
    return "a boolean";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "a signed 32-bit integer";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "an unsigned 32-bit integer";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "a signed 64-bit integer";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "an unsigned 64-bit integer";
  else if constexpr (std::is_same_v<T, double>)
    return "a number";
  else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    return "an array of strings";
  else
    return "an object of strings";
}

template <typename T>
tl::expected<T, std::string> mismatch(const Json& value, std::string_view what) {
  return tl::make_unexpected(fmt::format("invalid type for {}: expected {}, found {}", what,
                                         type_word<T>(), kind_name(value)));
}

// The unsigned test comes first because is_number_integer is true for unsigned values too. For a
// 32-bit signed T, 3000000000 is stored unsigned, exceeds 2147483647 and falls through to the
// range error; -1 asked for as an unsigned T falls through as well, since its branch holds no
// conversion for such a T.
template <typename T>
tl::expected<T, std::string> integer(const Json& value, std::string_view what) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(v);
  } else if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max()) {
        return static_cast<T>(v);
      }
    }
  } else {
    // A float is refused even when whole: 5.0 is a wrong kind, not a 5.
    return mismatch<T>(value, what);
  }
  return tl::make_unexpected(
      fmt::format("invalid value for {}: out of range for {}", what, type_word<T>()));
}

}  // namespace

std::string kind_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "an integer";
    case Json::value_t::number_float:
      return "a floating-point number";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    // Binary and discarded values, the kinds the library has beyond those of JSON text.
    default:
      return "an unsupported value";
  }
}

std::string to_compact(const Json& value) {
  // An indent of -1 keeps everything on one line. The replace handler puts U+FFFD for invalid
  // UTF-8, where the library's default would throw.
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string to_pretty(const Json& value) {
  return value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Appends a quoted JSON string directly to the output, without building a Json value. Runs of
// plain bytes are copied whole, each escape closing the run before it: for a"b, the quote at index
// 1 appends a, then the escape, and the b follows after the loop.
void append_string(std::string& out, std::string_view bytes) {
  // Declared outside the branch because `bytes` may view it until the end.
  std::string lossy;
  if (!is_valid_utf8(bytes)) {
    lossy = lossy_utf8(bytes);
    bytes = lossy;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the run of bytes that need no escape
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Where char is signed, a byte of 0x80 or more would be negative and pass for a control
    // character.
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(bytes.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  // After an escape in last place `plain` equals the size, for which substr gives an empty view.
  out.append(bytes.substr(plain));
  out += '"';
}

// Each kind is tested before get, which throws on a wrong one. The bool branch must stay ahead of
// the integral one, as bool is an integral type too.
template <typename T>
tl::expected<T, std::string> as(const Json& value, std::string_view what) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (value.is_string()) return value.get<std::string>();
    return mismatch<T>(value, what);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (value.is_boolean()) return value.get<bool>();
    return mismatch<T>(value, what);
  } else if constexpr (std::is_same_v<T, double>) {
    // Integers are accepted as well, so 3 reads as 3.0.
    if (value.is_number()) return value.get<double>();
    return mismatch<T>(value, what);
  } else if constexpr (std::is_integral_v<T>) {
    return integer<T>(value, what);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!value.is_array()) return mismatch<T>(value, what);
    T out;
    out.reserve(value.size());
    for (const auto& item : value) {
      // One item of another kind refuses the whole array.
      if (!item.is_string()) return mismatch<T>(value, what);
      out.push_back(item.get<std::string>());
    }
    return out;
  } else {
    // Stops the build for a type that has no branch above.
    static_assert(std::is_same_v<T, std::map<std::string, std::string>>);
    if (!value.is_object()) return mismatch<T>(value, what);
    T out;
    for (const auto& [k, v] : value.items()) {
      if (!v.is_string()) return mismatch<T>(value, what);
      out[k] = v.template get<std::string>();
    }
    return out;
  }
}

template <typename T>
tl::expected<T, std::string> as(const Json& value) {
  return as<T>(value, "value");
}

template <typename T>
tl::expected<T, std::string> member(const Json& object, std::string_view key) {
  const std::string what = fmt::format("`{}`", key);
  if (!object.is_object())
    return tl::make_unexpected(fmt::format("expected an object holding {}", what));
  const auto it = object.find(key);
  // A null counts as missing, so {"id": null} and {} give the same error for `id`.
  if (it == object.end() || it->is_null())
    return tl::make_unexpected(fmt::format("missing field {}", what));
  return as<T>(*it, what);
}

template <typename T>
tl::expected<std::optional<T>, std::string> optional_member(const Json& object,
                                                            std::string_view key) {
  const std::string what = fmt::format("`{}`", key);
  if (!object.is_object())
    return tl::make_unexpected(fmt::format("expected an object holding {}", what));
  const auto it = object.find(key);
  // Absent and null both give an empty optional, not an error.
  if (it == object.end() || it->is_null()) return std::optional<T>{};
  return std::optional<T>(OT_TRY(as<T>(*it, what)));
}

// The templates' bodies are in this source file, so other sources can link only against the types
// listed here.
#define OT_JSON_INSTANTIATE(T)                                                         \
  template tl::expected<T, std::string> as<T>(const Json&);                            \
  template tl::expected<T, std::string> as<T>(const Json&, std::string_view);          \
  template tl::expected<T, std::string> member<T>(const Json&, std::string_view);      \
  template tl::expected<std::optional<T>, std::string> optional_member<T>(const Json&, \
                                                                          std::string_view);

OT_JSON_INSTANTIATE(std::string)
OT_JSON_INSTANTIATE(bool)
OT_JSON_INSTANTIATE(std::int32_t)
OT_JSON_INSTANTIATE(std::uint32_t)
OT_JSON_INSTANTIATE(std::int64_t)
OT_JSON_INSTANTIATE(std::uint64_t)
OT_JSON_INSTANTIATE(double)
OT_JSON_INSTANTIATE(std::vector<std::string>)
using StringMap = std::map<std::string, std::string>;
// The alias is needed because the comma inside the map's type would split it into two macro
// arguments.
OT_JSON_INSTANTIATE(StringMap)
#undef OT_JSON_INSTANTIATE

}  // namespace ot::core::json
