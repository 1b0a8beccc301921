// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Private: the syntax tree. Chains of one precedence level and postfix chains are flat lists,
// and every other kind of nesting passes the parser's depth limit, so the tree is never deeper
// than that limit allows: its destructor, the evaluator and the printer cannot run out of stack.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "script/engine.h"

namespace ot::script::detail {

enum class NodeKind : std::uint8_t {
  Literal,
  Local,
  Global,
  Undefined,
  This,
  ArrayLit,
  MapLit,
  Interp,
  Unary,
  Chain,
  Call,
  Postfix,
  Block,
  If,
  Switch,
  Loop,
  While,
  For,
  Try,
  Let,
  Assign,
  Return,
  Throw,
  Break,
  Continue,
};

enum class Op : std::uint8_t {
  Coalesce,
  Or,
  And,
  BitOr,
  BitXor,
  BitAnd,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  In,
  Range,
  RangeIncl,
  Shl,
  Shr,
  Add,
  Sub,
  Mul,
  Div,
  Rem,
  Pow,
  Neg,
  Plus,
  Not,
};

struct Node {
  explicit Node(NodeKind k, std::uint32_t l, std::uint32_t p) : kind(k), line(l), position(p) {}
  virtual ~Node() = default;
  NodeKind kind;
  std::uint32_t line;
  std::uint32_t position;
};
using NodePtr = std::unique_ptr<Node>;

// A call resolved as far as compiling can: the script's own function of that name and arity, or
// else the native candidates of that name and arity, host functions first. Kinds are matched
// when the call runs.
struct CallSite {
  std::string name;
  std::uint32_t argc = 0;
  std::int32_t script_fn = -1;
  std::vector<const NativeFunction*> natives;
};

struct LiteralNode : Node {
  LiteralNode(std::uint32_t l, std::uint32_t p, Value v)
      : Node(NodeKind::Literal, l, p), value(std::move(v)) {}
  Value value;
};

struct LocalNode : Node {  // a variable of the running frame
  LocalNode(std::uint32_t l, std::uint32_t p, std::uint32_t s, std::string n, bool c)
      : Node(NodeKind::Local, l, p), slot(s), name(std::move(n)), is_const(c) {}
  std::uint32_t slot;
  std::string name;
  bool is_const;
};

struct NameNode : Node {  // Global (a binding of the scope) or Undefined (inside a function)
  NameNode(NodeKind k, std::uint32_t l, std::uint32_t p, std::string n)
      : Node(k, l, p), name(std::move(n)) {}
  std::string name;
};

struct ListNode : Node {  // ArrayLit, Interp, Block
  ListNode(NodeKind k, std::uint32_t l, std::uint32_t p) : Node(k, l, p) {}
  std::vector<NodePtr> items;
  bool last_yields = false;  // Block: the last statement is an expression, whose value it takes
};

struct MapLitNode : Node {
  MapLitNode(std::uint32_t l, std::uint32_t p) : Node(NodeKind::MapLit, l, p) {}
  std::vector<std::pair<std::string, NodePtr>> entries;
};

struct UnaryNode : Node {
  UnaryNode(std::uint32_t l, std::uint32_t p, Op o, NodePtr e)
      : Node(NodeKind::Unary, l, p), op(o), operand(std::move(e)) {}
  Op op;
  NodePtr operand;
};

struct ChainNode : Node {  // first op1 x1 op2 x2 ... of one precedence level, left to right
  ChainNode(std::uint32_t l, std::uint32_t p, NodePtr f)
      : Node(NodeKind::Chain, l, p), first(std::move(f)) {}
  struct Link {
    Op op;
    std::uint32_t line, position;
    NodePtr operand;
  };
  NodePtr first;
  std::vector<Link> rest;
};

struct CallNode : Node {
  CallNode(std::uint32_t l, std::uint32_t p) : Node(NodeKind::Call, l, p) {}
  std::unique_ptr<CallSite> site;
  std::vector<NodePtr> args;
};

struct PostfixNode : Node {
  PostfixNode(std::uint32_t l, std::uint32_t p, NodePtr b)
      : Node(NodeKind::Postfix, l, p), base(std::move(b)) {}
  enum class StepKind : std::uint8_t { Method, Property, Index };
  struct Step {
    StepKind kind;
    std::uint32_t line, position;
    std::string name;                // Property
    NodePtr index;                   // Index
    std::unique_ptr<CallSite> site;  // Method: the receiver is the first argument
    std::vector<NodePtr> args;       // Method: the other arguments
  };
  NodePtr base;
  std::vector<Step> steps;
};

struct IfNode : Node {
  IfNode(std::uint32_t l, std::uint32_t p) : Node(NodeKind::If, l, p) {}
  std::vector<std::pair<NodePtr, NodePtr>> arms;  // condition, block
  NodePtr otherwise;                              // may be null
};

struct SwitchNode : Node {
  SwitchNode(std::uint32_t l, std::uint32_t p) : Node(NodeKind::Switch, l, p) {}
  struct Arm {
    std::vector<NodePtr> patterns;  // empty: the wildcard `_`
    NodePtr body;
  };
  NodePtr subject;
  std::vector<Arm> arms;
};

struct LoopNode : Node {  // Loop (body only), While (condition first), do-while and do-until
  LoopNode(NodeKind k, std::uint32_t l, std::uint32_t p) : Node(k, l, p) {}
  NodePtr condition;
  NodePtr body;
  bool condition_after = false;  // do ... while / until
  bool until = false;            // stop when the condition is true
};

struct ForNode : Node {
  ForNode(std::uint32_t l, std::uint32_t p) : Node(NodeKind::For, l, p) {}
  std::uint32_t item_slot = 0;
  std::int32_t index_slot = -1;
  NodePtr iterable;
  NodePtr body;
};

struct TryNode : Node {
  TryNode(std::uint32_t l, std::uint32_t p) : Node(NodeKind::Try, l, p) {}
  NodePtr body;
  std::int32_t error_slot = -1;
  NodePtr handler;
};

struct LetNode : Node {
  LetNode(std::uint32_t l, std::uint32_t p) : Node(NodeKind::Let, l, p) {}
  std::uint32_t slot = 0;
  NodePtr init;  // may be null: unit
};

// An assignment target: a variable, then property and index steps into it.
struct Place {
  enum class Root : std::uint8_t { Local, Global, This, Undefined };
  Root root = Root::Local;
  std::uint32_t slot = 0;
  std::string name;
  bool is_const = false;
  struct Step {
    bool is_index;
    std::string name;
    NodePtr index;
    std::uint32_t line, position;
  };
  std::vector<Step> steps;
};

struct AssignNode : Node {
  AssignNode(std::uint32_t l, std::uint32_t p) : Node(NodeKind::Assign, l, p) {}
  Place target;
  bool compound = false;
  Op op = Op::Add;
  NodePtr value;
};

struct JumpNode : Node {  // Return, Throw, Break (value may be null), Continue
  JumpNode(NodeKind k, std::uint32_t l, std::uint32_t p, NodePtr v)
      : Node(k, l, p), value(std::move(v)) {}
  NodePtr value;
};

struct FnDef {
  std::string name;
  std::uint32_t arity = 0;
  std::uint32_t slots = 0;  // `this` in slot 0, parameters from slot 1
  NodePtr body;
  std::uint32_t line = 0, position = 0;
};

struct Program {
  const Engine* engine = nullptr;
  std::unique_ptr<ListNode> body;
  std::uint32_t slots = 0;
  std::vector<FnDef> functions;
};

}  // namespace ot::script::detail
