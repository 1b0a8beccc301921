// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/engine.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/try.h"
#include "script/eval.h"
#include "script/parser.h"
#include "script/stdlib.h"
#include "script/tables.h"

namespace ot::script {
namespace {

// One write per line, so lines from several threads never interleave mid-line.
void write_stdout(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    // An interrupted write sent nothing, so it is simply repeated with the same bytes.
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed or full output must not end the script
    }
    // A write may take only part of the line: with 10 bytes and n = 4, the next turn sends the
    // last 6.
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Borrows the sink_ of a live ScopedStandardOutput; null means plain standard output.
std::atomic<const OutputSink*> standard_output_route{nullptr};

void write_standard_output(std::string_view line) {
  if (const OutputSink* route = standard_output_route.load(std::memory_order_acquire)) {
    (*route)(line);
  } else {
    write_stdout(line);
  }
}

}  // namespace

// sink_ is declared before previous_, so it is fully built before the exchange publishes its
// address.
ScopedStandardOutput::ScopedStandardOutput(OutputSink sink)
    : sink_(std::move(sink)), previous_(standard_output_route.exchange(&sink_)) {}

ScopedStandardOutput::~ScopedStandardOutput() {
  // Puts back the route found at construction, so nested scopes must end in reverse order or the
  // route could point at a destroyed sink.
  standard_output_route.store(previous_);
}

Engine::Engine(Limits limits, OutputSink output)
    : limits_(limits),
      output_(output ? std::move(output) : OutputSink(&write_standard_output)),
      tables_(std::make_unique<Tables>()) {
  detail::register_standard_library(tables_->owned, tables_->standard);
}

Engine::~Engine() = default;

void Engine::register_function(NativeFunction fn) {
  auto owned = std::make_unique<NativeFunction>(std::move(fn));
  // The raw pointer stays good after the next line, since moving a unique_ptr does not move the
  // function; owned must still be full here.
  tables_->host[owned->name].push_back(owned.get());
  tables_->owned.push_back(std::move(owned));
}

tl::expected<Script, CompileError> Engine::compile(std::string_view source) const {
  return Script(OT_TRY(detail::parse(source, *this, *tables_)));
}

tl::expected<Value, EvalError> Engine::evaluate(const Script& script,
                                                const Globals& globals) const {
  if (!script.program_) return Value();
  if (script.program_->engine != this)
    return tl::make_unexpected(EvalError::error("the script was compiled by another engine"));
  return detail::evaluate(*this, *script.program_, globals, output_);
}

tl::expected<Value, EvalError> Engine::evaluate(const Script& script, const Variables& vars) const {
  // The temporary lives until the call returns, which covers the evaluator's reference to it.
  return evaluate(script, VariablesGlobals(vars));
}

}  // namespace ot::script
