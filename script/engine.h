// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The embedded script engine: a small, dynamically typed expression language for the script
// segments of naming templates. Compile a text once into an immutable Script, then evaluate it
// any number of times, from any number of threads, against a scope of named values. An Engine is
// immutable once set up; every evaluation owns its scope, counters and budget, and every limit
// (nesting, calls, operations, sizes, native stack) ends in an error value, never a crash.

#include <cstddef>      // size_t
#include <cstdint>      // int64_t, uint32_t
#include <functional>   // std::function, std::less
#include <map>          // std::map
#include <memory>       // std::shared_ptr, std::unique_ptr
#include <span>         // std::span
#include <string>       // std::string
#include <string_view>  // std::string_view
#include <vector>       // std::vector

#include <tl/expected.hpp>

namespace ot::script {

// Value kinds. `Any` only appears in the parameter lists of native functions.
enum class Kind : std::uint8_t { Unit, Bool, Int, Float, Char, Text, Array, Map, Range, Any };

// The name of a kind as scripts see it ("()", "bool", "int", "float", "char", "text", ...).
[[nodiscard]] std::string_view kind_name(Kind kind);

class Value;
using Array = std::vector<Value>;
using Map = std::map<std::string, Value, std::less<>>;

struct Range {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool inclusive = false;
  [[nodiscard]] bool contains(std::int64_t i) const {
    return i >= start && (inclusive ? i <= end : i < end);
  }
};

// A script value. Copies are cheap: texts, arrays and maps share their storage and are copied
// only when changed (copy on write).
class Value {
 public:
  Value() = default;  // unit
  [[nodiscard]] static Value boolean(bool b);
  [[nodiscard]] static Value integer(std::int64_t i);
  [[nodiscard]] static Value floating(double d);
  [[nodiscard]] static Value character(char32_t c);
  [[nodiscard]] static Value text(std::string s);
  [[nodiscard]] static Value array(Array items);
  [[nodiscard]] static Value map(Map entries);
  [[nodiscard]] static Value range(Range r);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] bool is_unit() const { return kind_ == Kind::Unit; }

  // Accessors; each requires the matching kind.
  [[nodiscard]] bool as_bool() const { return bits_ != 0; }
  [[nodiscard]] std::int64_t as_int() const { return bits_; }
  [[nodiscard]] double as_float() const;
  [[nodiscard]] char32_t as_char() const { return static_cast<char32_t>(bits_); }
  [[nodiscard]] const std::string& as_text() const {
    return *static_cast<const std::string*>(ptr_.get());
  }
  [[nodiscard]] const Array& as_array() const {
    return static_cast<const ArrayData*>(ptr_.get())->items;
  }
  [[nodiscard]] const Map& as_map() const {
    return static_cast<const MapData*>(ptr_.get())->entries;
  }
  [[nodiscard]] Range as_range() const { return *static_cast<const Range*>(ptr_.get()); }

  // Mutable access, unsharing the storage first. Callers keep the size limits themselves and
  // call `refresh_depth` after putting containers inside.
  [[nodiscard]] std::string& text_mut();
  [[nodiscard]] Array& array_mut();
  [[nodiscard]] Map& map_mut();
  // True when nothing else shares this value's text, array or map storage.
  [[nodiscard]] bool is_unshared() const;

  // Nesting depth: 0 for plain values, 1 + the deepest element for arrays and maps.
  [[nodiscard]] std::uint32_t depth() const;
  void refresh_depth();                             // recomputes from every element
  void include_depth(std::uint32_t element_depth);  // after putting in one element of that depth

  // Text form (what a template segment contributes) and debug form (inside arrays and maps).
  // Both stop and answer false once `out` would grow past `max_bytes`.
  bool append_text_form(std::string& out, std::size_t max_bytes = SIZE_MAX) const;
  bool append_debug_form(std::string& out, std::size_t max_bytes = SIZE_MAX) const;
  [[nodiscard]] std::string text_form() const;
  [[nodiscard]] std::string debug_form() const;

  // Values of different kinds are unequal, except an int and a float of the same value.
  friend bool operator==(const Value& a, const Value& b);

 private:
  struct ArrayData {
    Array items;
    std::uint32_t depth = 1;
  };
  struct MapData {
    Map entries;
    std::uint32_t depth = 1;
  };
  Value(Kind k, std::int64_t bits, std::shared_ptr<void> ptr)
      : kind_(k), bits_(bits), ptr_(std::move(ptr)) {}

  // A small tagged form: scalars in `bits_`, texts, arrays, maps and ranges behind `ptr_`.
  Kind kind_ = Kind::Unit;
  std::int64_t bits_ = 0;
  std::shared_ptr<void> ptr_;
};

// The deepest script the limits allow needs about 256 KiB of native stack; sanitizers make the
// frames about four times larger.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kDefaultNativeStack = 4 << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr std::size_t kDefaultNativeStack = 4 << 20;
#else
inline constexpr std::size_t kDefaultNativeStack = 1 << 20;
#endif
#else
inline constexpr std::size_t kDefaultNativeStack = 1 << 20;
#endif

// The engine's limits. The defaults are the documented ones; tests build engines with small
// limits to reach each one cheaply.
struct Limits {
  std::uint32_t max_nesting = 64;           // expressions and blocks, at compile time
  std::uint32_t max_function_nesting = 32;  // the same inside a function body
  std::uint32_t max_call_depth = 64;        // nested calls of script functions
  std::uint64_t max_operations = 100'000;   // per evaluation
  std::size_t max_text_bytes = 1 << 20;     // one text
  std::size_t max_array_length = 100'000;   // one array
  std::size_t max_map_entries = 10'000;     // one map
  std::uint32_t max_value_depth = 64;       // arrays and maps inside each other
  std::size_t max_built_bytes = 64 << 20;   // all texts, arrays and maps one evaluation builds
  std::size_t max_native_stack = kDefaultNativeStack;  // the parser or evaluator may use (less
                                                       // when the thread's stack is smaller)
};

// A compile failure: what is wrong, and where (line and position in code points, from 1).
struct CompileError {
  std::string description;
  std::uint32_t line = 1;
  std::uint32_t position = 1;
  // "<description> (line L, position P)"
  [[nodiscard]] std::string text() const;
};

enum class EvalErrorKind : std::uint8_t {
  Error,   // an evaluation error; catchable
  Thrown,  // raised by `throw`; catchable, carries `thrown`
  Limit,   // out of operations, calls, memory or stack; never catchable
  Exit,    // `exit()` ended the script; the evaluator turns it into the result
};

struct EvalError {
  EvalErrorKind kind = EvalErrorKind::Error;
  std::string description;
  std::uint32_t line = 0;  // 0 when unknown
  std::uint32_t position = 0;
  Value thrown;  // the thrown value, or the exit value

  [[nodiscard]] static EvalError error(std::string description);
  [[nodiscard]] static EvalError limit(std::string description);
  // The description, followed by " (line L, position P)" when the place is known.
  [[nodiscard]] std::string text() const;
};

namespace detail {
class Budget;
class Evaluator;
struct Program;
}  // namespace detail

// What a native function gets besides its arguments: the limits of the running evaluation, in
// a form that checks them before anything is allocated.
class CallContext {
 public:
  [[nodiscard]] const Limits& limits() const;
  // Checks that a text of `bytes`, an array of `length` or a map of `entries` may exist. Call
  // these before allocating.
  [[nodiscard]] tl::expected<void, EvalError> check_text(std::size_t bytes);
  [[nodiscard]] tl::expected<void, EvalError> check_array(std::size_t length);
  [[nodiscard]] tl::expected<void, EvalError> check_map(std::size_t entries);
  // check_text, and charges a new text of that size to the evaluation's memory budget.
  [[nodiscard]] tl::expected<void, EvalError> reserve_text(std::size_t bytes);
  // Charges `bytes` newly built to the memory budget (and the time it takes to the operations).
  [[nodiscard]] tl::expected<void, EvalError> charge_memory(std::size_t bytes);
  // Charges work: `elements` values visited and `bytes` of text scanned.
  [[nodiscard]] tl::expected<void, EvalError> charge_work(std::size_t elements,
                                                          std::size_t bytes = 0);
  // Checks that `element` may be put inside an array or map (nesting depth).
  [[nodiscard]] tl::expected<void, EvalError> check_element(const Value& element);
  // Mutable access for a changing function, charging the copy when the storage is shared.
  [[nodiscard]] tl::expected<Array*, EvalError> array_mut(Value& v);
  [[nodiscard]] tl::expected<Map*, EvalError> map_mut(Value& v);
  // The text form and debug form, bounded by the text limit.
  [[nodiscard]] tl::expected<std::string, EvalError> text_form(const Value& v);
  [[nodiscard]] tl::expected<std::string, EvalError> debug_form(const Value& v);
  // Equality and ordering with the work charged.
  [[nodiscard]] tl::expected<bool, EvalError> equals(const Value& a, const Value& b);
  // Writes one line (a line end is added) to the engine's output, in one write.
  void write_line(std::string_view text);
  // Where the call stands in the script.
  [[nodiscard]] std::uint32_t line() const { return line_; }
  [[nodiscard]] std::uint32_t position() const { return position_; }

 private:
  friend class detail::Evaluator;
  CallContext(detail::Evaluator& ev, detail::Budget& budget, std::uint32_t line,
              std::uint32_t position)
      : ev_(ev), budget_(budget), line_(line), position_(position) {}
  detail::Evaluator& ev_;
  detail::Budget& budget_;
  std::uint32_t line_;
  std::uint32_t position_;
};

// A native function. `args` holds exactly the registered number of values, of the registered
// kinds; a function registered with `mutates_first` may change args[0], which is then stored
// back into the variable of a method call's receiver.
using NativeFn = tl::expected<Value, EvalError> (*)(CallContext& ctx, std::span<Value> args);

struct NativeFunction {
  std::string name;
  std::vector<Kind> params;
  NativeFn fn = nullptr;
  bool mutates_first = false;
};

// The names a script can read besides its own variables. Looked up on use, so a large scope
// costs nothing for names a script never reads.
class Globals {
 public:
  virtual ~Globals() = default;
  // Stores the value of `name` into `out` and answers true, or answers false when absent.
  [[nodiscard]] virtual bool find(std::string_view name, Value& out) const = 0;
};

using Variables = std::map<std::string, Value, std::less<>>;

// Globals over a map of values.
class VariablesGlobals final : public Globals {
 public:
  explicit VariablesGlobals(const Variables& vars) : vars_(vars) {}
  [[nodiscard]] bool find(std::string_view name, Value& out) const override;

 private:
  const Variables& vars_;
};

// A compiled script: immutable, cheap to copy, shareable between threads. It must be evaluated
// by the engine that compiled it, which must outlive it.
class Script {
 public:
  Script() = default;  // the empty script (yields unit)
  [[nodiscard]] bool valid() const { return program_ != nullptr; }

 private:
  friend class Engine;
  explicit Script(std::shared_ptr<const detail::Program> p) : program_(std::move(p)) {}
  std::shared_ptr<const detail::Program> program_;
};

// Receives each line `print` and `debug` write, line end included.
using OutputSink = std::function<void(std::string_view line)>;

// Engines built without a sink of their own write to standard output, one write per line. While
// one of these lives, their lines go to `sink` instead: a program that buffers its own standard
// output keeps the script's lines in order with its own. Not meant for use while scripts run on
// other threads.
class ScopedStandardOutput {
 public:
  explicit ScopedStandardOutput(OutputSink sink);
  ~ScopedStandardOutput();
  ScopedStandardOutput(const ScopedStandardOutput&) = delete;
  ScopedStandardOutput& operator=(const ScopedStandardOutput&) = delete;

 private:
  OutputSink sink_;
  const OutputSink* previous_;
};

class Engine {
 public:
  // The standard set-up: the standard library, the given limits, and output to standard output
  // (see ScopedStandardOutput).
  explicit Engine(Limits limits = {}, OutputSink output = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Host functions are searched before the standard library. Register them all before the
  // engine is shared; scripts compiled earlier do not see later registrations.
  void register_function(NativeFunction fn);

  [[nodiscard]] tl::expected<Script, CompileError> compile(std::string_view source) const;
  [[nodiscard]] tl::expected<Value, EvalError> evaluate(const Script& script,
                                                        const Globals& globals) const;
  [[nodiscard]] tl::expected<Value, EvalError> evaluate(const Script& script,
                                                        const Variables& vars = {}) const;

  [[nodiscard]] const Limits& limits() const { return limits_; }

  // For the evaluator: the candidates for a call, host functions first.
  struct Tables;

 private:
  friend class detail::Evaluator;
  Limits limits_;
  OutputSink output_;
  std::unique_ptr<Tables> tables_;
};

}  // namespace ot::script
