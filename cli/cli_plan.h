// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command-line plan step: per collected file, its bindings (name, extension, release tags,
// then an episode or else a movie guess), the optional online lookup, and the rendered new name.

#include <string>
#include <vector>

#include "app/metadata.h"  // AnyTvClient, AnyMovieClient
#include "cli/cli_console.h"
#include "core/format/expression.h"  // ExpressionFormat
#include "core/rename.h"             // RenamePlanItem

namespace ot::cli {

// One plan item per file whose name renders, in file order. A file whose name renders to
// nothing gets one "warning: " line on standard error and no item. A failed online lookup keeps
// the file's guessed bindings and gets one "warning: couldn't look up …" line per lookup. Season
// fetches are made once per (guessed series, season), movie lookups once per (guessed title,
// year), failed ones included; a series is searched once for all its seasons, and TVmaze's
// episode list of a show fetched once. Requests go strictly one after another. The paths (raw
// bytes) move into the plan; each file's bindings live only until its name is rendered. The paths
// of files whose name didn't render move into `unnamed` where given: they are still files of the
// batch.
[[nodiscard]] std::vector<core::RenamePlanItem> build_plan(
    std::vector<std::string> files, const core::format::ExpressionFormat& format,
    const app::metadata::AnyTvClient* tv, const app::metadata::AnyMovieClient* movie,
    Console& console, std::vector<std::string>* unnamed = nullptr);

}  // namespace ot::cli
