// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Private to core/web: the trusted roots the HTTP client hands to TLS.

#include <memory>
#include <string>
#include <string_view>

namespace ot::core::web::detail {

// The PEM bundle of public roots built into the executable (generated at build time).
[[nodiscard]] std::string_view root_certificates();

// The built-in roots followed by the test CA, if a test set one; shared, never changed in place.
[[nodiscard]] std::shared_ptr<const std::string> trusted_roots();

}  // namespace ot::core::web::detail
