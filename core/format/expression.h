// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Naming templates: text with braced segments, each a binding name or a script. Compiled once
// into an immutable ExpressionFormat, then rendered any number of times, from any thread.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/bindings.h"
#include "script/engine.h"

namespace ot::core::format {

// One part of a compiled template.
struct Segment {
  enum class Kind { Literal, Variable, Expression };
  Kind kind = Kind::Literal;
  std::string text;  // Literal: the text; Variable: the binding name; Expression: the script text
  script::Script script;  // Expression only
};

// The failure to compile or render a template. Its text is shown to the user unchanged.
struct ExpressionError {
  // Limit: the render yielded nothing and one of its script segments had stopped at a limit of
  // the script language, which `message` names.
  enum class Kind { Syntax, EmptyValue, Limit };
  Kind kind = Kind::Syntax;
  std::string template_text;  // the whole template, exactly as passed to compile
  std::string message;        // Syntax: what is wrong; Limit: which limit stopped the script

  // "syntax error in expression `<template>`: <message>", "expression yields empty value:
  // <template>" or "<message>: <template>"; a template longer than 300 characters is quoted as
  // its first 300 and "…".
  [[nodiscard]] std::string text() const;
  friend bool operator==(const ExpressionError& e, std::string_view display) {
    return e.text() == display;
  }
  friend std::ostream& operator<<(std::ostream& os, const ExpressionError& e) {
    return os << e.text();
  }
};

// Binding name to script value: what format renders with (see string_bindings).
using ValueBindings = script::Variables;

class ExpressionFormat {
 public:
  // Any text compiles or fails with a Syntax error; the empty text gives a template without
  // segments.
  [[nodiscard]] static tl::expected<ExpressionFormat, ExpressionError> compile(
      std::string_view template_text);

  // The rendered text, or EmptyValue when it is empty. Failing script segments add nothing.
  [[nodiscard]] tl::expected<std::string, ExpressionError> format(
      const ValueBindings& bindings) const;
  // The same over text bindings, without converting them first.
  [[nodiscard]] tl::expected<std::string, ExpressionError> format(
      const core::Bindings& bindings) const;

  [[nodiscard]] const std::string& template_text() const { return template_; }
  [[nodiscard]] const std::vector<Segment>& segments() const { return segments_; }

 private:
  template <typename Map>
  [[nodiscard]] tl::expected<std::string, ExpressionError> render(const Map& bindings) const;

  std::string template_;
  std::vector<Segment> segments_;
};

}  // namespace ot::core::format
