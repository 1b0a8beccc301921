// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/web/proxy.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "base/ascii.h"

namespace ot::core::web {
namespace {

using base::ascii_lower;

std::string_view trim_ascii(std::string_view s) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Only a matching pair at both ends is removed, so "[::1]" becomes "::1" while "[::1" stays as it
// is.
std::string_view strip_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

// An IPv4 or IPv6 address as 16 bytes (IPv4 in the first four) with its family.
struct Address {
  int family = 0;
  std::array<unsigned char, 16> bytes{};
};

// Copies the text first because inet_pton needs a terminated string. IPv4 is tried before IPv6. A
// shortened form such as "10.1" is no address here and is left to be treated as a name.
std::optional<Address> parse_address(std::string_view text) {
  const std::string s(strip_brackets(text));
  Address a;
  if (::inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET;
    return a;
  }
  if (::inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET6;
    return a;
  }
  return std::nullopt;
}

// An entry "address" or "address/prefix" of the NO_PROXY list.
struct IpRange {
  Address address;
  int prefix = 0;
};

// Answers nullopt for whatever is not an address or range, which no_proxy_matches takes as the
// sign to try the entry as a domain. Without a slash the prefix is the full width, so a plain
// address matches only itself.
std::optional<IpRange> parse_ip_range(std::string_view entry) {
  std::string_view address_text = entry;
  std::optional<int> prefix;
  if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
    address_text = entry.substr(0, slash);
    const std::string_view digits = entry.substr(slash + 1);
    // At most three digits keeps p at 999 or below, so the sum cannot overflow; the real bound is
    // checked once the family is known.
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    int p = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      p = p * 10 + (c - '0');
    }
    prefix = p;
  }
  const auto address = parse_address(address_text);
  if (!address) return std::nullopt;
  const int bits = address->family == AF_INET ? 32 : 128;
  if (prefix.value_or(bits) > bits) return std::nullopt;
  return IpRange{*address, prefix.value_or(bits)};
}

bool in_range(const IpRange& range, const Address& host) {
  if (range.address.family != host.family) return false;
  const auto bit = [](const Address& a, int i) {
    return (a.bytes[static_cast<std::size_t>(i / 8)] >> (7 - i % 8)) & 1;
  };
  for (int i = 0; i < range.prefix; ++i) {
    if (bit(range.address, i) != bit(host, i)) return false;
  }
  return true;
}

// Expects both sides in lower case and a non-empty entry, as no_proxy_matches prepares them.
bool domain_entry_matches(std::string entry, std::string_view host) {
  if (entry.rfind("*.", 0) == 0) entry.erase(0, 1);  // "*.example.com" means ".example.com"
  if (entry == host) return true;
  if (!entry.empty() && entry.front() == '.') {
    // ".example.com" matches example.com itself and every subdomain.
    if (std::string_view(entry).substr(1) == host) return true;
    return host.size() > entry.size() && host.substr(host.size() - entry.size()) == entry;
  }
  // The character before the tail must be a dot: "example.com" matches "api.example.com" (tail
  // from 4, dot at 3) but not "notexample.com" (a "t" at 2). The strict size test keeps that index
  // from falling below zero.
  return host.size() > entry.size() && host.substr(host.size() - entry.size()) == entry &&
         host[host.size() - entry.size() - 1] == '.';
}

std::optional<std::string> first_usable(const EnvLookup& env, const char* upper,
                                        const char* lower) {
  for (const char* name : {upper, lower}) {
    if (auto value = env(name)) {
      if (auto proxy = usable_proxy(*value)) return proxy;
    }
  }
  return std::nullopt;
}

}  // namespace

// A variable that is set but empty gives an empty string, not nullopt; from_environment relies on
// the difference for REQUEST_METHOD and NO_PROXY.
std::optional<std::string> process_env(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

std::optional<std::string> usable_proxy(std::string_view value) {
  value = trim_ascii(value);
  if (value.empty()) return std::nullopt;
  std::string url;
  std::string_view rest;
  if (const auto sep = value.find("://"); sep != std::string_view::npos) {
    const std::string scheme = ascii_lower(value.substr(0, sep));
    if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h")
      return std::nullopt;
    rest = value.substr(sep + 3);
    url = scheme + "://";
  } else {
    rest = value;
    url = "http://";
  }
  for (char c : rest) {
    // Blanks inside the value make it unusable, since the ends are already trimmed. The cast keeps
    // bytes from 0x80 up from comparing as negative where char is signed.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last "@" ends the user information, so with "user:p@ss@proxy:3128" the host checked is
  // "proxy".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    // Without a closing bracket find gives npos, and npos + 1 wraps to 0: the host comes out empty
    // and is refused below.
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty() || host == "[]") return std::nullopt;
  url.append(rest);
  return url;
}

bool no_proxy_matches(std::string_view no_proxy, std::string_view host) {
  const std::string lowered = ascii_lower(strip_brackets(host));
  const auto host_address = parse_address(lowered);
  while (!no_proxy.empty()) {
    const auto comma = no_proxy.find(',');
    const std::string_view raw = no_proxy.substr(0, comma);
    no_proxy = comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
    const std::string entry = ascii_lower(trim_ascii(raw));
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // An entry that reads as an address or range is never tried as a domain, even when the host is
    // a name; names are not resolved to compare them.
    if (const auto range = parse_ip_range(entry)) {
      if (host_address && in_range(*range, *host_address)) return true;
    } else if (!host_address && domain_entry_matches(entry, lowered)) {
      return true;  // domain entries never match an IP host
    }
  }
  return false;
}

ProxySettings ProxySettings::from_environment(const EnvLookup& env) {
  ProxySettings settings;
  // With both proxies left unset, proxy_for answers nullopt for each target.
  if (env("REQUEST_METHOD")) return settings;
  auto all = first_usable(env, "ALL_PROXY", "all_proxy");
  settings.http = first_usable(env, "HTTP_PROXY", "http_proxy");
  if (!settings.http) settings.http = all;
  settings.https = first_usable(env, "HTTPS_PROXY", "https_proxy");
  if (!settings.https) settings.https = all;
  // Unlike the proxy variables, NO_PROXY counts as soon as it is set: an empty one still hides
  // no_proxy.
  if (auto value = env("NO_PROXY")) {
    settings.no_proxy = std::move(*value);
  } else if (auto lower = env("no_proxy")) {
    settings.no_proxy = std::move(*lower);
  }
  return settings;
}

std::optional<std::string> ProxySettings::proxy_for(std::string_view scheme,
                                                    std::string_view host) const {
  // Any scheme other than exactly "https" takes the http proxy, so callers pass it in lower case.
  const std::optional<std::string>& proxy = scheme == "https" ? https : http;
  if (!proxy || no_proxy_matches(no_proxy, host)) return std::nullopt;
  return proxy;
}

}  // namespace ot::core::web
