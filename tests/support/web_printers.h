// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How test failures show the web layer's errors: by their display texts.

#include <ostream>

#include "core/web/http.h"
#include "core/web/omdb.h"
#include "core/web/tmdb.h"
#include "core/web/tvmaze.h"

namespace ot::core::web {
inline std::ostream& operator<<(std::ostream& os, const HttpError& e) {
  return os << e.description;
}
namespace tmdb {
inline std::ostream& operator<<(std::ostream& os, const TmdbError& e) {
  return os << e.display_text();
}
}  // namespace tmdb
namespace omdb {
inline std::ostream& operator<<(std::ostream& os, const OmdbError& e) {
  return os << e.display_text();
}
}  // namespace omdb
namespace tvmaze {
inline std::ostream& operator<<(std::ostream& os, const TvmazeError& e) {
  return os << e.display_text();
}
}  // namespace tvmaze
}  // namespace ot::core::web
