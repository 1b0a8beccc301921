// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/eval.h"

#include <fmt/format.h>

#include "base/try.h"
#include "script/depth_guard.h"
#include "script/operators.h"
#include "script/unicode.h"

namespace ot::script {
namespace detail {

// Runs a compiled program by walking its syntax tree and leaves the result in an `out` value. An
// eval method answers true when it finished, or false with flow_ saying why: break, continue,
// return or error. Callers pass false straight up until a loop, a script call, a `try` or run()
// absorbs it. Variables and call arguments share one stack_, with base_ marking the current frame,
// while changes to globals go into overlay_ and not into the host's scope. Work and memory are
// charged to budget_ along the way, and CallContext gives native functions that same budget.
class Evaluator {
 public:
  Evaluator(const Engine& engine, const Program& prog, const Globals& globals,
            const OutputSink& output)
      : prog_(prog), globals_(globals), output_(output), lim_(engine.limits()) {}

  tl::expected<Value, EvalError> run() {
    stack_.resize(prog_.slots);
    Value out;
    if (eval(*prog_.body, out)) return out;
    if (flow_ == Flow::Return) return std::move(flow_value_);
    if (error_.kind == EvalErrorKind::Exit) return std::move(error_.thrown);
    return tl::make_unexpected(std::move(error_));
  }

  void write_line(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    if (output_) output_(line);
  }

 private:
  // Anything that absorbs a jump or an error must set this back to Normal, or a later false answer
  // would be misread.
  enum class Flow : std::uint8_t { Normal, Break, Continue, Return, Error };

  // Tells write_back where a method's receiver came from. None means no variable stands behind the
  // value, so nothing is written back. `name` points into the syntax tree.
  struct Receiver {
    enum class Kind : std::uint8_t { None, Local, Global, This } kind = Kind::None;
    std::uint32_t slot = 0;
    const std::string* name = nullptr;
    bool is_const = false;
  };

  // The reference dies when stack_ grows, so take it after evaluating subexpressions, never
  // before.
  Value& slot(std::uint32_t i) { return stack_[base_ + i]; }

  bool raise(EvalError e, std::uint32_t line, std::uint32_t pos) {
    if (e.line == 0) {
      e.line = line;
      e.position = pos;
    }
    error_ = std::move(e);
    flow_ = Flow::Error;
    return false;
  }
  bool fail(const Node& n, std::string what) {
    return raise(EvalError::error(std::move(what)), n.line, n.position);
  }
  bool fail(std::uint32_t line, std::uint32_t pos, std::string what) {
    return raise(EvalError::error(std::move(what)), line, pos);
  }
  template <typename T>
  bool check(const tl::expected<T, EvalError>& r, std::uint32_t line, std::uint32_t pos) {
    if (r) return true;
    return raise(r.error(), line, pos);
  }
  // Stores an operator's value into `out`, or raises its error at the operator's place.
  bool take(tl::expected<Value, EvalError>&& r, Value& out, std::uint32_t line, std::uint32_t pos) {
    if (!r) return raise(std::move(r.error()), line, pos);
    out = std::move(*r);
    return true;
  }

  bool tick(const Node& n) {
    if (!budget_.step()) return raise(budget_.ops_error(), n.line, n.position);
    return true;
  }

  // Blocks and script calls probe the native stack. Other nodes do not, and rely on the
  // compile-time nesting limit to stay shallow between two probes.
  bool stack_ok(const Node& n) {
    if (probe_.exhausted()) {
      return raise(EvalError::limit("script nested too deeply for the native stack"), n.line,
                   n.position);
    }
    return true;
  }

  bool lookup_global(const std::string& name, Value& out) {
    // Searched first so that a script sees its own changes; the host is asked only for names the
    // script has not changed.
    for (const auto& [k, v] : overlay_) {
      if (k == name) {
        out = v;
        return true;
      }
    }
    return globals_.find(name, out);
  }

  // ---- the evaluator proper

  bool eval(const Node& n, Value& out) {
    if (!tick(n)) return false;
    switch (n.kind) {
      case NodeKind::Literal:
        out = static_cast<const LiteralNode&>(n).value;
        return true;
      case NodeKind::Local:
        out = slot(static_cast<const LocalNode&>(n).slot);
        return true;
      case NodeKind::Global: {
        const auto& name = static_cast<const NameNode&>(n).name;
        if (lookup_global(name, out)) return true;
        return fail(n, fmt::format("undefined variable `{}`", name));
      }
      case NodeKind::Undefined:
        return fail(n, fmt::format("undefined variable `{}` (a function sees only its parameters)",
                                   static_cast<const NameNode&>(n).name));
      case NodeKind::This:
        // Slot 0 is `this` only inside a script function. At the top level reading it gives unit,
        // while assigning to it fails in eval_assign.
        if (call_depth_ > 0) {
          out = slot(0);
        } else {
          out = Value();
        }
        return true;
      case NodeKind::ArrayLit:
        return eval_array(static_cast<const ListNode&>(n), out);
      case NodeKind::MapLit:
        return eval_map(static_cast<const MapLitNode&>(n), out);
      case NodeKind::Interp:
        return eval_interp(static_cast<const ListNode&>(n), out);
      case NodeKind::Unary:
        return eval_unary(static_cast<const UnaryNode&>(n), out);
      case NodeKind::Chain:
        return eval_chain(static_cast<const ChainNode&>(n), out);
      case NodeKind::Call:
        return eval_call(static_cast<const CallNode&>(n), out);
      case NodeKind::Postfix:
        return eval_postfix(static_cast<const PostfixNode&>(n), out);
      case NodeKind::Block:
        return eval_block(static_cast<const ListNode&>(n), out);
      case NodeKind::If:
        return eval_if(static_cast<const IfNode&>(n), out);
      case NodeKind::Switch:
        return eval_switch(static_cast<const SwitchNode&>(n), out);
      case NodeKind::Loop:
      case NodeKind::While:
        return eval_loop(static_cast<const LoopNode&>(n), out);
      case NodeKind::For:
        return eval_for(static_cast<const ForNode&>(n), out);
      case NodeKind::Try:
        return eval_try(static_cast<const TryNode&>(n), out);
      case NodeKind::Let: {
        const auto& let = static_cast<const LetNode&>(n);
        // Without an initializer v stays unit, so a declaration met again on a later loop turn
        // clears the value left by the turn before.
        Value v;
        if (let.init && !eval(*let.init, v)) return false;
        slot(let.slot) = std::move(v);
        out = Value();
        return true;
      }
      case NodeKind::Assign:
        return eval_assign(static_cast<const AssignNode&>(n), out);
      case NodeKind::Return:
      case NodeKind::Break: {
        const auto& j = static_cast<const JumpNode&>(n);
        Value v;
        if (j.value && !eval(*j.value, v)) return false;
        flow_value_ = std::move(v);
        flow_ = n.kind == NodeKind::Return ? Flow::Return : Flow::Break;
        return false;
      }
      case NodeKind::Continue:
        flow_ = Flow::Continue;
        return false;
      case NodeKind::Throw: {
        const auto& j = static_cast<const JumpNode&>(n);
        Value v;
        if (!eval(*j.value, v)) return false;
        EvalError e;
        e.kind = EvalErrorKind::Thrown;
        std::string shown;
        // Only the description is cut at 200 bytes; a handler still gets the whole value through
        // e.thrown.
        if (!v.append_debug_form(shown, 200)) shown = shown.substr(0, 200) + "...";
        e.description = "thrown: " + shown;
        e.thrown = std::move(v);
        return raise(std::move(e), n.line, n.position);
      }
    }
    return fail(n, "unknown syntax node");
  }

  bool eval_array(const ListNode& n, Value& out) {
    // The check and the charge come before reserve, so an oversized literal fails before its
    // memory is taken.
    if (!check(budget_.check_array(n.items.size()), n.line, n.position)) return false;
    if (!check(budget_.charge_memory(n.items.size() * sizeof(Value)), n.line, n.position))
      return false;
    Array items;
    items.reserve(n.items.size());
    for (const auto& e : n.items) {
      Value v;
      if (!eval(*e, v)) return false;
      if (!check(budget_.check_element(v), e->line, e->position)) return false;
      items.push_back(std::move(v));
    }
    out = Value::array(std::move(items));
    return true;
  }

  bool eval_map(const MapLitNode& n, Value& out) {
    if (!check(budget_.check_map(n.entries.size()), n.line, n.position)) return false;
    // The size per entry, sizeof(Value) + 48, is also used in eval_assign and
    // CallContext::map_mut. Change all three together, or building and copying a map would be
    // charged differently.
    if (!check(budget_.charge_memory(n.entries.size() * (sizeof(Value) + 48)), n.line, n.position))
      return false;
    Map entries;
    for (const auto& [k, e] : n.entries) {
      Value v;
      if (!eval(*e, v)) return false;
      if (!check(budget_.check_element(v), e->line, e->position)) return false;
      entries[k] = std::move(v);
    }
    out = Value::map(std::move(entries));
    return true;
  }

  bool append_form(std::string& s, const Value& v, const Node& at) {
    const std::size_t before = s.size();
    // append_text_form only answers false, so check_text is asked about SIZE_MAX bytes to get the
    // usual text-limit error.
    if (!v.append_text_form(s, lim_.max_text_bytes))
      return check(budget_.check_text(SIZE_MAX), at.line, at.position);
    // Only the growth is charged: a piece that takes s from 100 to 130 bytes costs 30.
    return check(budget_.charge_memory(s.size() - before), at.line, at.position);
  }

  bool eval_interp(const ListNode& n, Value& out) {
    std::string s;
    for (const auto& e : n.items) {
      Value v;
      if (!eval(*e, v)) return false;
      if (!append_form(s, v, *e)) return false;
    }
    out = Value::text(std::move(s));
    return true;
  }

  bool eval_unary(const UnaryNode& n, Value& out) {
    Value v;
    if (!eval(*n.operand, v)) return false;
    return take(apply_unary(n.op, v), out, n.line, n.position);
  }

  // Folds the links from left to right into acc: for 10 - 4 - 3 it holds 10, then 6, then 3. The
  // loop keeps a long chain from deepening the native stack with each link.
  bool eval_chain(const ChainNode& n, Value& out) {
    Value acc;
    if (!eval(*n.first, acc)) return false;
    for (const auto& link : n.rest) {
      if (link.op == Op::Coalesce) {
        if (!acc.is_unit()) continue;
        if (!eval(*link.operand, acc)) return false;
        continue;
      }
      if (link.op == Op::And || link.op == Op::Or) {
        if (acc.kind() != Kind::Bool) {
          return fail(
              link.line, link.position,
              fmt::format("`{}` needs bools, found {}", op_text(link.op), kind_name(acc.kind())));
        }
        // `true ||` and `false &&` keep acc as the answer. In the other two cases, `false ||` and
        // `true &&`, the result is simply the operand, so it may overwrite acc.
        if (acc.as_bool() == (link.op == Op::Or)) continue;  // decided; skip the operand
        if (!eval(*link.operand, acc)) return false;
        if (acc.kind() != Kind::Bool) {
          return fail(
              link.line, link.position,
              fmt::format("`{}` needs bools, found {}", op_text(link.op), kind_name(acc.kind())));
        }
        continue;
      }
      Value rhs;
      if (!eval(*link.operand, rhs)) return false;
      if (!take(apply_binary(link.op, acc, rhs, budget_), acc, link.line, link.position))
        return false;
    }
    out = std::move(acc);
    return true;
  }

  // ---- calls

  // The frame for a call is stack_[frame]: `this`, then the arguments.
  bool invoke(const CallSite& site, std::size_t frame, bool method, const Receiver& recv,
              std::uint32_t line, std::uint32_t pos, Value& out) {
    const std::size_t argc = site.argc;
    if (site.script_fn >= 0) {
      const FnDef& fn = prog_.functions[static_cast<std::size_t>(site.script_fn)];
      const bool ok = call_script(fn, frame, method, line, pos, out);
      // After the call this slot holds `this` with the changes the function made to it, so it goes
      // back to the receiver and not the argument beside it.
      if (recv.kind != Receiver::Kind::None) write_back(recv, stack_[frame], false);
      return ok;
    }
    const NativeFunction* chosen = nullptr;
    // The first match wins, so the order of candidates matters. Kinds must match exactly, with no
    // conversion: for arguments (int, text), a candidate taking (float, text) fails at i = 0, and
    // a later one taking (Any, text) is chosen. Each candidate must have at least argc parameters,
    // because params is read without a bounds check.
    for (const NativeFunction* fn : site.natives) {
      bool match = true;
      for (std::size_t i = 0; i < argc && match; ++i) {
        const Kind want = fn->params[i];
        match = want == Kind::Any || want == stack_[frame + 1 + i].kind();
      }
      if (match) {
        chosen = fn;
        break;
      }
    }
    if (!chosen) {
      std::string kinds;
      for (std::size_t i = 0; i < argc; ++i) {
        if (i > 0) kinds += ", ";
        kinds += kind_name(stack_[frame + 1 + i].kind());
      }
      // The receiver goes back even on failure: a `try` may catch this error, and the script would
      // then find the moved-out variable without its value.
      const bool ok = fail(line, pos, fmt::format("function `{}({})` not found", site.name, kinds));
      if (recv.kind != Receiver::Kind::None) write_back(recv, stack_[frame + 1], false);
      return ok;
    }
    // Refused before the function runs. A constant was copied into the frame, not moved, so
    // write_back leaves its slot alone.
    if (chosen->mutates_first && recv.is_const) {
      write_back(recv, stack_[frame + 1], false);
      return fail(line, pos, fmt::format("cannot change the constant `{}`", *recv.name));
    }
    CallContext ctx(*this, budget_, line, pos);
    // The span starts one past the frame to skip `this`, so in a method call the receiver is
    // args[0].
    auto r = chosen->fn(ctx, std::span<Value>(stack_.data() + frame + 1, argc));
    if (recv.kind != Receiver::Kind::None)
      write_back(recv, stack_[frame + 1], chosen->mutates_first);
    if (!r) return raise(std::move(r.error()), line, pos);
    out = std::move(*r);
    return true;
  }

  // Puts a method receiver back where it came from. A moved-out local always goes back; other
  // places only take a value the function changed.
  void write_back(const Receiver& recv, Value& v, bool changed) {
    switch (recv.kind) {
      case Receiver::Kind::Local:
        if (!recv.is_const) slot(recv.slot) = std::move(v);
        break;
      case Receiver::Kind::This:
        if (changed || call_depth_ > 0) slot(0) = std::move(v);
        break;
      case Receiver::Kind::Global:
        if (changed) set_global(*recv.name, std::move(v));
        break;
      case Receiver::Kind::None:
        break;
    }
  }

  // Keeps one overlay entry per name, which lets lookup_global stop at the first hit. The host's
  // value stays as it was, since Globals offers only a const find.
  void set_global(const std::string& name, Value v) {
    for (auto& [k, old] : overlay_) {
      if (k == name) {
        old = std::move(v);
        return;
      }
    }
    overlay_.emplace_back(name, std::move(v));
  }

  bool call_script(const FnDef& fn, std::size_t frame, bool method, std::uint32_t line,
                   std::uint32_t pos, Value& out) {
    // With the default limit of 64, a call made at depth 63 goes ahead and one made at depth 64
    // fails. Being a limit error, it cannot be caught by `try`.
    if (call_depth_ >= lim_.max_call_depth) {
      return raise(EvalError::limit(
                       fmt::format("too many nested calls (more than {})", lim_.max_call_depth)),
                   line, pos);
    }
    if (probe_.exhausted()) {
      return raise(EvalError::limit("script nested too deeply for the native stack"), line, pos);
    }
    // `this` and the first argument start as the same value with shared storage; changing one
    // inside the function unshares it, so the other keeps the old contents.
    stack_[frame] = method ? stack_[frame + 1] : Value();
    const std::size_t saved_base = base_;
    base_ = frame;
    // Sizes the frame to all the slots the function uses, new ones being unit. This may move
    // stack_, which is why frames are passed as indexes and not as pointers.
    stack_.resize(frame + fn.slots);
    ++call_depth_;
    bool ok = eval(*fn.body, out);
    --call_depth_;
    base_ = saved_base;
    // A `return` stops here and becomes the call's result; errors keep flow_ set and travel on to
    // the caller.
    if (!ok && flow_ == Flow::Return) {
      out = std::move(flow_value_);
      flow_ = Flow::Normal;
      ok = true;
    }
    return ok;
  }

  // Pushes the values in order onto the new frame. On failure those already pushed stay there, and
  // the caller must cut stack_ back to the frame's start.
  bool eval_args(const std::vector<NodePtr>& args) {
    for (const auto& a : args) {
      Value v;
      if (!eval(*a, v)) return false;
      stack_.push_back(std::move(v));
    }
    return true;
  }

  bool eval_call(const CallNode& n, Value& out) {
    const std::size_t frame = stack_.size();
    stack_.emplace_back();
    bool ok =
        eval_args(n.args) && invoke(*n.site, frame, false, Receiver{}, n.line, n.position, out);
    stack_.resize(frame);
    return ok;
  }

  // A method call whose receiver is a variable: the variable itself is handed to the function
  // (moved, not copied, so changing functions work in place) and put back afterwards.
  bool call_on_variable(const Node& base, const PostfixNode::Step& step, Value& out) {
    const std::size_t frame = stack_.size();
    stack_.emplace_back();
    stack_.emplace_back();
    // Arguments are evaluated before the receiver leaves its variable, so in x.f(x) the argument
    // still sees the value of x.
    if (!eval_args(step.args)) {
      stack_.resize(frame);
      return false;
    }
    Receiver recv;
    // Taken only now, because pushing the arguments may have moved stack_.
    Value& arg0 = stack_[frame + 1];
    switch (base.kind) {
      case NodeKind::Local: {
        const auto& l = static_cast<const LocalNode&>(base);
        recv.kind = Receiver::Kind::Local;
        recv.slot = l.slot;
        recv.name = &l.name;
        recv.is_const = l.is_const;
        if (l.is_const) {
          arg0 = slot(l.slot);
        } else {
          arg0 = std::move(slot(l.slot));
        }
        break;
      }
      case NodeKind::This:
        // At the top level arg0 stays unit and recv stays None, so the function gets unit and
        // nothing is written back.
        if (call_depth_ > 0) {
          recv.kind = Receiver::Kind::This;
          arg0 = std::move(slot(0));
        }
        break;
      default: {
        const auto& name = static_cast<const NameNode&>(base).name;
        if (base.kind == NodeKind::Undefined || !lookup_global(name, arg0)) {
          stack_.resize(frame);
          return fail(base, fmt::format("undefined variable `{}`", name));
        }
        recv.kind = Receiver::Kind::Global;
        recv.name = &name;
      }
    }
    const bool ok = invoke(*step.site, frame, true, recv, step.line, step.position, out);
    stack_.resize(frame);
    return ok;
  }

  bool eval_postfix(const PostfixNode& n, Value& out) {
    Value cur;
    std::size_t first = 0;
    const NodeKind bk = n.base->kind;
    // A method on a plain variable must go through call_on_variable for its changes to reach that
    // variable. In a.b.f() the first step is a property, so f works on a temporary. The list of
    // steps must not be empty.
    if (n.steps[0].kind == PostfixNode::StepKind::Method &&
        (bk == NodeKind::Local || bk == NodeKind::Global || bk == NodeKind::This ||
         bk == NodeKind::Undefined)) {
      // This path does not call eval for the base, so the base's operation is charged here.
      if (!tick(*n.base) || !call_on_variable(*n.base, n.steps[0], cur)) return false;
      first = 1;
    } else if (!eval(*n.base, cur)) {
      return false;
    }
    for (std::size_t k = first; k < n.steps.size(); ++k) {
      const auto& step = n.steps[k];
      if (!budget_.step()) return raise(budget_.ops_error(), step.line, step.position);
      switch (step.kind) {
        case PostfixNode::StepKind::Method: {
          const std::size_t frame = stack_.size();
          stack_.emplace_back();
          // The intermediate value becomes the first argument without a Receiver, so changes the
          // function makes to it are dropped with the frame.
          stack_.push_back(std::move(cur));
          Value result;
          const bool ok = eval_args(step.args) && invoke(*step.site, frame, true, Receiver{},
                                                         step.line, step.position, result);
          stack_.resize(frame);
          if (!ok) return false;
          cur = std::move(result);
          break;
        }
        case PostfixNode::StepKind::Property: {
          if (cur.kind() != Kind::Map) {
            return fail(step.line, step.position,
                        fmt::format("property `{}` needs a map, found {}", step.name,
                                    kind_name(cur.kind())));
          }
          const auto& m = cur.as_map();
          const auto it = m.find(step.name);
          // A missing key reads as unit. The value is copied out first because it lives inside the
          // map held by cur, which the next line may free.
          Value v = it == m.end() ? Value() : it->second;
          cur = std::move(v);
          break;
        }
        case PostfixNode::StepKind::Index: {
          Value idx;
          if (!eval(*step.index, idx)) return false;
          if (!take(apply_index(cur, idx, budget_), cur, step.line, step.position)) return false;
          break;
        }
      }
    }
    out = std::move(cur);
    return true;
  }

  // ---- blocks and control flow

  bool eval_block(const ListNode& n, Value& out) {
    if (!stack_ok(n)) return false;
    const std::size_t count = n.items.size();
    for (std::size_t i = 0; i < count; ++i) {
      Value v;
      if (!eval(*n.items[i], v)) return false;
      // Only the last item's value can be the block's result. An empty block never enters the loop
      // and gives unit.
      if (i + 1 == count && n.last_yields) {
        out = std::move(v);
        return true;
      }
    }
    out = Value();
    return true;
  }

  // There is no truthiness: 0, an empty text and unit are errors here, not false.
  bool condition(const Node& c, bool& result) {
    Value v;
    if (!eval(c, v)) return false;
    if (v.kind() != Kind::Bool)
      return fail(c, fmt::format("a condition must be a bool, found {}", kind_name(v.kind())));
    result = v.as_bool();
    return true;
  }

  bool eval_if(const IfNode& n, Value& out) {
    for (const auto& [cond, body] : n.arms) {
      bool taken = false;
      if (!condition(*cond, taken)) return false;
      if (taken) return eval(*body, out);
    }
    if (n.otherwise) return eval(*n.otherwise, out);
    out = Value();
    return true;
  }

  bool eval_switch(const SwitchNode& n, Value& out) {
    Value subject;
    if (!eval(*n.subject, subject)) return false;
    for (const auto& arm : n.arms) {
      // An arm without patterns matches whatever arrives, so the arms after it are never reached.
      bool matched = arm.patterns.empty();
      for (const auto& p : arm.patterns) {
        Value pv;
        if (!eval(*p, pv)) return false;
        // For an int subject a range pattern tests membership: 5 matches a range from 1 to 5 only
        // if it is inclusive. Other subjects are compared with the range by equality.
        if (pv.kind() == Kind::Range && subject.kind() == Kind::Int) {
          matched = pv.as_range().contains(subject.as_int());
        } else {
          auto eq = budget_.equals(subject, pv);
          if (!check(eq, p->line, p->position)) return false;
          matched = *eq;
        }
        if (matched) break;
      }
      if (matched) return eval(*arm.body, out);
    }
    out = Value();
    return true;
  }

  // Runs a loop body once. `done` is set when the loop ends (by `break`); false means an error
  // or a `return` leaves the loop.
  bool loop_body(const Node& body, bool& done, Value& break_value) {
    Value v;
    if (eval(body, v)) return true;
    if (flow_ == Flow::Break) {
      // The jump ends here, so an enclosing loop does not react to it as well.
      flow_ = Flow::Normal;
      break_value = std::move(flow_value_);
      done = true;
      return true;
    }
    if (flow_ == Flow::Continue) {
      flow_ = Flow::Normal;
      return true;
    }
    return false;
  }

  bool eval_loop(const LoopNode& n, Value& out) {
    Value break_value;
    bool done = false;
    while (!done) {
      if (!tick(n)) return false;
      if (n.condition && !n.condition_after) {
        bool go = false;
        if (!condition(*n.condition, go)) return false;
        if (!go) break;
      }
      if (!loop_body(*n.body, done, break_value)) return false;
      // A trailing condition is still evaluated after `continue`, but not after `break`.
      if (!done && n.condition_after) {
        bool c = false;
        if (!condition(*n.condition, c)) return false;
        // `until` names the outcome that ends the loop: when it is false a false condition stops
        // the loop, when it is true a true one does.
        if (c == n.until) break;
      }
    }
    // Only the unconditional loop yields the value given to `break`; the conditional one yields
    // unit even then.
    out = n.kind == NodeKind::Loop ? std::move(break_value) : Value();
    return true;
  }

  bool eval_for(const ForNode& n, Value& out) {
    // A change made by the body unshares the variable first, so an array of 3 elements gives 3
    // turns even if the body appends to it.
    Value items;  // holds the iterated storage while the body may change the variable
    if (!eval(*n.iterable, items)) return false;
    out = Value();
    bool done = false;
    Value ignored;
    // Runs one turn, with i as the zero-based index; a negative index_slot means the loop declares
    // no index variable.
    auto turn = [&](Value item, std::int64_t i) {
      if (!tick(n)) return false;
      slot(n.item_slot) = std::move(item);
      if (n.index_slot >= 0) slot(static_cast<std::uint32_t>(n.index_slot)) = Value::integer(i);
      return loop_body(*n.body, done, ignored);
    };
    switch (items.kind()) {
      case Kind::Array: {
        const auto& a = items.as_array();
        for (std::size_t i = 0; i < a.size() && !done; ++i) {
          if (!turn(a[i], static_cast<std::int64_t>(i))) return false;
        }
        return true;
      }
      case Kind::Range: {
        const Range r = items.as_range();
        std::int64_t k = 0;
        // i is the value and k counts the turns: from 5 to 8, end excluded, gives 5, 6, 7 with k =
        // 0, 1, 2. A start past the end gives no turns.
        for (std::int64_t i = r.start; r.contains(i) && !done; ++i, ++k) {
          if (!turn(Value::integer(i), k)) return false;
          // An inclusive range may end at INT64_MAX, and incrementing past that would be signed
          // overflow, which is undefined.
          if (i == INT64_MAX) break;
        }
        return true;
      }
      case Kind::Text: {
        const auto& s = items.as_text();
        std::int64_t k = 0;
        for (std::size_t i = 0; i < s.size() && !done; ++k) {
          // The call also moves i past the character it decodes, so k counts characters and not
          // bytes.
          const char32_t c = unicode::next(s, i);
          if (!turn(Value::character(c), k)) return false;
        }
        return true;
      }
      case Kind::Map: {
        std::int64_t k = 0;
        for (auto it = items.as_map().begin(); it != items.as_map().end() && !done; ++it, ++k) {
          if (!turn(Value::text(it->first), k)) return false;
        }
        return true;
      }
      default:
        break;
    }
    return fail(*n.iterable, fmt::format("cannot iterate over {}", kind_name(items.kind())));
  }

  bool eval_try(const TryNode& n, Value& out) {
    // Saved so that the handler runs in the frame where the body started, whatever calls or
    // arguments were in progress at the error.
    const std::size_t saved_stack = stack_.size();
    const std::size_t saved_base = base_;
    const std::uint32_t saved_depth = call_depth_;
    if (eval(*n.body, out)) return true;
    // Break, continue and return pass through untouched. So do limit errors, or a script could
    // catch running out of operations and carry on, and Exit, which must reach run().
    if (flow_ != Flow::Error || error_.kind == EvalErrorKind::Limit ||
        error_.kind == EvalErrorKind::Exit)
      return false;
    stack_.resize(saved_stack);
    base_ = saved_base;
    call_depth_ = saved_depth;
    // Must be taken before error_ is cleared below. The handler gets the thrown value itself, or
    // the description as a text for other errors.
    Value err = error_.kind == EvalErrorKind::Thrown ? std::move(error_.thrown)
                                                     : Value::text(error_.description);
    flow_ = Flow::Normal;
    error_ = EvalError();
    if (n.error_slot >= 0) slot(static_cast<std::uint32_t>(n.error_slot)) = std::move(err);
    // Nothing is rolled back: variables the body changed stay changed, and what it spent stays
    // charged to budget_.
    return eval(*n.handler, out);
  }

  // ---- assignment

  bool eval_assign(const AssignNode& n, Value& out) {
    out = Value();
    Value rhs;
    // The right-hand side runs before the keys, so a[f()] = g() calls g first.
    if (!eval(*n.value, rhs)) return false;
    const Place& place = n.target;
    // Keys first: evaluating them may run any code, so no reference into a variable is held yet.
    std::vector<Value> keys;
    keys.reserve(place.steps.size());
    for (const auto& s : place.steps) {
      Value k;
      if (s.is_index) {
        if (!eval(*s.index, k)) return false;
      } else {
        k = Value::text(s.name);
      }
      keys.push_back(std::move(k));
    }
    // From here to the store no script code runs, so target and the pointers in path stay valid.
    // Evaluating a node in between could grow stack_ or overlay_ and leave them dangling.
    Value* target = nullptr;
    switch (place.root) {
      case Place::Root::Local:
        if (place.is_const)
          return fail(n, fmt::format("cannot change the constant `{}`", place.name));
        target = &slot(place.slot);
        break;
      case Place::Root::This:
        if (call_depth_ == 0) return fail(n, "`this` is not set here");
        target = &slot(0);
        break;
      case Place::Root::Global: {
        for (auto& [k, v] : overlay_) {
          if (k == place.name) target = &v;
        }
        if (!target) {
          // The first change to a host global copies its value into the overlay. A name the host
          // lacks is an error, so assignment never creates a global.
          Value v;
          if (!globals_.find(place.name, v))
            return fail(n, fmt::format("undefined variable `{}`", place.name));
          overlay_.emplace_back(place.name, std::move(v));
          target = &overlay_.back().second;
        }
        break;
      }
      case Place::Root::Undefined:
        return fail(n, fmt::format("undefined variable `{}` (a function sees only its parameters)",
                                   place.name));
    }
    // Walk down, unsharing each container on the way.
    std::vector<Value*> path;
    path.reserve(place.steps.size() + 1);
    // The first entry is the variable and the last the destination: a[2].b = 1 gives a, a[2],
    // a[2].b.
    path.push_back(target);
    for (std::size_t i = 0; i < place.steps.size(); ++i) {
      const auto& s = place.steps[i];
      const Value& key = keys[i];
      Value& c = *path.back();
      if (c.kind() == Kind::Array && s.is_index) {
        if (key.kind() != Kind::Int)
          return fail(
              s.line, s.position,
              fmt::format("an array index must be an int, found {}", kind_name(key.kind())));
        std::size_t at;
        if (!resolve_index(key.as_int(), c.as_array().size(), at)) {
          return fail(s.line, s.position,
                      fmt::format("index {} out of range for an array of {} elements", key.as_int(),
                                  c.as_array().size()));
        }
        // Charged before array_mut makes the copy; storage that nobody shares costs nothing.
        if (!c.is_unshared() &&
            !check(budget_.charge_memory(c.as_array().size() * sizeof(Value)), s.line, s.position))
          return false;
        path.push_back(&c.array_mut()[at]);
      } else if (c.kind() == Kind::Map) {
        if (key.kind() != Kind::Text)
          return fail(s.line, s.position,
                      fmt::format("a map key must be a text, found {}", kind_name(key.kind())));
        const auto& m = c.as_map();
        // Only a new key can push the map past its limit, so replacing an entry skips the check.
        if (m.find(key.as_text()) == m.end() &&
            !check(budget_.check_map(m.size() + 1), s.line, s.position))
          return false;
        if (!c.is_unshared() &&
            !check(budget_.charge_memory(m.size() * (sizeof(Value) + 48)), s.line, s.position))
          return false;
        path.push_back(&c.map_mut()[key.as_text()]);
      } else if (c.kind() == Kind::Text && s.is_index) {
        return fail(s.line, s.position, "texts cannot be changed in place; build a new text");
      } else {
        return fail(s.line, s.position,
                    s.is_index ? fmt::format("cannot index {}", kind_name(c.kind()))
                               : fmt::format("property `{}` needs a map, found {}", s.name,
                                             kind_name(c.kind())));
      }
    }
    Value& dest = *path.back();
    if (n.compound) {
      // The is_unshared test also rules out s += s, where rhs would be read from the very storage
      // that is growing. An array on the right is left to apply_binary.
      if (n.op == Op::Add && dest.kind() == Kind::Text && dest.is_unshared() &&
          rhs.kind() != Kind::Array) {
        // Appending in place keeps `s += x` in a loop linear.
        std::string& s = dest.text_mut();
        const std::size_t before = s.size();
        if (!rhs.append_text_form(s, lim_.max_text_bytes)) {
          // Removes a partly appended form, so a failed append leaves the text as it was.
          s.resize(before);
          return check(budget_.check_text(SIZE_MAX), n.line, n.position);
        }
        if (!check(budget_.charge_memory(s.size() - before), n.line, n.position)) return false;
        // dest is still a text of depth 0, so the containers around it need no depth update.
        return true;
      }
      // The result replaces rhs, so both kinds of assignment share the checks and store below:
      // with x = 7, x -= 2 turns rhs from 2 into 5 before dest is touched.
      if (!take(apply_binary(n.op, dest, rhs, budget_), rhs, n.line, n.position)) return false;
    }
    // Each step is one container around the destination. For a[0].b = v that makes 2, so under the
    // default limit of 64 a v of depth 62 fits and one of 63 fails.
    if (place.steps.size() + rhs.depth() > lim_.max_value_depth) {
      return raise(budget_.depth_error(), n.line, n.position);
    }
    dest = std::move(rhs);
    // Works from the innermost container outwards, because a parent reads its child's depth and
    // that must be up to date first.
    for (std::size_t i = path.size() - 1; i > 0; --i) path[i - 1]->include_depth(path[i]->depth());
    return true;
  }

  const Program& prog_;
  const Globals& globals_;
  const OutputSink& output_;
  // Declared before budget_ and probe_ because their initializers read it, and members are built
  // in declaration order.
  const Limits& lim_;
  Budget budget_{lim_};
  StackProbe probe_{lim_.max_native_stack};
  // Frames lie one after another, with arguments of calls still being prepared on top. In a script
  // call's frame slot 0 is `this` and the arguments follow.
  std::vector<Value> stack_;
  std::size_t base_ = 0;
  std::uint32_t call_depth_ = 0;
  std::vector<std::pair<std::string, Value>> overlay_;
  Flow flow_ = Flow::Normal;
  // Carries the value of a `break` or `return` up to whatever absorbs it; read it only while flow_
  // names one of those.
  Value flow_value_;
  EvalError error_;
};

tl::expected<Value, EvalError> evaluate(const Engine& engine, const Program& program,
                                        const Globals& globals, const OutputSink& output) {
  Evaluator ev(engine, program, globals, output);
  return ev.run();
}

}  // namespace detail

// ---- CallContext: the native functions' view of the running evaluation's Budget

const Limits& CallContext::limits() const {
  return budget_.limits();
}
tl::expected<void, EvalError> CallContext::check_text(std::size_t bytes) {
  return budget_.check_text(bytes);
}
tl::expected<void, EvalError> CallContext::check_array(std::size_t length) {
  return budget_.check_array(length);
}
tl::expected<void, EvalError> CallContext::check_map(std::size_t entries) {
  return budget_.check_map(entries);
}
tl::expected<void, EvalError> CallContext::reserve_text(std::size_t bytes) {
  // The limit is tested first, so a text that is too large is refused without being charged.
  OT_TRY_VOID(budget_.check_text(bytes));
  return budget_.charge_memory(bytes);
}
tl::expected<void, EvalError> CallContext::charge_memory(std::size_t bytes) {
  return budget_.charge_memory(bytes);
}
tl::expected<void, EvalError> CallContext::charge_work(std::size_t elements, std::size_t bytes) {
  // Puts both kinds of work on one scale: an element weighs kUnitsPerElement units and a byte
  // weighs one.
  return budget_.charge_units(elements * detail::kUnitsPerElement + bytes);
}
tl::expected<void, EvalError> CallContext::check_element(const Value& element) {
  return budget_.check_element(element);
}
tl::expected<Array*, EvalError> CallContext::array_mut(Value& v) {
  // Only shared storage gets copied by array_mut, so only then is a copy charged. Charging first
  // means a refusal leaves v unchanged.
  if (!v.is_unshared()) {
    OT_TRY_VOID(budget_.charge_memory(v.as_array().size() * sizeof(Value)));
  }
  return &v.array_mut();
}
tl::expected<Map*, EvalError> CallContext::map_mut(Value& v) {
  if (!v.is_unshared()) {
    OT_TRY_VOID(budget_.charge_memory(v.as_map().size() * (sizeof(Value) + 48)));
  }
  return &v.map_mut();
}
tl::expected<std::string, EvalError> CallContext::text_form(const Value& v) {
  return budget_.form(v, false);
}
tl::expected<std::string, EvalError> CallContext::debug_form(const Value& v) {
  return budget_.form(v, true);
}
tl::expected<bool, EvalError> CallContext::equals(const Value& a, const Value& b) {
  return budget_.equals(a, b);
}
void CallContext::write_line(std::string_view text) {
  // Goes through the evaluator because it holds the sink and adds the line end.
  ev_.write_line(text);
}

}  // namespace ot::script
