// SPDX-License-Identifier: GPL-3.0-or-later
// The HTTP client's reply heads and redirects on arbitrary bytes. The input is a reply head, one
// line per "\n"; whatever Location it names is followed from a POST that carries a body and both
// credential headers. Never a crash, and the rules hold: credentials stay with their origin, a
// 301/302/303 leaves a GET without body, a 307/308 keeps method and body or is not followed
// across origins, every target is http or https, and no shown URL holds the hidden pair.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/web/http_parts.h"

namespace {

namespace detail = ot::core::web::detail;
using ot::core::web::Header;
using ot::core::web::Method;

bool has_header(const detail::Hop& hop, std::string_view name) {
  for (const auto& h : hop.headers) {
    if (h.name == name) return true;
  }
  return false;
}

void check(bool holds) {
  if (!holds) std::abort();
}

// Whether the query of a shown URL still names the hidden pair.
bool shows_hidden(const std::string& url) {
  const auto query = url.find('?');
  if (query == std::string::npos) return false;
  std::string_view rest = std::string_view(url).substr(query + 1);
  rest = rest.substr(0, rest.find('#'));
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    if (pair.substr(0, pair.find('=')) == "apikey") return true;
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  detail::ReplyHead head;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end + 1;
    detail::read_head_line(head, text.substr(start, stop - start));
    if (end == std::string_view::npos) break;
    start = stop;
  }
  check(!head.complete || head.status >= 200);

  const auto base = detail::parse_target("https://api.example.com/3/search?apikey=k&q=a");
  if (!base) std::abort();
  // The Location on its own, as a first request would take a URL.
  if (const auto direct = detail::parse_target(text)) {
    check(direct->scheme == "http" || direct->scheme == "https");
    check(!shows_hidden(detail::display_url(direct->url, {"apikey"})));
  }
  if (!head.location) return 0;
  for (const std::uint16_t status : {301, 302, 303, 307, 308}) {
    check(detail::is_redirect(status));
    detail::Hop hop{*base,
                    Method::Post,
                    {{"Authorization", "Bearer t"}, {"Api-Key", "k"}, {"Content-Type", "a/b"}},
                    std::string("{}")};
    const auto step = detail::follow_redirect(hop, status, *head.location);
    const bool same_origin = hop.target.origin == base->origin;
    switch (step) {
      case detail::RedirectStep::Unusable:
      case detail::RedirectStep::Answer:
        check(hop.target.url == base->url && hop.body.has_value() && hop.headers.size() == 3);
        check(step == detail::RedirectStep::Unusable || status == 307 || status == 308);
        break;
      case detail::RedirectStep::Follow:
        check(hop.target.scheme == "http" || hop.target.scheme == "https");
        check(!hop.target.host.empty());
        check(same_origin || (!has_header(hop, "Authorization") && !has_header(hop, "Api-Key")));
        if (status == 307 || status == 308) {
          check(same_origin && hop.method == Method::Post && hop.body == "{}");
        } else {
          check(hop.method == Method::Get && !hop.body && !has_header(hop, "Content-Type"));
        }
        check(!shows_hidden(detail::display_url(hop.target.url, {"apikey"})));
        break;
    }
  }
  return 0;
}
