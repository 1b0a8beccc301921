// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Private to core/web: the trusted roots the HTTP client hands to TLS.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace ot::core::web::detail {

// The PEM bundle of public roots built into the executable (generated at build time).
[[nodiscard]] std::string_view root_certificates();

// The roots TLS trusts: the certificate store at `store` when that file exists (read again
// whenever it has changed since), else the built-in set; followed by the test CA, if a test set
// one. A store that exists but cannot be read trusts nothing rather than something else. Shared,
// never changed in place.
[[nodiscard]] std::shared_ptr<const std::string> trusted_roots(const std::filesystem::path& store);

}  // namespace ot::core::web::detail
