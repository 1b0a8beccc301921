// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The three guessing commands: a file name (extension included) read into an episode, a movie
// or release tags. Each answers the record as JSON, or null when the name yields nothing; none
// fails as a whole.

#include <string>

#include "core/json.h"

namespace ot::commands {

[[nodiscard]] core::Json guess_episode(const std::string& filename);
[[nodiscard]] core::Json guess_movie(const std::string& filename);
[[nodiscard]] core::Json guess_release_info(const std::string& filename);

}  // namespace ot::commands
