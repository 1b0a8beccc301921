// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the online services live and how their requests run. These are settings of the
// implementation, not of the user: the production values are the defaults, and tests hand the
// clients loopback doubles' addresses and shorter bounds.

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "core/web/http.h"

namespace ot::core::web {

struct Endpoints {
  std::string tmdb =
      "https://api.themoviedb.org/3";            // TMDB API version 3, up to and including "/3"
  std::string omdb = "https://www.omdbapi.com";  // requests go to its root path
  std::string tvmaze = "https://api.tvmaze.com";
  std::string opensubtitles = "https://api.opensubtitles.com/api/v1";
};

// What the lookups build their clients from.
struct ServiceSettings {
  Endpoints endpoints;
  HttpSettings http;
};

// Test seam: trusts the PEM certificates in `pem_file` beside the other roots (the system's
// certificate store, or the built-in set), for HTTP clients built afterwards. Call it before any
// client is built. There is no way to switch certificate verification off. Error: the file cannot
// be read or holds no certificate.
[[nodiscard]] tl::expected<void, std::string> set_extra_ca_file_for_testing(
    const std::filesystem::path& pem_file);

}  // namespace ot::core::web
