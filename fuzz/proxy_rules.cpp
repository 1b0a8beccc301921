// SPDX-License-Identifier: GPL-3.0-or-later
// The proxy choice on arbitrary environments. The input gives, one per "\n", the values of
// HTTP_PROXY, HTTPS_PROXY, ALL_PROXY, NO_PROXY and a target host. Never a crash, and the rules
// hold: a usable proxy value names one of the four schemes and is usable as it stands, "*"
// excludes every host, letter case never matters, and an excluded host goes direct.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/web/proxy.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace web = ot::core::web;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (parts.size() < 4) {
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) break;
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  const std::string host(text.substr(std::min(start, text.size())));
  parts.resize(4);
  const char* names[] = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"};
  const auto env = [&](const std::string& name) -> std::optional<std::string> {
    for (std::size_t i = 0; i < 4; ++i) {
      if (name == names[i] && !parts[i].empty()) return parts[i];
    }
    return std::nullopt;
  };

  for (std::size_t i = 0; i < 3; ++i) {
    const auto proxy = web::usable_proxy(parts[i]);
    if (!proxy) continue;
    check(proxy->rfind("http://", 0) == 0 || proxy->rfind("https://", 0) == 0 ||
          proxy->rfind("socks5://", 0) == 0 || proxy->rfind("socks5h://", 0) == 0);
    check(web::usable_proxy(*proxy) == proxy);
  }

  const std::string& no_proxy = parts[3];
  const bool excluded = web::no_proxy_matches(no_proxy, host);
  check(web::no_proxy_matches("*", host));
  check(web::no_proxy_matches(no_proxy + ",*", host));
  check(!web::no_proxy_matches("", host));
  check(web::no_proxy_matches(ascii_upper(no_proxy), host) == excluded);
  check(web::no_proxy_matches(no_proxy, ascii_upper(host)) == excluded);

  const auto settings = web::ProxySettings::from_environment(env);
  for (const std::string_view scheme : {"http", "https"}) {
    const auto chosen = settings.proxy_for(scheme, host);
    if (excluded) check(!chosen);
    if (chosen) check(web::usable_proxy(*chosen) == chosen);
  }
  return 0;
}
