#pragma once
// Private to these tests: the page's command list (ui/src/commands.ts), read as the page's own
// tests read it, one command per line: each command's name and argument keys, in list order.

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <tl/expected.hpp>

namespace ot::test {

struct PageCommand {
  std::string name;
  std::vector<std::string> keys;
};

inline tl::expected<std::vector<PageCommand>, std::string> parse_page_commands(std::string_view text) {
  const std::string_view head = "export const COMMANDS = {";
  const auto start = text.find(head);
  const auto end = start == std::string_view::npos ? start : text.find("\n};", start);
  if (end == std::string_view::npos) {
    return tl::make_unexpected(std::string("no `export const COMMANDS = {` … `};` in the command list"));
  }
  static const std::regex entry_re(R"(^(\w+): \{ args: \{(.*)\}, answer: of<.+>\(\) \},$)");
  static const std::regex key_re(R"(^\s*(\w+): of<.*?>\(\)\s*(?:,|$))");
  std::vector<PageCommand> list;
  std::istringstream lines(std::string(text.substr(start + head.size(), end - start - head.size())));
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find_first_not_of(' ');
    if (first == std::string::npos || line.compare(first, 2, "//") == 0) continue;
    const std::string trimmed = line.substr(first, line.find_last_not_of(' ') - first + 1);
    std::smatch m;
    if (!std::regex_match(trimmed, m, entry_re)) {
      return tl::make_unexpected(fmt::format("unreadable line in the command list: {}", trimmed));
    }
    PageCommand command{m[1].str(), {}};
    for (const auto& known : list) {
      if (known.name == command.name) {
        return tl::make_unexpected(fmt::format("the command list names `{}` twice", command.name));
      }
    }
    std::string rest = m[2].str();
    while (rest.find_first_not_of(' ') != std::string::npos) {
      std::smatch k;
      if (!std::regex_search(rest, k, key_re, std::regex_constants::match_continuous)) {
        return tl::make_unexpected(fmt::format("unreadable arguments in the command list: {}", trimmed));
      }
      command.keys.push_back(k[1].str());
      rest = k.suffix().str();
    }
    list.push_back(std::move(command));
  }
  return list;
}

inline tl::expected<std::vector<PageCommand>, std::string> read_page_commands() {
  const std::string path = std::string(OT_SOURCE_DIR) + "/ui/src/commands.ts";
  std::ifstream in(path);
  if (!in) return tl::make_unexpected(fmt::format("cannot read {}", path));
  std::ostringstream text;
  text << in.rdbuf();
  return parse_page_commands(text.str());
}

}  // namespace ot::test
