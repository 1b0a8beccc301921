// SPDX-License-Identifier: GPL-3.0-or-later
// The slowest renders a naming scheme can ask for within the script language's limits: each
// scheme below spends the limits on one kind of work (big texts, many matches, many pieces,
// case mapping, sorting, ...). The goal is that none takes more than about 10 ms, whether it
// renders or stops at a limit; a plain scheme renders in microseconds. The label tells how
// each render ended (with the engine from before the limits counted the work of text
// functions, most schemes below stop at no limit or far later).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/bindings.h"
#include "core/format/engine.h"
#include "core/format/expression.h"

namespace {

using ot::core::Bindings;
using ot::core::format::ExpressionFormat;

struct Scheme {
  const char* name;
  const char* text;
};

// Each loops until the limits stop it, or does a fixed amount of work that the limits allowed
// before they counted the work of text functions.
const std::vector<Scheme>& schemes() {
  static const std::vector<Scheme> all = {
      {"replace_10x_megabyte",
       R"({let s = "x".repeat(1000000); let t = ""; for i in 0..10 { t = s.replace("x","y"); } n})"},
      {"replace_loop", R"({let s = "x".repeat(1000000); loop { s = s.replace("x", "y") } })"},
      {"replace_few_matches", R"({let s = "x".repeat(1000000); loop { s.replace("q", "y") } })"},
      {"repeat_loop", R"({loop { "x".repeat(1000000) } })"},
      {"repeat_long_unit", R"({let u = "abcdefgh".repeat(8); loop { u.repeat(16000) } })"},
      {"times_loop", R"({loop { "x" * 1000000 } })"},
      {"concat_loop", R"({let s = "x".repeat(1000000); loop { s + "y" } })"},
      {"interpolate_loop", R"({let s = "x".repeat(500000); loop { `${s}${s}` } })"},
      {"append_loop", R"({let s = ""; loop { s += "x" } })"},
      {"split_loop", R"({let s = "x,".repeat(500000); loop { s.split(",") } })"},
      {"split_chars_loop", R"({let s = "x".repeat(100000); loop { s.split("") } })"},
      {"split_blanks_loop", R"({let s = "x ".repeat(50000); loop { s.split() } })"},
      {"chars_loop", R"({let s = "x".repeat(100000); loop { s.chars() } })"},
      {"join_loop", R"({let a = "x,".repeat(99999).split(","); loop { a.join("") } })"},
      {"join_long_loop",
       R"({let a = ("x".repeat(99) + ",").repeat(10000).split(","); loop { a.join(",") } })"},
      {"to_upper_loop", R"({let s = "\u{e9}".repeat(25000); loop { s.to_upper() } })"},
      {"to_lower_loop", R"({let s = "X".repeat(50000); loop { s.to_lower() } })"},
      {"reverse_loop", R"({let s = "\u{e9}".repeat(50000); loop { s.reverse() } })"},
      {"len_loop", R"({let s = "\u{e9}".repeat(50000); loop { s.len() } })"},
      {"index_loop", R"({let s = "x".repeat(100000); loop { s[99999] } })"},
      {"sub_string_loop", R"({let s = "x".repeat(100000); loop { s.sub_string(99990, 5) } })"},
      {"contains_worst_loop",
       R"({let s = "a".repeat(200000); let t = "a".repeat(15) + "b"; loop { s.contains(t) } })"},
      {"contains_long_needle_loop",
       R"({let s = "a".repeat(200000); let t = "a".repeat(1000) + "b"; loop { s.contains(t) } })"},
      {"index_of_loop", R"({let s = "a".repeat(100000); loop { s.index_of("b") } })"},
      {"in_loop", R"({let s = "a".repeat(200000); loop { "ab" in s } })"},
      {"trim_loop", R"({let s = " ".repeat(50000) + "x" + " ".repeat(50000); loop { s.trim() } })"},
      {"equal_loop", R"({let s = "x".repeat(1000000); let t = s + ""; loop { s == t } })"},
      {"compare_loop", R"({let s = "x".repeat(1000000); let t = s + ""; loop { s < t } })"},
      {"to_string_array_loop",
       R"({let a = "x,".repeat(99999).split(","); loop { a.to_string() } })"},
      {"debug_text_loop", R"({let s = "\n".repeat(500000); loop { s.to_debug() } })"},
      {"sort_texts_loop",
       R"({let a = []; for i in 0..20000 { a.push("x".repeat(40) + (20000 - i)) } loop { let b = a; b.sort() } })"},
      {"sort_ints_loop",
       R"({let a = []; for i in 0..30000 { a.push(30000 - i) } loop { let b = a; b.sort() } })"},
      {"array_equal_loop",
       R"({let a = "x,".repeat(99999).split(","); let b = a + []; loop { a == b } })"},
      {"array_contains_loop",
       R"({let a = "x,".repeat(99999).split(","); loop { a.contains("y") } })"},
      {"array_add_loop", R"({let a = "x,".repeat(49999).split(","); loop { a + a } })"},
      {"array_copy_on_write_loop",
       R"({let a = "x,".repeat(99999).split(","); loop { let b = a; b.push(1) } })"},
      {"insert_front_loop",
       R"({let a = "x,".repeat(99998).split(","); loop { a.insert(0, 1); a.shift() } })"},
      {"map_keys_loop",
       R"({let m = #{}; for i in 0..10000 { m["k" + i] = i } loop { m.keys() } })"},
      {"pad_loop", R"({loop { pad("x", 1000000) } })"},
      {"pad_with_loop", R"({loop { pad_with("x", 500000, "\u{e9}") } })"},
      {"space_with_loop", R"({let s = "a.".repeat(25000); loop { s.space_with("-") } })"},
      {"validate_file_name_loop",
       R"({let s = "a:".repeat(25000); loop { s.validate_file_name() } })"},
      {"acronym_loop", R"({let s = "a ".repeat(25000); loop { s.acronym() } })"},
      {"colon_with_loop", R"({let s = ":".repeat(100000); loop { s.colon_with("-----") } })"},
      {"upper_initial_loop", R"({let s = "x".repeat(100000); loop { s.upper_initial() } })"},
      {"sort_name_loop", R"({let s = "The " + "x".repeat(1000000); loop { s.sort_name() } })"},
      {"concat_function_loop", R"({let a = "x,".repeat(99999).split(","); loop { concat(a) } })"},
      {"all_of_loop", R"({let a = "x,".repeat(99999).split(","); loop { all_of(a) } })"},
      {"for_map_keys",
       R"({let m = #{}; for i in 0..1000 { m[`k${i}`] = i } loop { for k in m { } } })"},
      {"for_chars", R"({let s = "x".repeat(1000000); let n = 0; for c in s { n += 1 } n})"},
      {"plain_loop", R"({let i = 0; loop { i += 1 } })"},
      {"calls_loop", R"({fn f(x) { x + 1 } let i = 0; loop { i = f(i) } })"},
  };
  return all;
}

const Bindings& bindings() {
  static const Bindings b{{"n", "The Show"}, {"s00e00", "S01E02"}, {"t", "Episode Title"}};
  return b;
}

void render_scheme(benchmark::State& state, const char* text) {
  (void)ot::core::format::engine::shared();
  auto f = ExpressionFormat::compile(text);
  if (!f) {
    state.SkipWithError(f.error().text().c_str());
    return;
  }
  std::string how;
  for (auto _ : state) {
    auto out = f->format(bindings());
    how = out ? "renders" : out.error().text();
    benchmark::DoNotOptimize(out);
  }
  // How the render ended: the rendered name, or the error's text up to the quoted scheme.
  state.SetLabel(how.substr(0, how.find(": ")));
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& s : schemes()) {
    benchmark::RegisterBenchmark(s.name, render_scheme, s.text)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.2);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
