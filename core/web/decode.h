// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Private to core/web: small pieces the clients' reply decoders share.

#include <cstdint>
#include <optional>
#include <string>

#include "core/web/json_reader.h"
#include "core/web/service.h"

namespace ot::core::web::detail {

// Which declared members an object has named: a second mention of one fails the reply.
class Seen {
 public:
  [[nodiscard]] bool first(int member) {
    const auto bit = std::uint32_t{1} << member;
    if ((bits_ & bit) != 0) return false;
    bits_ |= bit;
    return true;
  }
  [[nodiscard]] bool has(int member) const { return (bits_ & (std::uint32_t{1} << member)) != 0; }

 private:
  std::uint32_t bits_ = 0;
};

// A string member that may be null.
[[nodiscard]] inline bool read_nullable_string(JsonReader& r, std::optional<std::string>& out) {
  if (r.next_is_null()) {
    out.reset();
    return r.read_null();
  }
  std::string value;
  if (!r.read_string(value)) return false;
  out = std::move(value);
  return true;
}

// The error of a client made from a failure of the shared request procedure.
template <typename Error>
[[nodiscard]] Error to_error(ServiceFailure failure) {
  return std::visit([](auto&& f) { return Error{std::move(f)}; }, std::move(failure));
}

}  // namespace ot::core::web::detail
