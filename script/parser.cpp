// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/parser.h"

#include <fmt/format.h>

#include "base/try.h"
#include "script/depth_guard.h"
#include "script/lexer.h"
#include "script/tables.h"

namespace ot::script::detail {
namespace {

// Turns the token list into a syntax tree by recursive descent, with precedence climbing for the
// binary operators. parse() runs the lexer and then one Parser, whose run() reads all statements
// and only afterwards links the calls to functions, so a script may call a function defined
// further down. Local names become slot numbers during the parse, which makes the order of
// declaring names and closing scopes part of the result. A null node or a false means that error_
// is set; callers pass it straight up, so the first error ends the parse.
constexpr int kPowLevel = 12;

// The binary operator a token stands for, and its level (loosest 0).
bool binary_op(Tok t, Op& op, int& level) {
  // A lower level binds looser, and operators of one level group from the left, except `**`.
  // Ranges (8) sit between comparisons (7) and shifts (9), so `x in 0..n + 1` reads as `x in
  // (0..(n + 1))`. op and level stay untouched when the token is no binary operator.
  switch (t) {
    case Tok::Coalesce:
      op = Op::Coalesce;
      level = 0;
      return true;
    case Tok::OrOr:
      op = Op::Or;
      level = 1;
      return true;
    case Tok::AndAnd:
      op = Op::And;
      level = 2;
      return true;
    case Tok::Pipe:
      op = Op::BitOr;
      level = 3;
      return true;
    case Tok::Caret:
      op = Op::BitXor;
      level = 4;
      return true;
    case Tok::Amp:
      op = Op::BitAnd;
      level = 5;
      return true;
    case Tok::Eq:
      op = Op::Eq;
      level = 6;
      return true;
    case Tok::Ne:
      op = Op::Ne;
      level = 6;
      return true;
    case Tok::Lt:
      op = Op::Lt;
      level = 7;
      return true;
    case Tok::Le:
      op = Op::Le;
      level = 7;
      return true;
    case Tok::Gt:
      op = Op::Gt;
      level = 7;
      return true;
    case Tok::Ge:
      op = Op::Ge;
      level = 7;
      return true;
    case Tok::In:
      op = Op::In;
      level = 7;
      return true;
    case Tok::DotDot:
      op = Op::Range;
      level = 8;
      return true;
    case Tok::DotDotEq:
      op = Op::RangeIncl;
      level = 8;
      return true;
    case Tok::Shl:
      op = Op::Shl;
      level = 9;
      return true;
    case Tok::Shr:
      op = Op::Shr;
      level = 9;
      return true;
    case Tok::Plus:
      op = Op::Add;
      level = 10;
      return true;
    case Tok::Minus:
      op = Op::Sub;
      level = 10;
      return true;
    case Tok::Star:
      op = Op::Mul;
      level = 11;
      return true;
    case Tok::Slash:
      op = Op::Div;
      level = 11;
      return true;
    case Tok::Percent:
      op = Op::Rem;
      level = 11;
      return true;
    case Tok::StarStar:
      op = Op::Pow;
      level = kPowLevel;
      return true;
    default:
      return false;
  }
}

bool compound_op(Tok t, Op& op) {
  switch (t) {
    case Tok::PlusAssign:
      op = Op::Add;
      return true;
    case Tok::MinusAssign:
      op = Op::Sub;
      return true;
    case Tok::StarAssign:
      op = Op::Mul;
      return true;
    case Tok::SlashAssign:
      op = Op::Div;
      return true;
    case Tok::PercentAssign:
      op = Op::Rem;
      return true;
    case Tok::StarStarAssign:
      op = Op::Pow;
      return true;
    case Tok::ShlAssign:
      op = Op::Shl;
      return true;
    case Tok::ShrAssign:
      op = Op::Shr;
      return true;
    case Tok::AmpAssign:
      op = Op::BitAnd;
      return true;
    case Tok::PipeAssign:
      op = Op::BitOr;
      return true;
    case Tok::CaretAssign:
      op = Op::BitXor;
      return true;
    default:
      return false;
  }
}

// Tokens that open an expression built around a block. parse_statement treats them apart, so that
// a closing '}' can end the statement.
bool starts_block_like(Tok t) {
  switch (t) {
    case Tok::If:
    case Tok::Switch:
    case Tok::Loop:
    case Tok::While:
    case Tok::Do:
    case Tok::For:
    case Tok::Try:
    case Tok::LBrace:
      return true;
    default:
      return false;
  }
}

// After a statement that begins with a block-like expression, these carry the expression on
// (`if a { x } else { y }.len()`); anything else, `+`, `-`, `(` and `[` included, starts a new
// statement.
bool continues_expression(Tok t) {
  Op op;
  int level;
  if (t == Tok::Dot) return true;
  // Both are binary operators too, but after a block they are read as the sign of a new statement:
  // `if a { x } -1` makes two statements.
  if (t == Tok::Plus || t == Tok::Minus) return false;
  return binary_op(t, op, level);
}

// One Parser serves one script: run() is meant to be called once, as the state is not reset. toks_
// does not change after construction, so the Token references handed out by cur() and take() stay
// valid while the parse moves on, and many methods keep one as the place of their node.
class Parser {
 public:
  Parser(std::vector<Token> tokens, const Engine& engine, const Engine::Tables& tables)
      : toks_(std::move(tokens)), engine_(engine), tables_(tables), limits_(engine.limits()) {
    max_depth_ = limits_.max_nesting;
  }

  // The order matters: max_slots_ is final only after the last statement, and resolve_calls needs
  // the complete list of functions. On failure the half-built program is dropped before any call
  // is linked. The program stores a plain pointer to the engine, so the engine has to outlive
  // every use of it.
  tl::expected<std::shared_ptr<Program>, CompileError> run() {
    auto prog = std::make_shared<Program>();
    prog->engine = &engine_;
    prog_ = prog.get();
    auto body = std::make_unique<ListNode>(NodeKind::Block, 1, 1);
    if (!parse_statements(*body, Tok::Eof, true)) return tl::make_unexpected(error_);
    prog->body = std::move(body);
    prog->slots = max_slots_;
    resolve_calls();
    return prog;
  }

 private:
  struct LocalVar {
    std::string name;
    std::uint32_t slot;
    bool is_const;
  };

  const Token& cur() const { return toks_[i_]; }
  const Token& ahead(std::size_t k) const { return toks_[std::min(i_ + k, toks_.size() - 1)]; }
  bool at(Tok t) const { return cur().kind == t; }
  // Stays on the last token once it is reached, so reading on at the end returns the same token
  // again. The list must therefore hold at least one token.
  const Token& take() {
    const Token& t = toks_[i_];
    if (i_ + 1 < toks_.size()) ++i_;
    return t;
  }
  Tok prev_kind() const { return i_ > 0 ? toks_[i_ - 1].kind : Tok::Eof; }

  std::nullptr_t fail(std::string what) { return fail_at(std::move(what), cur()); }
  // Keeps only the first error, so a second report on the way out cannot replace it. The null
  // result lets node methods write `return fail(...)`, while bool methods add `, false`.
  std::nullptr_t fail_at(std::string what, const Token& t) {
    if (!failed_) {
      failed_ = true;
      error_ = CompileError{std::move(what), t.line, t.position};
    }
    return nullptr;
  }
  bool expect(Tok t, std::string_view what) {
    if (at(t)) {
      take();
      return true;
    }
    fail(fmt::format("expecting {}", what));
    return false;
  }

  // Enters one nesting level; false (with the error set) when that is one too many.
  bool enter(const DepthGuard& g) {
    if (g.too_deep(max_depth_)) {
      fail(in_function_
               ? fmt::format("expression nested too deeply (more than {} levels inside a function)",
                             max_depth_)
               : fmt::format("expression nested too deeply (more than {} levels)", max_depth_));
      return false;
    }
    // The level count alone does not bound the native stack, since one level can take a varying
    // number of calls; the probe is a second, separate limit.
    if (probe_.exhausted()) {
      fail("expression nested too deeply for the parser");
      return false;
    }
    return true;
  }

  // ---- scopes

  std::uint32_t declare(const std::string& name, bool is_const) {
    // Each declaration takes a new slot, even for a name that exists already: after `let x = 1;
    // let x = 2;` both slots are in use and find_local meets the newer one first. max_slots_ keeps
    // the highest count reached, which becomes the slots of the program or function.
    const std::uint32_t slot = next_slot_++;
    max_slots_ = std::max(max_slots_, next_slot_);
    locals_.push_back({name, slot, is_const});
    return slot;
  }
  const LocalVar* find_local(std::string_view name) const {
    for (auto it = locals_.rbegin(); it != locals_.rend(); ++it) {
      if (it->name == name) return &*it;
    }
    return nullptr;
  }
  struct ScopeMark {
    std::size_t locals;
    std::uint32_t next_slot;
  };
  ScopeMark mark() const { return {locals_.size(), next_slot_}; }
  // Drops the names and frees their slots for the next scope, without lowering max_slots_. In `{
  // let a; } { let b; let c; }` a has slot 0, b takes 0 again, c gets 1, and max_slots_ ends at 2.
  void restore(ScopeMark m) {
    locals_.resize(m.locals);
    next_slot_ = m.next_slot;
  }

  // ---- statements

  // Parses statements up to `end` (not consumed) into `out`.
  bool parse_statements(ListNode& out, Tok end, bool top) {
    while (true) {
      while (at(Tok::Semicolon)) take();
      // Tested before Eof because at the top level the end is Eof itself; meeting Eof after this
      // line means that a block is still open.
      if (at(end)) return true;
      if (at(Tok::Eof)) {
        fail("expecting '}' to close the block");
        return false;
      }
      bool yields = false;
      if (at(Tok::Fn)) {
        if (!top || in_function_) {
          fail("functions can only be defined at the top level of a script");
          return false;
        }
        if (!parse_function()) return false;
        out.last_yields = false;
        continue;  // a definition needs no ';'
      }
      NodePtr stmt = parse_statement(yields);
      if (!stmt) return false;
      out.items.push_back(std::move(stmt));
      // Records whether the last statement was a bare expression. A following ';' does not clear
      // it, so `1; 2` and `1; 2;` both leave it true.
      out.last_yields = yields;
      if (at(Tok::Semicolon)) {
        take();
        continue;
      }
      if (at(end)) return true;
      // Goes by the last token and not by the kind of statement, so `let v = if a { 1 } else { 2
      // }` needs no ';' either.
      if (prev_kind() == Tok::RBrace) continue;  // a statement that ends with a block
      fail(fmt::format("expecting ';' between statements, found {}", describe(cur())));
      return false;
    }
  }

  NodePtr parse_statement(bool& yields) {
    const Token& t = cur();
    yields = false;
    switch (t.kind) {
      case Tok::Let:
      case Tok::Const:
        return parse_let();
      case Tok::Return:
      case Tok::Throw:
      case Tok::Break: {
        take();
        if (t.kind == Tok::Break && loop_depth_ == 0) return fail_at("`break` outside a loop", t);
        NodePtr value;
        if (!at(Tok::Semicolon) && !at(Tok::RBrace) && !at(Tok::Eof)) {
          value = parse_expr();
          if (!value) return nullptr;
        } else if (t.kind == Tok::Throw) {
          return fail("expecting a value to throw");
        }
        const NodeKind k = t.kind == Tok::Return  ? NodeKind::Return
                           : t.kind == Tok::Throw ? NodeKind::Throw
                                                  : NodeKind::Break;
        return std::make_unique<JumpNode>(k, t.line, t.position, std::move(value));
      }
      case Tok::Continue:
        take();
        if (loop_depth_ == 0) return fail_at("`continue` outside a loop", t);
        return std::make_unique<JumpNode>(NodeKind::Continue, t.line, t.position, nullptr);
      default:
        break;
    }
    NodePtr e;
    if (starts_block_like(t.kind)) {
      // parse_primary is called directly so that the statement can stop right after its block.
      // That bypasses parse_expr and its nesting check, so the check is made here.
      DepthGuard g(depth_);
      if (!enter(g)) return nullptr;
      e = parse_primary();
      if (!e) return nullptr;
      if (continues_expression(cur().kind)) e = parse_binary(0, std::move(e));
    } else {
      e = parse_expr();
    }
    if (!e) return nullptr;
    Op op = Op::Add;
    const bool compound = compound_op(cur().kind, op);
    // Assignment is parsed only here, at statement level, and is no expression: in `a = b = c` the
    // second `=` is left over and reported by parse_statements.
    if (compound || at(Tok::Assign)) {
      const Token& at_tok = take();
      auto node = std::make_unique<AssignNode>(at_tok.line, at_tok.position);
      node->compound = compound;
      node->op = op;
      // The target is checked before the value is parsed, so a bad target is the error reported
      // even when the value is wrong too.
      if (!to_place(std::move(e), node->target, at_tok)) return nullptr;
      node->value = parse_expr();
      if (!node->value) return nullptr;
      return node;
    }
    yields = true;
    return e;
  }

  // Turns a parsed expression into an assignment target: the base gives the root, and each
  // property or index becomes a step. For `a.b[0]` the root is a, followed by a property step b
  // and an index step holding the expression 0. Step names and index nodes are moved out of e,
  // which is destroyed on return.
  bool to_place(NodePtr e, Place& place, const Token& at_tok) {
    Node* base = e.get();
    PostfixNode* post = nullptr;
    if (e->kind == NodeKind::Postfix) {
      post = static_cast<PostfixNode*>(e.get());
      base = post->base.get();
    }
    switch (base->kind) {
      case NodeKind::Local: {
        const auto* l = static_cast<LocalNode*>(base);
        place.root = Place::Root::Local;
        place.slot = l->slot;
        place.name = l->name;
        place.is_const = l->is_const;
        break;
      }
      // A name that is no local is not an error here; the root records which sort it was, just as
      // is_const above records a constant without refusing it.
      case NodeKind::Global:
      case NodeKind::Undefined:
        place.root = base->kind == NodeKind::Global ? Place::Root::Global : Place::Root::Undefined;
        place.name = static_cast<NameNode*>(base)->name;
        break;
      case NodeKind::This:
        if (!in_function_)
          return fail_at("`this` can only be assigned inside a function", at_tok), false;
        place.root = Place::Root::This;
        break;
      default:
        return fail_at("cannot assign to this expression", at_tok), false;
    }
    if (post) {
      for (auto& s : post->steps) {
        if (s.kind == PostfixNode::StepKind::Method) {
          return fail_at("cannot assign to the result of a call", at_tok), false;
        }
        place.steps.push_back({s.kind == PostfixNode::StepKind::Index, std::move(s.name),
                               std::move(s.index), s.line, s.position});
      }
    }
    return true;
  }

  NodePtr parse_let() {
    const Token& t = take();
    const bool is_const = t.kind == Tok::Const;
    if (!at(Tok::Ident))
      return fail(fmt::format("expecting a variable name after `{}`", is_const ? "const" : "let"));
    const std::string name = take().text;
    auto node = std::make_unique<LetNode>(t.line, t.position);
    if (at(Tok::Assign)) {
      take();
      node->init = parse_expr();
      if (!node->init) return nullptr;
    } else if (is_const) {
      return fail("expecting '=' and a value for the constant");
    }
    // Declared only after the initializer is parsed, so `let x = x + 1` reads the earlier x.
    node->slot = declare(name, is_const);
    return node;
  }

  bool parse_function() {
    const Token& t = take();
    if (!at(Tok::Ident)) return fail("expecting a function name after `fn`"), false;
    FnDef def;
    def.name = take().text;
    def.line = t.line;
    def.position = t.position;
    if (!expect(Tok::LParen, "'(' after the function name")) return false;
    std::vector<std::string> params;
    while (!at(Tok::RParen)) {
      if (!at(Tok::Ident)) return fail("expecting a parameter name"), false;
      const Token& p = take();
      for (const auto& q : params) {
        if (q == p.text)
          return fail_at(fmt::format("parameter `{}` is named twice", p.text), p), false;
      }
      params.push_back(p.text);
      if (at(Tok::Comma)) {
        take();
      } else if (!at(Tok::RParen)) {
        return fail("expecting ',' or ')' in the parameter list"), false;
      }
    }
    take();
    def.arity = static_cast<std::uint32_t>(params.size());
    for (const auto& f : prog_->functions) {
      // Functions may share a name when their parameter counts differ, so `fn f(a)` and `fn f(a,
      // b)` can stand side by side.
      if (f.name == def.name && f.arity == def.arity) {
        return fail_at(fmt::format("function `{}` with {} parameter{} is already defined", def.name,
                                   def.arity, def.arity == 1 ? "" : "s"),
                       t),
               false;
      }
    }
    // A function sees only its parameters (and `this` in slot 0), and has its own nesting budget.
    auto saved_locals = std::move(locals_);
    const auto saved_next = next_slot_, saved_max = max_slots_, saved_depth = depth_,
               saved_loop = loop_depth_, saved_max_depth = max_depth_;
    locals_.clear();
    // Slot 0 belongs to `this`, so in `fn f(a, b)` a gets slot 1 and b slot 2, and the function
    // needs at least 3 slots.
    next_slot_ = 1;
    max_slots_ = 1;
    depth_ = 0;
    loop_depth_ = 0;
    max_depth_ = limits_.max_function_nesting;
    in_function_ = true;
    for (const auto& p : params) declare(p, false);
    if (!at(Tok::LBrace)) return fail("expecting '{' to open the function body"), false;
    def.body = parse_block();
    // Has to be read before max_slots_ goes back to the script's own count below.
    def.slots = max_slots_;
    in_function_ = false;
    locals_ = std::move(saved_locals);
    next_slot_ = saved_next;
    max_slots_ = saved_max;
    depth_ = saved_depth;
    loop_depth_ = saved_loop;
    max_depth_ = saved_max_depth;
    if (!def.body) return false;
    // The position in this list is the number that resolve_calls stores in a call site, so entries
    // must not be reordered later.
    prog_->functions.push_back(std::move(def));
    return true;
  }

  // ---- expressions

  NodePtr parse_expr() {
    DepthGuard g(depth_);
    if (!enter(g)) return nullptr;
    return parse_binary(0, nullptr);
  }

  // Precedence climbing. Operators of one level form one flat chain, so a long `a + b + ...`
  // never nests; `**` is right-associative and nests through parse_expr's depth limit.
  NodePtr parse_binary(int min_level, NodePtr first) {
    NodePtr lhs = first ? parse_postfix(std::move(first)) : parse_unary();
    if (!lhs) return nullptr;
    // Points to the chain that lhs owns, so operands of the same level are added to it without a
    // new node. For `a + b * c - d` the chain starts with a and takes `+ (b * c)` and `- d`, two
    // entries in one node.
    ChainNode* open = nullptr;
    int open_level = -1;
    while (true) {
      Op op;
      int level;
      if (!binary_op(cur().kind, op, level) || level < min_level) break;
      const Token& t = take();
      NodePtr rhs;
      if (level == kPowLevel) {
        DepthGuard g(depth_);
        if (!enter(g)) return nullptr;
        // The same level on the right side makes `2 ** 3 ** 2` mean `2 ** (3 ** 2)`, which is 512.
        // This recursion does not pass through parse_expr, hence the guard above.
        rhs = parse_binary(kPowLevel, nullptr);
      } else {
        // One level tighter, so the right side stops before the next operator of this level and
        // the loop takes that one itself: `a - b - c` becomes `(a - b) - c`.
        rhs = parse_binary(level + 1, nullptr);
      }
      if (!rhs) return nullptr;
      if (open && open_level == level && level != kPowLevel) {
        open->rest.push_back({op, t.line, t.position, std::move(rhs)});
        continue;
      }
      // A change of level wraps everything read so far as the first operand: in `a * b + c` the
      // `+` chain starts with the whole product.
      auto chain = std::make_unique<ChainNode>(t.line, t.position, std::move(lhs));
      chain->rest.push_back({op, t.line, t.position, std::move(rhs)});
      open = chain.get();
      open_level = level;
      lhs = std::move(chain);
    }
    return lhs;
  }

  NodePtr parse_unary() {
    const Token& t = cur();
    if (t.kind == Tok::Minus || t.kind == Tok::Plus || t.kind == Tok::Bang) {
      take();
      // The minimum integer can only be written negated.
      if (t.kind == Tok::Minus && at(Tok::Int) && !cur().raw_bits &&
          cur().int_value == (std::uint64_t{1} << 63) && ahead(1).kind != Tok::Dot &&
          ahead(1).kind != Tok::LBracket && ahead(1).kind != Tok::StarStar) {
        // 2^63 is one too large for an int, so parse_primary would refuse the literal before the
        // minus could apply; sign and number are therefore taken together. Before '.' or '[' this
        // is not done, because those steps apply to the number first and the minus to their
        // result.
        take();
        return std::make_unique<LiteralNode>(t.line, t.position, Value::integer(INT64_MIN));
      }
      DepthGuard g(depth_);
      if (!enter(g)) return nullptr;
      // Recurses for stacked prefixes such as `!!a`. The operand includes its postfix steps, so
      // `-a.b` negates the value of `a.b`.
      NodePtr operand = parse_unary();
      if (!operand) return nullptr;
      const Op op = t.kind == Tok::Minus ? Op::Neg : t.kind == Tok::Plus ? Op::Plus : Op::Not;
      return std::make_unique<UnaryNode>(t.line, t.position, op, std::move(operand));
    }
    NodePtr p = parse_primary();
    if (!p) return nullptr;
    return parse_postfix(std::move(p));
  }

  bool parse_args(std::vector<NodePtr>& args, std::string_view what) {
    take();  // '('
    while (!at(Tok::RParen)) {
      NodePtr a = parse_expr();
      if (!a) return false;
      args.push_back(std::move(a));
      if (at(Tok::Comma)) {
        take();
      } else if (!at(Tok::RParen)) {
        fail(fmt::format("expecting ')' to close {}", what));
        return false;
      }
    }
    take();
    return true;
  }

  // Gathers a run such as `a.b[0].c` into one node with a list of steps, so a long chain does not
  // nest. A base without steps comes back unwrapped.
  NodePtr parse_postfix(NodePtr base) {
    std::unique_ptr<PostfixNode> post;
    while (at(Tok::Dot) || at(Tok::LBracket)) {
      const Token& t = take();
      if (!post) post = std::make_unique<PostfixNode>(base->line, base->position, std::move(base));
      PostfixNode::Step step;
      step.line = t.line;
      step.position = t.position;
      if (t.kind == Tok::Dot) {
        if (!at(Tok::Ident)) return fail("expecting a name after '.'");
        const Token& name = take();
        step.line = name.line;
        step.position = name.position;
        if (at(Tok::LParen)) {
          step.kind = PostfixNode::StepKind::Method;
          if (!parse_args(step.args, "the argument list")) return nullptr;
          step.site = std::make_unique<CallSite>();
          step.site->name = name.text;
          // The receiver counts as an argument: `x.f(1)` has argc 2 and is matched with functions
          // of two parameters.
          step.site->argc = static_cast<std::uint32_t>(step.args.size() + 1);
          calls_.push_back(step.site.get());
        } else {
          step.kind = PostfixNode::StepKind::Property;
          step.name = name.text;
        }
      } else {
        step.kind = PostfixNode::StepKind::Index;
        step.index = parse_expr();
        if (!step.index) return nullptr;
        if (!expect(Tok::RBracket, "']' to close the index")) return nullptr;
      }
      post->steps.push_back(std::move(step));
    }
    if (post) return post;
    return base;
  }

  NodePtr literal(const Token& t, Value v) {
    return std::make_unique<LiteralNode>(t.line, t.position, std::move(v));
  }

  NodePtr parse_primary() {
    const Token& t = cur();
    switch (t.kind) {
      case Tok::Int:
        take();
        // The 64 bits are taken as they stand, so a hexadecimal literal with all bits set is -1,
        // while a decimal one may go up to 2^63 - 1 at most.
        if (t.raw_bits) return literal(t, Value::integer(static_cast<std::int64_t>(t.int_value)));
        if (t.int_value > static_cast<std::uint64_t>(INT64_MAX))
          return fail_at("integer literal is too large", t);
        return literal(t, Value::integer(static_cast<std::int64_t>(t.int_value)));
      case Tok::Float:
        take();
        return literal(t, Value::floating(t.float_value));
      case Tok::Char:
        take();
        return literal(t, Value::character(t.char_value));
      case Tok::Text:
        take();
        return literal(t, Value::text(t.text));
      case Tok::True:
        take();
        return literal(t, Value::boolean(true));
      case Tok::False:
        take();
        return literal(t, Value::boolean(false));
      case Tok::TemplateStart:
        return parse_interpolation();
      case Tok::Ident: {
        take();
        // A '(' makes the name a call without looking for a local, so a variable of the same name
        // does not hide the function.
        if (at(Tok::LParen)) {
          auto call = std::make_unique<CallNode>(t.line, t.position);
          if (!parse_args(call->args, "the argument list")) return nullptr;
          call->site = std::make_unique<CallSite>();
          call->site->name = t.text;
          call->site->argc = static_cast<std::uint32_t>(call->args.size());
          calls_.push_back(call->site.get());
          return call;
        }
        if (const auto* l = find_local(t.text)) {
          return std::make_unique<LocalNode>(t.line, t.position, l->slot, t.text, l->is_const);
        }
        // Neither case is an error here. At the top level an unknown name is taken as a global,
        // while a function sees only its own names, so there it is marked Undefined.
        return std::make_unique<NameNode>(in_function_ ? NodeKind::Undefined : NodeKind::Global,
                                          t.line, t.position, t.text);
      }
      case Tok::This:
        take();
        return std::make_unique<Node>(NodeKind::This, t.line, t.position);
      case Tok::LParen: {
        take();
        if (at(Tok::RParen)) {
          take();
          return literal(t, Value());
        }
        NodePtr e = parse_expr();
        if (!e) return nullptr;
        if (!expect(Tok::RParen, "')' to close the parenthesis")) return nullptr;
        return e;
      }
      case Tok::LBracket: {
        take();
        auto arr = std::make_unique<ListNode>(NodeKind::ArrayLit, t.line, t.position);
        while (!at(Tok::RBracket)) {
          NodePtr e = parse_expr();
          if (!e) return nullptr;
          arr->items.push_back(std::move(e));
          if (at(Tok::Comma)) {
            take();
          } else if (!at(Tok::RBracket)) {
            return fail("expecting ',' or ']' in the array");
          }
        }
        take();
        return arr;
      }
      case Tok::MapOpen: {
        take();
        auto map = std::make_unique<MapLitNode>(t.line, t.position);
        while (!at(Tok::RBrace)) {
          if (!at(Tok::Ident) && !at(Tok::Text))
            return fail("expecting a key (a name or a text) in the map");
          std::string key = take().text;
          if (!expect(Tok::Colon, "':' after the map key")) return nullptr;
          NodePtr e = parse_expr();
          if (!e) return nullptr;
          map->entries.emplace_back(std::move(key), std::move(e));
          if (at(Tok::Comma)) {
            take();
          } else if (!at(Tok::RBrace)) {
            return fail("expecting ',' or '}' in the map");
          }
        }
        take();
        return map;
      }
      case Tok::LBrace:
        return parse_block();
      case Tok::If:
        return parse_if();
      case Tok::Switch:
        return parse_switch();
      case Tok::Loop:
      case Tok::While:
      case Tok::Do:
        return parse_loop();
      case Tok::For:
        return parse_for();
      case Tok::Try:
        return parse_try();
      default:
        break;
    }
    return fail(fmt::format("expecting an expression, found {}", describe(t)));
  }

  NodePtr parse_interpolation() {
    const Token& start = take();
    auto node = std::make_unique<ListNode>(NodeKind::Interp, start.line, start.position);
    // Text chunks and `${...}` expressions become items in the order written. Each turn consumes
    // tokens or fails, so running into the end of the script cannot loop forever.
    while (!at(Tok::TemplateEnd)) {
      const Token& t = cur();
      if (t.kind == Tok::TemplateChunk) {
        take();
        node->items.push_back(literal(t, Value::text(t.text)));
      } else if (t.kind == Tok::InterpStart) {
        take();
        NodePtr e = parse_expr();
        if (!e) return nullptr;
        if (!expect(Tok::InterpEnd, "'}' to close the interpolation")) return nullptr;
        node->items.push_back(std::move(e));
      } else {
        return fail("unterminated backtick text");
      }
    }
    take();
    return node;
  }

  std::unique_ptr<ListNode> parse_block() {
    const Token& t = cur();
    if (!expect(Tok::LBrace, "'{'")) return nullptr;
    DepthGuard g(depth_);
    if (!enter(g)) return nullptr;
    auto block = std::make_unique<ListNode>(NodeKind::Block, t.line, t.position);
    // Names declared in the block vanish at its end, and their slots go to whatever is declared
    // next. parse_statements leaves the '}' in place, so it is taken here.
    const auto m = mark();
    if (!parse_statements(*block, Tok::RBrace, false)) return nullptr;
    take();
    restore(m);
    return block;
  }

  NodePtr parse_if() {
    const Token& t = cur();
    auto node = std::make_unique<IfNode>(t.line, t.position);
    while (true) {
      // Takes the first `if` and, after `continue`, the one of an `else if`, which is why t was
      // only peeked at. `if a {} else if b {} else {}` gives two arms and an otherwise block.
      take();  // `if`
      NodePtr cond = parse_expr();
      if (!cond) return nullptr;
      // A '{' is no operator, so the condition stops before it by itself. Map literals open with a
      // token of their own and cause no confusion.
      if (!at(Tok::LBrace)) return fail("expecting '{' after the condition");
      NodePtr body = parse_block();
      if (!body) return nullptr;
      node->arms.emplace_back(std::move(cond), std::move(body));
      if (!at(Tok::Else)) break;
      take();
      if (at(Tok::If)) continue;  // else-if chains stay flat
      if (!at(Tok::LBrace)) return fail("expecting '{' or `if` after `else`");
      node->otherwise = parse_block();
      if (!node->otherwise) return nullptr;
      break;
    }
    return node;
  }

  NodePtr parse_switch() {
    const Token& t = take();
    auto node = std::make_unique<SwitchNode>(t.line, t.position);
    node->subject = parse_expr();
    if (!node->subject) return nullptr;
    if (!expect(Tok::LBrace, "'{' to open the switch arms")) return nullptr;
    while (!at(Tok::RBrace)) {
      SwitchNode::Arm arm;
      // An arm without patterns is the catch-all. `_` has this meaning only right before `=>`;
      // anywhere else it is read as an ordinary name.
      if (at(Tok::Ident) && cur().text == "_" && ahead(1).kind == Tok::FatArrow) {
        take();
      } else {
        while (true) {
          DepthGuard g(depth_);
          // parse_binary is called directly to leave out the looser levels, so the nesting check
          // of parse_expr is repeated here. In `1 | 2 => x` the patterns are 1 and 2; an operator
          // of levels 0 to 3 needs parentheses inside a pattern.
          if (!enter(g)) return nullptr;
          NodePtr p = parse_binary(4, nullptr);  // tighter than '|', which separates patterns
          if (!p) return nullptr;
          arm.patterns.push_back(std::move(p));
          if (!at(Tok::Pipe)) break;
          take();
        }
      }
      if (!expect(Tok::FatArrow, "'=>' after the switch pattern")) return nullptr;
      arm.body = parse_expr();
      if (!arm.body) return nullptr;
      node->arms.push_back(std::move(arm));
      if (at(Tok::Comma)) {
        take();
      } else if (!at(Tok::RBrace) && prev_kind() != Tok::RBrace) {
        return fail("expecting ',' or '}' after the switch arm");
      }
    }
    take();
    return node;
  }

  NodePtr parse_loop() {
    const Token& t = take();
    // A `do` loop shares the While kind; condition_after and until, set below, tell it apart.
    NodeKind kind = t.kind == Tok::While  ? NodeKind::While
                    : t.kind == Tok::Loop ? NodeKind::Loop
                                          : NodeKind::While;
    auto node = std::make_unique<LoopNode>(kind, t.line, t.position);
    if (t.kind == Tok::While) {
      node->condition = parse_expr();
      if (!node->condition) return nullptr;
      if (!at(Tok::LBrace)) return fail("expecting '{' after the condition");
    }
    if (!at(Tok::LBrace)) return fail("expecting '{' to open the loop body");
    ++loop_depth_;
    node->body = parse_block();
    --loop_depth_;
    if (!node->body) return nullptr;
    if (t.kind == Tok::Do) {
      if (!at(Tok::While) && !at(Tok::Until))
        return fail("expecting `while` or `until` after the `do` body");
      node->until = take().kind == Tok::Until;
      node->condition_after = true;
      // The scope of the body is closed by now, so the condition cannot see variables declared
      // inside the body.
      node->condition = parse_expr();
      if (!node->condition) return nullptr;
    }
    return node;
  }

  NodePtr parse_for() {
    const Token& t = take();
    auto node = std::make_unique<ForNode>(t.line, t.position);
    std::string item, index;
    bool paren = false;
    if (at(Tok::LParen)) {
      take();
      paren = true;
    }
    if (!at(Tok::Ident)) return fail("expecting a variable name after `for`");
    item = take().text;
    if (paren) {
      if (!expect(Tok::Comma, "',' and the index variable")) return nullptr;
      if (!at(Tok::Ident)) return fail("expecting the index variable name");
      index = take().text;
      if (!expect(Tok::RParen, "')' after the loop variables")) return nullptr;
    }
    if (!expect(Tok::In, "`in` after the loop variable")) return nullptr;
    // Parsed before the loop variables are declared, so `for x in x` walks the outer x.
    node->iterable = parse_expr();
    if (!node->iterable) return nullptr;
    if (!at(Tok::LBrace)) return fail("expecting '{' to open the loop body");
    // The loop variables get a scope around that of the body, and it ends with the loop.
    // index_slot is set only for the `(item, index)` form.
    const auto m = mark();
    node->item_slot = declare(item, false);
    if (paren) node->index_slot = static_cast<std::int32_t>(declare(index, false));
    ++loop_depth_;
    node->body = parse_block();
    --loop_depth_;
    restore(m);
    if (!node->body) return nullptr;
    return node;
  }

  NodePtr parse_try() {
    const Token& t = take();
    auto node = std::make_unique<TryNode>(t.line, t.position);
    if (!at(Tok::LBrace)) return fail("expecting '{' after `try`");
    node->body = parse_block();
    if (!node->body) return nullptr;
    if (!expect(Tok::Catch, "`catch` after the `try` block")) return nullptr;
    // Marked after the `try` body, so the error variable is visible in the handler alone. Without
    // parentheses error_slot keeps its default.
    const auto m = mark();
    if (at(Tok::LParen)) {
      take();
      if (!at(Tok::Ident)) return fail("expecting a variable name for the error");
      node->error_slot = static_cast<std::int32_t>(declare(take().text, false));
      if (!expect(Tok::RParen, "')' after the error variable")) return nullptr;
    }
    if (!at(Tok::LBrace)) return fail("expecting '{' to open the `catch` block");
    node->handler = parse_block();
    restore(m);
    if (!node->handler) return nullptr;
    return node;
  }

  // ---- calls

  void resolve_calls() {
    // A script function wins over natives of the same name and count, and one match is enough
    // because parse_function refuses duplicates. Otherwise all natives with the right number of
    // parameters are gathered, host ones before standard ones, without choosing between them. A
    // call that matches nothing is not reported here.
    for (CallSite* site : calls_) {
      for (std::size_t k = 0; k < prog_->functions.size(); ++k) {
        const auto& f = prog_->functions[k];
        if (f.name == site->name && f.arity == site->argc) {
          site->script_fn = static_cast<std::int32_t>(k);
          break;
        }
      }
      if (site->script_fn >= 0) continue;
      for (const auto* table : {&tables_.host, &tables_.standard}) {
        const auto it = table->find(site->name);
        if (it == table->end()) continue;
        for (const NativeFunction* fn : it->second) {
          if (fn->params.size() == site->argc) site->natives.push_back(fn);
        }
      }
    }
  }

  std::vector<Token> toks_;
  std::size_t i_ = 0;
  const Engine& engine_;
  const Engine::Tables& tables_;
  const Limits& limits_;
  Program* prog_ = nullptr;
  // Built from limits_, so it has to be declared after it: members are initialized in the order of
  // their declaration.
  StackProbe probe_{limits_.max_native_stack};
  std::uint32_t depth_ = 0;
  std::uint32_t max_depth_ = 0;
  bool in_function_ = false;
  std::uint32_t loop_depth_ = 0;
  std::vector<LocalVar> locals_;
  std::uint32_t next_slot_ = 0;
  std::uint32_t max_slots_ = 0;
  // Borrowed pointers: the nodes own the sites. Each site has its own heap allocation, so its
  // address holds while the nodes are moved into place.
  std::vector<CallSite*> calls_;
  bool failed_ = false;
  CompileError error_;
};

}  // namespace

// OT_TRY hands a lexer error back before a Parser exists. Call sites keep pointers to the native
// functions found through tables, so those functions must stay alive as long as the program is
// used.
tl::expected<std::shared_ptr<Program>, CompileError> parse(std::string_view source,
                                                           const Engine& engine,
                                                           const Engine::Tables& tables) {
  return Parser(OT_TRY(tokenize(source)), engine, tables).run();
}

}  // namespace ot::script::detail
