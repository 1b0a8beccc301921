// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which proxy a request goes through, chosen by our own rules from the environment (libcurl's
// own reading of these variables is switched off):
// - REQUEST_METHOD set (we run as a CGI program): every request goes direct, since HTTP_PROXY may
//   then come from a request header;
// - http targets: HTTP_PROXY, else http_proxy, else ALL_PROXY, else all_proxy;
// - https targets: HTTPS_PROXY, else https_proxy, else ALL_PROXY, else all_proxy;
//   a blank or unusable value counts as unset;
// - NO_PROXY (else no_proxy): comma-separated entries; "*" matches every host, a domain matches
//   itself and its subdomains ("example.com", ".example.com" and "*.example.com" alike), an IP
//   address or CIDR range matches IP hosts within it. Letter case does not matter.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ot::core::web {

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
[[nodiscard]] std::optional<std::string> process_env(const std::string& name);

// A proxy URL as the environment gives it, with "http://" in front when it names no scheme;
// nullopt when blank or not usable (a scheme other than http, https, socks5, socks5h; no host).
[[nodiscard]] std::optional<std::string> usable_proxy(std::string_view value);

// Whether `host` (as in a URL: lower or upper case, an IPv6 address in brackets) is excluded
// from proxying by the NO_PROXY list.
[[nodiscard]] bool no_proxy_matches(std::string_view no_proxy, std::string_view host);

struct ProxySettings {
  std::optional<std::string> http;   // for http:// targets
  std::optional<std::string> https;  // for https:// targets
  std::string no_proxy;

  [[nodiscard]] static ProxySettings from_environment(const EnvLookup& env = process_env);

  // The proxy for a target with this scheme ("http" or "https") and host; nullopt: direct.
  [[nodiscard]] std::optional<std::string> proxy_for(std::string_view scheme,
                                                     std::string_view host) const;
};

}  // namespace ot::core::web
