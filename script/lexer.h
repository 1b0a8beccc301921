// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Private: turns script text into tokens, all at once. Backtick texts become a run of tokens
// (start, text chunks, `${` ... `}` interpolations, end) so the parser never re-reads text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "script/engine.h"

namespace ot::script::detail {

enum class Tok : std::uint8_t {
  Eof,
  Int,
  Float,
  Char,
  Text,
  Ident,
  // keywords
  True,
  False,
  Let,
  Const,
  If,
  Else,
  Switch,
  While,
  Loop,
  Do,
  Until,
  For,
  In,
  Break,
  Continue,
  Return,
  Throw,
  Try,
  Catch,
  Fn,
  This,
  // punctuation
  LParen,
  RParen,
  LBracket,
  RBracket,
  LBrace,
  RBrace,
  MapOpen,
  Comma,
  Semicolon,
  Colon,
  Dot,
  DotDot,
  DotDotEq,
  FatArrow,
  Assign,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  StarStar,
  Bang,
  AndAnd,
  OrOr,
  Amp,
  Pipe,
  Caret,
  Shl,
  Shr,
  Coalesce,
  PlusAssign,
  MinusAssign,
  StarAssign,
  SlashAssign,
  PercentAssign,
  StarStarAssign,
  ShlAssign,
  ShrAssign,
  AmpAssign,
  PipeAssign,
  CaretAssign,
  // backtick texts
  TemplateStart,
  TemplateChunk,
  InterpStart,
  InterpEnd,
  TemplateEnd,
};

struct Token {
  Tok kind = Tok::Eof;
  std::uint32_t line = 1;
  std::uint32_t position = 1;
  std::uint64_t int_value = 0;  // Int: the magnitude (up to 2^63, for a negated minimum)
  bool raw_bits = false;        // Int written in hexadecimal, octal or binary: all 64 bits
  double float_value = 0;
  char32_t char_value = 0;
  std::string text;  // Ident, Text, TemplateChunk
};

[[nodiscard]] tl::expected<std::vector<Token>, CompileError> tokenize(std::string_view source);

// How a token reads in an error message ("')'", "name `x`", "the end of the script").
[[nodiscard]] std::string describe(const Token& t);

}  // namespace ot::script::detail
