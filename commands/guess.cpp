// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/guess.h"

#include "core/matching.h"

namespace ot::commands {
namespace {

// Passes a file name to the core guesser of the same name and writes the guess as JSON; the shared
// json_or_null turns an empty optional into null, so finding nothing isn't an error.
template <typename T>
core::Json json_or_null(const std::optional<T>& guess) {
  return guess ? core::to_json(*guess) : core::Json(nullptr);
}

}  // namespace

core::Json guess_episode(const std::string& filename) {
  return json_or_null(core::guess_episode(filename));
}

core::Json guess_movie(const std::string& filename) {
  return json_or_null(core::guess_movie(filename));
}

core::Json guess_release_info(const std::string& filename) {
  return json_or_null(core::guess_release_info(filename));
}

}  // namespace ot::commands
