// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/drop.h"

#include <glib.h>

#include <nlohmann/json.hpp>

namespace ot::shell {

std::vector<std::string> paths_from_uri_list(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const std::string& uri : uris) {
    if (uri.empty() || uri.front() == '#') continue;
    gchar* file_name = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (file_name == nullptr) continue;  // not a local file (a web address, a remote share)
    gchar* text = g_utf8_make_valid(file_name, -1);
    paths.emplace_back(text);
    g_free(text);
    g_free(file_name);
  }
  return paths;
}

std::string drop_event_script(std::string_view kind, const std::vector<std::string>& paths,
                              double x, double y) {
  nlohmann::ordered_json detail = {
      {"type", std::string(kind)},
      {"paths", paths},
      {"position", {{"x", x}, {"y", y}}},
  };
  // JSON is a script expression; U+2028 and U+2029 are legal in script strings since ES2019.
  return "window.dispatchEvent(new CustomEvent(\"" + std::string(kDropEventName) + "\",{detail:" +
         detail.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "}));";
}

}  // namespace ot::shell
