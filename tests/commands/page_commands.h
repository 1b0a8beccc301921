// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Private to these tests: the page's command list (ui/src/commands.ts), read as the page's own
// tests read it, one command per line: each command's name and argument keys, in list order;
// and the commands the page's bridge (ui/src/bridge.ts) sends as calls in runs.

#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tl/expected.hpp>

namespace ot::test {

struct PageCommand {
  std::string name;
  std::vector<std::string> keys;
};

namespace page_commands_detail {

inline bool is_word(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

inline std::size_t word_end(std::string_view s, std::size_t from) {
  while (from < s.size() && is_word(s[from])) ++from;
  return from;
}

}  // namespace page_commands_detail

// One line `name: { args: { ... }, answer: of<Type>() },` as its name and its argument text.
// The argument text runs to the last "}, answer: of<", as a greedy match would take it.
inline std::optional<std::pair<std::string, std::string_view>> read_entry(std::string_view line) {
  using namespace page_commands_detail;
  const auto name_end = word_end(line, 0);
  const std::string_view open = ": { args: {";
  const std::string_view close = "}, answer: of<";
  const std::string_view tail = ">() },";
  if (name_end == 0 || line.substr(name_end, open.size()) != open) return std::nullopt;
  const auto args = name_end + open.size();
  if (line.size() < args + tail.size() || line.substr(line.size() - tail.size()) != tail)
    return std::nullopt;
  const auto answer = line.rfind(close);
  if (answer == std::string_view::npos || answer < args) return std::nullopt;
  if (answer + close.size() >= line.size() - tail.size())
    return std::nullopt;  // an empty answer type
  return std::pair{std::string(line.substr(0, name_end)), line.substr(args, answer - args)};
}

// One `key: of<Type>()` with its separating comma, taken off the front of `rest`. The type ends
// at the first ">()" that is followed by a comma or the end, so a type holding commas reads whole.
inline std::optional<std::string> read_key(std::string_view& rest) {
  using namespace page_commands_detail;
  auto at = rest.find_first_not_of(" \t");
  if (at == std::string_view::npos) return std::nullopt;
  const auto key_end = word_end(rest, at);
  const std::string_view of = ": of<";
  if (key_end == at || rest.substr(key_end, of.size()) != of) return std::nullopt;
  for (auto close = rest.find(">()", key_end + of.size()); close != std::string_view::npos;
       close = rest.find(">()", close + 1)) {
    auto after = rest.find_first_not_of(" \t", close + 3);
    if (after == std::string_view::npos || rest[after] == ',') {
      std::string key(rest.substr(at, key_end - at));
      rest = after == std::string_view::npos ? std::string_view() : rest.substr(after + 1);
      return key;
    }
  }
  return std::nullopt;
}

inline tl::expected<std::vector<PageCommand>, std::string> parse_page_commands(
    std::string_view text) {
  const std::string_view head = "export const COMMANDS = {";
  const auto start = text.find(head);
  const auto end = start == std::string_view::npos ? start : text.find("\n};", start);
  if (end == std::string_view::npos) {
    return tl::make_unexpected(
        std::string("no `export const COMMANDS = {` … `};` in the command list"));
  }
  std::vector<PageCommand> list;
  std::istringstream lines(
      std::string(text.substr(start + head.size(), end - start - head.size())));
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find_first_not_of(' ');
    if (first == std::string::npos || line.compare(first, 2, "//") == 0) continue;
    const std::string trimmed = line.substr(first, line.find_last_not_of(' ') - first + 1);
    auto entry = read_entry(trimmed);
    if (!entry) {
      return tl::make_unexpected(fmt::format("unreadable line in the command list: {}", trimmed));
    }
    PageCommand command{std::move(entry->first), {}};
    for (const auto& known : list) {
      if (known.name == command.name) {
        return tl::make_unexpected(fmt::format("the command list names `{}` twice", command.name));
      }
    }
    std::string_view rest = entry->second;
    while (rest.find_first_not_of(' ') != std::string_view::npos) {
      auto key = read_key(rest);
      if (!key) {
        return tl::make_unexpected(
            fmt::format("unreadable arguments in the command list: {}", trimmed));
      }
      command.keys.push_back(std::move(*key));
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

// The names of the one-line set `const IN_RUNS: ReadonlySet<string> = new Set<CommandName>([…]);`,
// each in single quotes.
inline tl::expected<std::vector<std::string>, std::string> parse_page_in_runs(
    std::string_view text) {
  const std::string_view head = "const IN_RUNS: ReadonlySet<string> = new Set<CommandName>([";
  const auto start = text.find(head);
  const auto end = start == std::string_view::npos ? start : text.find("]);", start);
  if (end == std::string_view::npos ||
      text.substr(start, end - start).find('\n') != std::string_view::npos) {
    return tl::make_unexpected(fmt::format("no one-line `{}` … `]);` in the bridge", head));
  }
  std::vector<std::string> names;
  std::string_view rest = text.substr(start + head.size(), end - start - head.size());
  while (rest.find_first_not_of(", ") != std::string_view::npos) {
    rest.remove_prefix(rest.find_first_not_of(", "));
    const auto close =
        rest.size() > 1 && rest[0] == '\'' ? rest.find('\'', 1) : std::string_view::npos;
    if (close == std::string_view::npos) {
      return tl::make_unexpected(fmt::format("unreadable name in the bridge's IN_RUNS: {}", rest));
    }
    names.emplace_back(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
  }
  return names;
}

inline tl::expected<std::vector<std::string>, std::string> read_page_in_runs() {
  const std::string path = std::string(OT_SOURCE_DIR) + "/ui/src/bridge.ts";
  std::ifstream in(path);
  if (!in) return tl::make_unexpected(fmt::format("cannot read {}", path));
  std::ostringstream text;
  text << in.rdbuf();
  return parse_page_in_runs(text.str());
}

}  // namespace ot::test
