// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/format/expression.h"

#include <optional>
#include <type_traits>

#include <fmt/format.h>

#include "core/format/engine.h"
#include "core/text.h"

namespace ot::core::format {
namespace {

constexpr std::string_view kUnexpectedClose = "unexpected '}'";
constexpr std::string_view kMissingClose = "missing '}'";

bool is_name_start(char32_t c) {
  return c == '_' || text::is_alphabetic(c);
}
bool is_name_char(char32_t c) {
  return c == '_' || text::is_alphabetic(c) || text::is_numeric(c);
}

// A letter or '_', then letters, digits and '_' (and blanks when `blanks` is set).
bool is_binding_name(std::string_view s, bool blanks) {
  if (s.empty()) return false;
  std::size_t i = 0;
  if (!is_name_start(text::next_char(s, i))) return false;
  while (i < s.size()) {
    const char32_t c = text::next_char(s, i);
    if (!is_name_char(c) && !(blanks && c == U' ')) return false;
  }
  return true;
}

ExpressionError syntax(std::string_view template_text, std::string message) {
  return ExpressionError{ExpressionError::Kind::Syntax, std::string(template_text),
                         std::move(message)};
}

// Classifies the text between a pair of outermost braces. Answers false (with `error`) when it
// is neither a binding name nor a script that compiles.
bool classify(std::string_view text, std::vector<Segment>& out, std::string& error) {
  if (text.empty()) return true;  // "{}" adds nothing
  if (is_binding_name(text, false)) {
    // Before the engine: a word the script language reserves is a binding name here.
    out.push_back(Segment{Segment::Kind::Variable, std::string(text), {}});
    return true;
  }
  auto script = engine::shared().compile(text);
  if (script) {
    out.push_back(Segment{Segment::Kind::Expression, std::string(text), std::move(*script)});
    return true;
  }
  // Not a script: a binding whose name holds blanks, like {video codec} or { show name }.
  const std::string_view trimmed = text::trim(text);
  if (is_binding_name(trimmed, true)) {
    out.push_back(Segment{Segment::Kind::Variable, std::string(trimmed), {}});
    return true;
  }
  error = script.error().text();
  return false;
}

// Globals over text bindings: a value is made only for the names a script reads.
class TextGlobals final : public script::Globals {
 public:
  explicit TextGlobals(const core::Bindings& b) : b_(b) {}
  [[nodiscard]] bool find(std::string_view name, script::Value& out) const override {
    const auto it = b_.find(name);
    if (it == b_.end()) return false;
    out = script::Value::text(it->second);
    return true;
  }

 private:
  const core::Bindings& b_;
};

void append_value(std::string& out, const script::Value& v) {
  (void)v.append_text_form(out);
}
void append_value(std::string& out, const std::string& v) {
  out += v;
}

template <typename Map>
using GlobalsFor =
    std::conditional_t<std::is_same_v<Map, ValueBindings>, script::VariablesGlobals, TextGlobals>;

// A scheme as an error quotes it: a long one would flood the window's error line or the
// terminal.
std::string quoted(std::string_view scheme) {
  constexpr std::size_t kMaxChars = 300;
  std::size_t i = 0;
  for (std::size_t count = 0; i < scheme.size() && count < kMaxChars; ++count) {
    (void)text::next_char(scheme, i);
  }
  if (i >= scheme.size()) return std::string(scheme);
  return std::string(scheme.substr(0, i)) + "\u2026";
}

// What the user is told when a script segment stopped at a limit and nothing else rendered.
std::string_view limit_text(script::LimitKind limit) {
  switch (limit) {
    case script::LimitKind::Calls:
      return "the naming scheme's script nested its calls too deeply";
    case script::LimitKind::Size:
      return "the naming scheme's script made a value too large";
    case script::LimitKind::Memory:
      return "the naming scheme's script used too much memory";
    case script::LimitKind::Operations:
    case script::LimitKind::None:
      break;
  }
  return "the naming scheme's script ran too long";
}

}  // namespace

std::string ExpressionError::text() const {
  switch (kind) {
    case Kind::EmptyValue:
      return fmt::format("expression yields empty value: {}", quoted(template_text));
    case Kind::Limit:
      return fmt::format("{}: {}", message, quoted(template_text));
    case Kind::Syntax:
      break;
  }
  return fmt::format("syntax error in expression `{}`: {}", quoted(template_text), message);
}

tl::expected<ExpressionFormat, ExpressionError> ExpressionFormat::compile(
    std::string_view template_text) {
  ExpressionFormat f;
  std::size_t depth = 0;
  std::string buffer;
  for (const char c : template_text) {
    if (c == '{') {
      if (depth == 0) {
        if (!buffer.empty())
          f.segments_.push_back(Segment{Segment::Kind::Literal, std::move(buffer), {}});
        buffer.clear();
      } else {
        buffer.push_back(c);
      }
      ++depth;
    } else if (c == '}') {
      if (depth == 0)
        return tl::make_unexpected(syntax(template_text, std::string(kUnexpectedClose)));
      if (--depth > 0) {
        buffer.push_back(c);
        continue;
      }
      std::string error;
      if (!classify(buffer, f.segments_, error))
        return tl::make_unexpected(syntax(template_text, std::move(error)));
      buffer.clear();
    } else {
      buffer.push_back(c);
    }
  }
  if (depth != 0) return tl::make_unexpected(syntax(template_text, std::string(kMissingClose)));
  if (!buffer.empty())
    f.segments_.push_back(Segment{Segment::Kind::Literal, std::move(buffer), {}});
  f.template_ = std::string(template_text);
  return f;
}

template <typename Map>
tl::expected<std::string, ExpressionError> ExpressionFormat::render(const Map& bindings) const {
  const script::Engine& e = engine::shared();
  std::string out;
  std::optional<script::LimitKind> stopped;  // the first limit a segment stopped at
  const GlobalsFor<Map> globals(bindings);   // only a reference: names are looked up on use
  for (const Segment& s : segments_) {
    switch (s.kind) {
      case Segment::Kind::Literal:
        out += s.text;
        break;
      case Segment::Kind::Variable: {
        const auto it = bindings.find(s.text);
        if (it != bindings.end()) append_value(out, it->second);
        break;
      }
      case Segment::Kind::Expression: {
        // Each evaluation has its own scope: nothing one segment does reaches the next.
        auto v = e.evaluate(s.script, globals);
        if (!v) {  // a failing segment adds nothing
          if (!stopped && v.error().kind == script::EvalErrorKind::Limit)
            stopped = v.error().which_limit;
          break;
        }
        const std::size_t before = out.size();
        if (!v->append_text_form(out, before + e.limits().max_text_bytes)) out.resize(before);
        break;
      }
    }
  }
  if (out.empty()) {
    if (stopped) {
      return tl::make_unexpected(ExpressionError{ExpressionError::Kind::Limit, template_,
                                                 std::string(limit_text(*stopped))});
    }
    return tl::make_unexpected(ExpressionError{ExpressionError::Kind::EmptyValue, template_, {}});
  }
  return out;
}

tl::expected<std::string, ExpressionError> ExpressionFormat::format(
    const ValueBindings& bindings) const {
  return render(bindings);
}

tl::expected<std::string, ExpressionError> ExpressionFormat::format(
    const core::Bindings& bindings) const {
  return render(bindings);
}

}  // namespace ot::core::format
