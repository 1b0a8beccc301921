// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Private: the engine's function tables, by name. Host functions are looked at before the
// standard library; within each, in order of registration.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "script/engine.h"

namespace ot::script {

struct Engine::Tables {
  std::vector<std::unique_ptr<NativeFunction>> owned;
  std::map<std::string, std::vector<const NativeFunction*>, std::less<>> host;
  std::map<std::string, std::vector<const NativeFunction*>, std::less<>> standard;
};

}  // namespace ot::script
