// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/lexer.h"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "script/unicode.h"

namespace ot::script::detail {
namespace {

// Turns script source into a flat token list in one pass, and puts token kinds into words for
// messages. tokenize builds a Lexer and calls run, which switches between two states: literal
// stretches of a backtick text go to lex_template_chunk, and everything else is code, handled by
// skip_blanks and then lex_token. The helpers share one cursor and report trouble by storing
// error_ and returning false, so the first error ends the run and no tokens come back. The keyword
// and operator tables work both ways: text to kind while lexing, kind to text in describe.
struct Keyword {
  std::string_view word;
  Tok tok;
};
constexpr Keyword kKeywords[] = {
    {"true", Tok::True},     {"false", Tok::False}, {"let", Tok::Let},
    {"const", Tok::Const},   {"if", Tok::If},       {"else", Tok::Else},
    {"switch", Tok::Switch}, {"while", Tok::While}, {"loop", Tok::Loop},
    {"do", Tok::Do},         {"until", Tok::Until}, {"for", Tok::For},
    {"in", Tok::In},         {"break", Tok::Break}, {"continue", Tok::Continue},
    {"return", Tok::Return}, {"throw", Tok::Throw}, {"try", Tok::Try},
    {"catch", Tok::Catch},   {"fn", Tok::Fn},       {"this", Tok::This},
};

struct Punct {
  std::string_view text;
  Tok tok;
};
// Longest first, so a prefix never wins over a longer operator.
constexpr Punct kPuncts[] = {
    {"**=", Tok::StarStarAssign},
    {"<<=", Tok::ShlAssign},
    {">>=", Tok::ShrAssign},
    {"..=", Tok::DotDotEq},
    {"**", Tok::StarStar},
    {"..", Tok::DotDot},
    {"=>", Tok::FatArrow},
    {"==", Tok::Eq},
    {"!=", Tok::Ne},
    {"<=", Tok::Le},
    {">=", Tok::Ge},
    {"&&", Tok::AndAnd},
    {"||", Tok::OrOr},
    {"<<", Tok::Shl},
    {">>", Tok::Shr},
    {"??", Tok::Coalesce},
    {"+=", Tok::PlusAssign},
    {"-=", Tok::MinusAssign},
    {"*=", Tok::StarAssign},
    {"/=", Tok::SlashAssign},
    {"%=", Tok::PercentAssign},
    {"&=", Tok::AmpAssign},
    {"|=", Tok::PipeAssign},
    {"^=", Tok::CaretAssign},
    {"#{", Tok::MapOpen},
    {"(", Tok::LParen},
    {")", Tok::RParen},
    {"[", Tok::LBracket},
    {"]", Tok::RBracket},
    {"{", Tok::LBrace},
    {"}", Tok::RBrace},
    {",", Tok::Comma},
    {";", Tok::Semicolon},
    {":", Tok::Colon},
    {".", Tok::Dot},
    {"=", Tok::Assign},
    {"<", Tok::Lt},
    {">", Tok::Gt},
    {"+", Tok::Plus},
    {"-", Tok::Minus},
    {"*", Tok::Star},
    {"/", Tok::Slash},
    {"%", Tok::Percent},
    {"!", Tok::Bang},
    {"&", Tok::Amp},
    {"|", Tok::Pipe},
    {"^", Tok::Caret},
};

bool is_ident_start(char32_t c) {
  return c == '_' || unicode::is_alphabetic(c);
}
// Wider than is_ident_start: numeric characters may continue a name but not begin one, so `x1` is
// a single name.
bool is_ident_char(char32_t c) {
  return c == '_' || unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

// Good for one run: the cursor only moves forward and run moves the token list out at the end.
// Nested backtick texts are tracked by two stacks, the brace counts in run and the start positions
// in template_starts_.
class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  // Drives the whole pass. For `a${x}b` the tokens are TemplateStart, chunk a, InterpStart, name
  // x, InterpEnd, chunk b, TemplateEnd, and then Eof.
  tl::expected<std::vector<Token>, CompileError> run() {
    // Each entry is a nesting of code inside a backtick text: the open braces met inside it.
    // The bottom entry (-1) is the script itself. Kept on the heap, so deep input costs no stack.
    std::vector<int> modes{-1};
    bool in_template = false;
    while (true) {
      if (in_template) {
        // Reads up to the closing backtick or the next `${`, and clears in_template either way, so
        // the following turn lexes code.
        if (!lex_template_chunk(in_template, modes)) return tl::make_unexpected(error_);
        continue;
      }
      if (!skip_blanks()) return tl::make_unexpected(error_);
      if (i_ >= src_.size()) {
        // Any entry above the bottom one means a `${` still waits for its `}`. Input that ends in
        // the literal part of a backtick text is caught in lex_template_chunk instead.
        if (modes.size() > 1) return fail("unterminated interpolation in a backtick text");
        push(Tok::Eof);
        return std::move(tokens_);
      }
      const char c = src_[i_];
      if (c == '`') {
        // Pushed before advance, because push takes this kind's position from the live cursor,
        // which must still be on the backtick.
        push(Tok::TemplateStart);
        template_starts_.emplace_back(line_, pos_);
        advance();
        in_template = true;
        continue;
      }
      // `#{` is counted at its `#`; lex_token then consumes both characters as one token, so the
      // brace is not counted twice. Braces inside quotes or comments don't count, since those are
      // consumed whole elsewhere.
      if (modes.size() > 1 && (c == '{' || (c == '#' && peek(1) == '{'))) {
        ++modes.back();
      } else if (modes.size() > 1 && c == '}') {
        // At count 0 the brace belongs to the interpolation, not to the code in it. In `${ {1} }`
        // the count goes 0, 1, 0, and the second `}` resumes the text.
        if (modes.back() == 0) {
          push(Tok::InterpEnd);
          advance();
          modes.pop_back();
          in_template = true;
          continue;
        }
        --modes.back();
      }
      if (!lex_token()) return tl::make_unexpected(error_);
    }
  }

 private:
  // Looks k bytes ahead without moving and gives '\0' past the end, so comparisons with a specific
  // character simply fail there and need no bounds check.
  char peek(std::size_t k) const { return i_ + k < src_.size() ? src_[i_ + k] : '\0'; }

  // Moves past one character, keeping line and position.
  char32_t advance() {
    // Decodes a whole character and moves i_ past all its bytes, so pos_ counts characters rather
    // than bytes. A '\r' counts as an ordinary character; only '\n' starts a new line.
    const char32_t c = unicode::next(src_, i_);
    if (c == '\n') {
      ++line_;
      pos_ = 1;
    } else {
      ++pos_;
    }
    return c;
  }

  void push(Tok kind) {
    Token t;
    t.kind = kind;
    t.line = tok_line_;
    t.position = tok_pos_;
    // run pushes these three kinds without going through lex_token, so tok_line_ and tok_pos_
    // would still describe an earlier token.
    if (kind == Tok::Eof || kind == Tok::TemplateStart || kind == Tok::InterpEnd) {
      t.line = line_;
      t.position = pos_;
    }
    tokens_.push_back(std::move(t));
  }

  tl::unexpected<CompileError> fail(std::string what) {
    return fail_at(std::move(what), line_, pos_);
  }
  tl::unexpected<CompileError> fail_at(std::string what, std::uint32_t line, std::uint32_t pos) {
    error_ = CompileError{std::move(what), line, pos};
    return tl::make_unexpected(error_);
  }
  // Counterpart of fail for the helpers that return bool: run sees false and hands error_ to the
  // caller.
  bool set_error(std::string what, std::uint32_t line, std::uint32_t pos) {
    error_ = CompileError{std::move(what), line, pos};
    return false;
  }

  // Returns false only for an unclosed block comment. Reaching the end of the source is a success,
  // and run checks for it afterwards.
  bool skip_blanks() {
    while (i_ < src_.size()) {
      const char c = src_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        advance();
      } else if (c == '/' && peek(1) == '/') {
        while (i_ < src_.size() && src_[i_] != '\n') advance();
      } else if (c == '/' && peek(1) == '*') {
        // Remembers where the outermost comment opened; by the time the end of input is found, the
        // cursor is far from it.
        const auto line = line_;
        const auto pos = pos_;
        advance();
        advance();
        std::size_t depth = 1;
        while (depth > 0) {
          if (i_ >= src_.size()) return set_error("unterminated comment", line, pos);
          if (src_[i_] == '/' && peek(1) == '*') {
            advance();
            advance();
            ++depth;
          } else if (src_[i_] == '*' && peek(1) == '/') {
            advance();
            advance();
            --depth;
          } else {
            advance();
          }
        }
      } else {
        // Decodes through a copy of the cursor, so a character that is not blank stays unread for
        // lex_token. U+FEFF is named separately because Unicode does not class it as white space.
        std::size_t j = i_;
        const char32_t u = unicode::next(src_, j);
        if (u == 0xA0 || u == 0xFEFF || (u > 0x7F && unicode::is_white_space(u))) {
          advance();
        } else {
          break;
        }
      }
    }
    return true;
  }

  bool lex_token() {
    // Fixed before anything is consumed, so push and the error messages can point at the first
    // character of the token.
    tok_line_ = line_;
    tok_pos_ = pos_;
    const char c = src_[i_];
    if (c >= '0' && c <= '9') return lex_number();
    if (c == '"') return lex_text();
    if (c == '\'') return lex_char();
    std::size_t j = i_;
    const char32_t u = unicode::next(src_, j);
    if (is_ident_start(u)) {
      const std::size_t start = i_;
      while (i_ < src_.size()) {
        std::size_t k = i_;
        if (!is_ident_char(unicode::next(src_, k))) break;
        advance();
      }
      // The table is consulted only after the longest possible name has been read, so `iffy` is a
      // name and not `if` followed by `fy`.
      const std::string_view word = src_.substr(start, i_ - start);
      for (const auto& kw : kKeywords) {
        if (kw.word == word) {
          push(kw.tok);
          return true;
        }
      }
      push(Tok::Ident);
      tokens_.back().text = std::string(word);
      return true;
    }
    for (const auto& p : kPuncts) {
      // substr clamps its length at the end of the source, so a long operator just fails to match
      // there. The first hit wins, which makes the table order matter.
      if (src_.substr(i_, p.text.size()) == p.text) {
        for (std::size_t k = 0; k < p.text.size(); ++k) advance();
        push(p.tok);
        return true;
      }
    }
    if (u == 0xFFFD && (static_cast<unsigned char>(c) >= 0x80)) {
      return set_error("invalid UTF-8 in the script", line_, pos_);
    }
    std::string shown;
    unicode::append(shown, u);
    return set_error(fmt::format("unexpected character `{}`", shown), line_, pos_);
  }

  // Entered with the cursor on a digit. A sign is never part of the literal; it becomes its own
  // token.
  bool lex_number() {
    const std::size_t start = i_;
    int radix = 10;
    if (src_[i_] == '0' && (peek(1) == 'x' || peek(1) == 'o' || peek(1) == 'b')) {
      radix = peek(1) == 'x' ? 16 : peek(1) == 'o' ? 8 : 2;
      advance();
      advance();
      std::uint64_t v = 0;
      bool any = false;
      while (i_ < src_.size()) {
        const char d = src_[i_];
        int digit;
        if (d == '_') {
          advance();
          continue;
        }
        if (d >= '0' && d <= '9')
          digit = d - '0';
        else if (d >= 'a' && d <= 'f')
          digit = d - 'a' + 10;
        else if (d >= 'A' && d <= 'F')
          digit = d - 'A' + 10;
        else
          break;
        // A digit too big for the radix ends the loop and is reported below: `0b12` stops at the
        // 2, with the error placed there.
        if (digit >= radix) break;
        // Tests for overflow before multiplying. With radix 16 and digit 15 the limit for v is
        // 0x0fff_ffff_ffff_ffff, which gives exactly UINT64_MAX; one more is refused.
        if (v > (UINT64_MAX - static_cast<unsigned>(digit)) / static_cast<unsigned>(radix)) {
          return set_error("integer literal is too large", tok_line_, tok_pos_);
        }
        v = v * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
        any = true;
        advance();
      }
      // Underscores don't set any, so `0x_` fails just like `0x`.
      if (!any) return set_error("expecting digits after the number prefix", tok_line_, tok_pos_);
      if (i_ < src_.size() && is_ident_char(static_cast<unsigned char>(src_[i_]))) {
        return set_error("invalid digit in a number", line_, pos_);
      }
      // Hexadecimal, octal and binary literals may spell the full 64 bits (0xffff_ffff_ffff_ffff is
      // -1).
      push(Tok::Int);
      tokens_.back().int_value = v;
      // Marks the value as a bit pattern. Decimal literals leave the flag alone, so the two forms
      // can be told apart later.
      tokens_.back().raw_bits = true;
      return true;
    }
    std::string digits;
    bool is_float = false;
    // Drops underscores because from_chars does not accept them: `1_000.5e-3` is collected as
    // `1000.5e-3`.
    auto take_digits = [&] {
      while (i_ < src_.size() && ((src_[i_] >= '0' && src_[i_] <= '9') || src_[i_] == '_')) {
        if (src_[i_] != '_') digits.push_back(src_[i_]);
        advance();
      }
    };
    take_digits();
    // The dot is taken only when a digit follows, so `1..5` gives 1, `..` and 5, and `1.abs`
    // leaves the dot as a token.
    if (peek(0) == '.' && peek(1) >= '0' && peek(1) <= '9') {
      is_float = true;
      digits.push_back('.');
      advance();
      take_digits();
    }
    // An `e` with no digits after it is not consumed, and the check below then rejects it as a
    // stray letter, as in `2e`.
    if ((peek(0) == 'e' || peek(0) == 'E') &&
        ((peek(1) >= '0' && peek(1) <= '9') ||
         ((peek(1) == '+' || peek(1) == '-') && peek(2) >= '0' && peek(2) <= '9'))) {
      is_float = true;
      digits.push_back('e');
      advance();
      if (peek(0) == '+' || peek(0) == '-') {
        digits.push_back(src_[i_]);
        advance();
      }
      take_digits();
    }
    if (i_ < src_.size()) {
      std::size_t k = i_;
      if (is_ident_char(unicode::next(src_, k)))
        return set_error("invalid digit in a number", line_, pos_);
    }
    (void)start;
    if (is_float) {
      double d = 0;
      const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d);
      // Also catches values out of range for a double, such as `1e999`.
      if (r.ec != std::errc()) return set_error("invalid number", tok_line_, tok_pos_);
      push(Tok::Float);
      tokens_.back().float_value = d;
      return true;
    }
    std::uint64_t v = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // 2^63 itself passes although it is one above the largest signed 64-bit value, since the lexer
    // sees the digits of -9223372036854775808 without their sign.
    if (r.ec != std::errc() || v > (std::uint64_t{1} << 63)) {
      return set_error("integer literal is too large", tok_line_, tok_pos_);
    }
    push(Tok::Int);
    tokens_.back().int_value = v;
    return true;
  }

  // Reads one escape after the backslash into `out`.
  bool lex_escape(std::string& out, bool in_template) {
    // Errors in an escape point at its backslash, so the position is saved before moving on.
    const auto line = line_;
    const auto pos = pos_;
    advance();  // the backslash
    if (i_ >= src_.size()) return set_error("unterminated escape sequence", line, pos);
    const char c = src_[i_];
    advance();
    switch (c) {
      case '\\':
        out.push_back('\\');
        return true;
      case '"':
        out.push_back('"');
        return true;
      case '\'':
        out.push_back('\'');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case '0':
        out.push_back('\0');
        return true;
      case 'x': {
        int v = 0;
        for (int k = 0; k < 2; ++k) {
          const char d = peek(0);
          int digit;
          if (d >= '0' && d <= '9')
            digit = d - '0';
          else if (d >= 'a' && d <= 'f')
            digit = d - 'a' + 10;
          else if (d >= 'A' && d <= 'F')
            digit = d - 'A' + 10;
          else
            return set_error("expecting two hexadecimal digits after \\x", line, pos);
          // For `\x41` this gives 4 * 16 + 1 = 65, the letter A.
          v = v * 16 + digit;
          advance();
        }
        if (v > 0x7F) return set_error("\\x escapes stop at \\x7f; use \\u{...}", line, pos);
        out.push_back(static_cast<char>(v));
        return true;
      }
      case 'u': {
        if (peek(0) != '{') return set_error("expecting '{' after \\u", line, pos);
        advance();
        std::int64_t v = 0;
        int n = 0;
        // At the end of input peek returns '\0', which is no hex digit, so the loop ends in an
        // error instead of running on.
        while (peek(0) != '}') {
          const char d = peek(0);
          int digit;
          if (d >= '0' && d <= '9')
            digit = d - '0';
          else if (d >= 'a' && d <= 'f')
            digit = d - 'a' + 10;
          else if (d >= 'A' && d <= 'F')
            digit = d - 'A' + 10;
          else
            return set_error("expecting hexadecimal digits and '}' in \\u{...}", line, pos);
          // Limits the count of digits, not just the value: seven digits are refused even when the
          // leading ones are zeros. It also keeps v small enough never to overflow.
          if (++n > 6) return set_error("invalid character code in \\u{...}", line, pos);
          v = v * 16 + digit;
          advance();
        }
        advance();
        if (n == 0 || !unicode::is_valid_scalar(v)) {
          return set_error("invalid character code in \\u{...}", line, pos);
        }
        unicode::append(out, static_cast<char32_t>(v));
        return true;
      }
      case '`':
      case '$':
        // Only a backtick text gives these two a special meaning, so elsewhere escaping them is an
        // unknown escape.
        if (in_template) {
          out.push_back(c);
          return true;
        }
        break;
      default:
        break;
    }
    return set_error("unknown escape sequence", line, pos);
  }

  bool lex_text() {
    advance();  // opening quote
    std::string value;
    while (true) {
      // A raw line break may not appear in a double-quoted text, though a backtick text may
      // contain one. The error points at the opening quote.
      if (i_ >= src_.size() || src_[i_] == '\n')
        return set_error("unterminated text", tok_line_, tok_pos_);
      const char c = src_[i_];
      if (c == '"') {
        advance();
        break;
      }
      if (c == '\\') {
        if (!lex_escape(value, false)) return false;
        continue;
      }
      unicode::append(value, advance());
    }
    push(Tok::Text);
    tokens_.back().text = std::move(value);
    return true;
  }

  bool lex_char() {
    advance();
    std::string value;
    // Rejects `''` as well as a missing character; a quote character itself has to be written
    // `'\''`.
    if (i_ >= src_.size() || src_[i_] == '\n' || src_[i_] == '\'') {
      return set_error("expecting one character between single quotes", tok_line_, tok_pos_);
    }
    if (src_[i_] == '\\') {
      if (!lex_escape(value, false)) return false;
    } else {
      unicode::append(value, advance());
    }
    if (peek(0) != '\'')
      return set_error("expecting one character between single quotes", tok_line_, tok_pos_);
    advance();
    std::size_t k = 0;
    push(Tok::Char);
    // value holds the UTF-8 bytes of one character, so decoding from offset 0 yields its code
    // point.
    tokens_.back().char_value = value.empty() ? 0 : unicode::next(value, k);
    return true;
  }

  // Called with the cursor just past the opening backtick or past the `}` of an interpolation.
  // Emits the literal text, if there is any, and then the delimiter that ended it.
  bool lex_template_chunk(bool& in_template, std::vector<int>& modes) {
    tok_line_ = line_;
    tok_pos_ = pos_;
    std::string value;
    while (true) {
      if (i_ >= src_.size()) {
        // The innermost open text is the one left unfinished, hence the top of the stack.
        return set_error("unterminated backtick text", template_starts_.back().first,
                         template_starts_.back().second);
      }
      const char c = src_[i_];
      // A `$` without `{` after it is ordinary text.
      if (c == '`' || (c == '$' && peek(1) == '{')) break;
      if (c == '\\') {
        if (!lex_escape(value, true)) return false;
        continue;
      }
      unicode::append(value, advance());
    }
    // Empty stretches give no token, so `${x}` in backticks goes straight from TemplateStart to
    // InterpStart.
    if (!value.empty()) {
      push(Tok::TemplateChunk);
      tokens_.back().text = std::move(value);
    }
    // The chunk was pushed with its own start; the delimiter token needs a fresh position.
    tok_line_ = line_;
    tok_pos_ = pos_;
    if (src_[i_] == '`') {
      advance();
      push(Tok::TemplateEnd);
      template_starts_.pop_back();
      in_template = false;
      return true;
    }
    advance();
    advance();
    push(Tok::InterpStart);
    // Starts a new brace count for this interpolation. The enclosing counts wait below it, so a
    // backtick text inside an interpolation can have interpolations of its own.
    modes.push_back(0);
    in_template = false;
    return true;
  }

  // A view, not a copy: the source must outlive the Lexer.
  std::string_view src_;
  // Byte offset of the next unread character, kept on a character boundary by advance.
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t pos_ = 1;
  std::uint32_t tok_line_ = 1;
  std::uint32_t tok_pos_ = 1;
  std::vector<Token> tokens_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> template_starts_;  // open backtick texts
  CompileError error_;
};

}  // namespace

tl::expected<std::vector<Token>, CompileError> tokenize(std::string_view source) {
  return Lexer(source).run();
}

// Kinds that carry a value or belong to backtick texts are worded in the switch, as the tables
// don't hold them. The rest are looked up by kind, so Tok::Let gives keyword `let`.
std::string describe(const Token& t) {
  switch (t.kind) {
    case Tok::Eof:
      return "the end of the script";
    case Tok::Int:
    case Tok::Float:
      return "a number";
    case Tok::Char:
      return "a character";
    case Tok::Text:
      return "a text";
    case Tok::Ident:
      return fmt::format("name `{}`", t.text);
    case Tok::TemplateStart:
      return "a backtick text";
    case Tok::TemplateChunk:
      return "text";
    case Tok::InterpStart:
      return "'${'";
    case Tok::InterpEnd:
      return "'}'";
    case Tok::TemplateEnd:
      return "'`'";
    default:
      break;
  }
  for (const auto& kw : kKeywords) {
    if (kw.tok == t.kind) return fmt::format("keyword `{}`", kw.word);
  }
  for (const auto& p : kPuncts) {
    if (p.tok == t.kind) return fmt::format("'{}'", p.text);
  }
  return "a token";
}

}  // namespace ot::script::detail
