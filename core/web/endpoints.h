#pragma once
// Where the online services live. These are settings of the implementation, not of the user:
// the production addresses are the defaults, and tests point the clients at loopback doubles.

#include <chrono>
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace ot::core::web {

struct Endpoints {
  std::string tmdb =
      "https://api.themoviedb.org/3";            // TMDB API version 3, up to and including "/3"
  std::string omdb = "https://www.omdbapi.com";  // requests go to its root path
  std::string tvmaze = "https://api.tvmaze.com";
  std::string opensubtitles = "https://api.opensubtitles.com/api/v1";
};

// The endpoints the clients use when they are built without an explicit base URL.
[[nodiscard]] const Endpoints& endpoints();

// How long one connection may take to be set up: name lookup, TCP, a proxy's handshake and TLS
// (30 s unless a test changed it). After that the stall rule of the HTTP client applies.
[[nodiscard]] std::chrono::milliseconds connect_timeout();

// Test seams. Call them before any client is built: they are not synchronised with clients that
// are already running. There is no way to switch certificate verification off.
void set_endpoints_for_testing(Endpoints replacement);
// Trusts the PEM certificates in `pem_file` beside the built-in roots, for HTTP clients built
// afterwards. Error: the file cannot be read or holds no certificate.
[[nodiscard]] tl::expected<void, std::string> set_extra_ca_file_for_testing(
    const std::filesystem::path& pem_file);
// A shorter connection bound than the production one, for HTTP clients built afterwards.
void set_connect_timeout_for_testing(std::chrono::milliseconds limit);

}  // namespace ot::core::web
