// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/probe.h"

#include "core/probe.h"

namespace ot::commands {

// Pairs each path with its own probe result, so duplicates are probed again and no paths give an
// empty array.
core::Json probe_media_files(const std::vector<std::string>& paths) {
  core::Json out = core::Json::array();
  for (const auto& path : paths) {
    out.push_back(core::to_json(core::ProbeOutcome{path, core::probe_media_file(path)}));
  }
  return out;
}

}  // namespace ot::commands
