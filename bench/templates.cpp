// SPDX-License-Identifier: GPL-3.0-or-later
// Naming templates: compile once, render many, over the bindings of 10,000 files, as the
// command-line mode and the page's preview do.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/bindings.h"
#include "core/format/engine.h"
#include "core/format/expression.h"
#include "core/string_bindings.h"

namespace {

using ot::core::Bindings;
using ot::core::format::ExpressionFormat;

// The bindings the page and the command line set for an episode file.
const std::vector<Bindings>& files() {
  // Built once on first use and shared by the benchmarks. Season and episode repeat together every
  // 24 files, while the title holds i and is different for each: file 13 is "The Show Number 13",
  // S02E14, "Episode Title 13".
  static const std::vector<Bindings> all = [] {
    std::vector<Bindings> out;
    out.reserve(10'000);
    for (int i = 0; i < 10'000; ++i) {
      const int season = 1 + i % 12;
      const int episode = 1 + i % 24;
      const std::string show = fmt::format("The Show Number {}", i % 97);
      const std::string se = fmt::format("S{:02}E{:02}", season, episode);
      // Several values are stored under a short and a long key, such as n and "show name", and
      // both have to stay equal for templates to render alike with either.
      out.push_back(Bindings{{"name", fmt::format("{}.{}.720p.WEB-DL.x264-GRP", show, se)},
                             {"ext", "mkv"},
                             {"n", show},
                             {"s00e00", se},
                             {"season", std::to_string(season)},
                             {"episode", std::to_string(episode)},
                             {"show name", show},
                             {"season number", std::to_string(season)},
                             {"episode number", std::to_string(episode)},
                             {"movie name", ""},
                             {"y", "2011"},
                             {"year", "2011"},
                             {"t", fmt::format("Episode Title {}", i)},
                             {"episode name", fmt::format("Episode Title {}", i)},
                             {"airdate", "2011-04-17"},
                             {"vf", "720p"},
                             {"resolution", "720p"},
                             {"source", "WEB-DL"},
                             {"vc", "H.264"},
                             {"video codec", "H.264"},
                             {"ac", "AAC"},
                             {"audio codec", "AAC"},
                             {"group", "GRP"},
                             {"release group", "GRP"}});
    }
    return out;
  }();
  return all;
}

// The same files converted once, in the same order, so that one index in render_all means the same
// file in both lists.
const std::vector<ot::core::format::ValueBindings>& value_files() {
  static const auto all = [] {
    std::vector<ot::core::format::ValueBindings> out;
    for (const auto& b : files()) out.push_back(ot::core::string_bindings(b));
    return out;
  }();
  return all;
}

// The first template's five braces hold plain binding names; both braces of the second call a
// method on a binding.
constexpr const char* kBindingsOnly = "{n} - {s00e00} - {t} [{video codec}] ({y})";
constexpr const char* kTwoScripts = "{n.space_with(\".\")}.{s00e00.to_lower()}";

// Compiles the template once and times only the rendering; values selects which format overload is
// used. The shared engine and both lists are touched before the loop, so their setup on first use
// is not measured.
void render_all(benchmark::State& state, const char* tmpl, bool values) {
  auto f = ExpressionFormat::compile(tmpl);
  if (!f) {
    state.SkipWithError(f.error().text().c_str());
    return;
  }
  (void)ot::core::format::engine::shared();
  const auto& text_bindings = files();
  const auto& value_bindings = value_files();
  std::size_t i = 0;
  for (auto _ : state) {
    auto out = values ? f->format(value_bindings[i]) : f->format(text_bindings[i]);
    benchmark::DoNotOptimize(out);
    // Goes through the files in turn and starts again at 0 after the last, index 9,999, as the
    // library may ask for more iterations than there are files.
    if (++i == text_bindings.size()) i = 0;
  }
  std::size_t named = 0;
  // Adds 1 for each segment that is not literal text, the comparison being a bool.
  for (const auto& s : f->segments()) named += s.kind != ot::core::format::Segment::Kind::Literal;
  // kIsRate divides the total by the measured time: 1,000,000 renders of a template with 4
  // segments in 2 s give 2,000,000 segments/s.
  state.counters["segments/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * f->segments().size()), benchmark::Counter::kIsRate);
  // Binding and script segments only, without the literal text between them.
  state.counters["braced/s"] = benchmark::Counter(static_cast<double>(state.iterations() * named),
                                                  benchmark::Counter::kIsRate);
  state.counters["renders/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BindingsOnly_TextBindings(benchmark::State& state) {
  render_all(state, kBindingsOnly, false);
}
void BM_BindingsOnly_ValueBindings(benchmark::State& state) {
  render_all(state, kBindingsOnly, true);
}
void BM_TwoScripts_TextBindings(benchmark::State& state) {
  render_all(state, kTwoScripts, false);
}
void BM_TwoScripts_ValueBindings(benchmark::State& state) {
  render_all(state, kTwoScripts, true);
}

// What the command line pays per file: convert the text bindings, then render.
void BM_TwoScripts_ConvertAndRender(benchmark::State& state) {
  auto f = ExpressionFormat::compile(kTwoScripts);
  // Takes the text bindings, not value_files(), because the conversion belongs to the measured
  // work; the gap to BM_TwoScripts_ValueBindings is about its cost.
  const auto& all = files();
  std::size_t i = 0;
  for (auto _ : state) {
    auto out = f->format(ot::core::string_bindings(all[i]));
    benchmark::DoNotOptimize(out);
    if (++i == all.size()) i = 0;
  }
  state.counters["renders/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Times compilation, including the destruction of each result at the end of its iteration. The
// shared engine is requested first so that its setup stays outside the loop.
void compile_one(benchmark::State& state, const char* tmpl) {
  (void)ot::core::format::engine::shared();
  for (auto _ : state) {
    auto f = ExpressionFormat::compile(tmpl);
    benchmark::DoNotOptimize(f);
  }
}

void BM_Compile_Bindings(benchmark::State& state) {
  compile_one(state, kBindingsOnly);
}
void BM_Compile_TwoScripts(benchmark::State& state) {
  compile_one(state, kTwoScripts);
}
void BM_Compile_Conditional(benchmark::State& state) {
  // Mixes a method call, a plain binding and an if/else. It is only compiled here, so neither
  // branch runs and no bindings are needed.
  compile_one(state,
              "{n.sort_name()} - {s00e00} - {if t == \"\" { \"Episode \" + pad(episode, 2) } else "
              "{ t.colon() }}");
}

// The page's path: compile anew for every file, then render once.
void BM_CompileAndRender_EachFile(benchmark::State& state) {
  // Compiling inside the loop makes one iteration the full cost of one file. Set against
  // BM_TwoScripts_TextBindings, which renders the same template from the same bindings, it shows
  // what compiling once saves.
  const auto& all = files();
  std::size_t i = 0;
  for (auto _ : state) {
    auto f = ExpressionFormat::compile(kTwoScripts);
    auto out = f->format(all[i]);
    benchmark::DoNotOptimize(out);
    if (++i == all.size()) i = 0;
  }
}

}  // namespace

// Benchmarks run in the order they are registered, unless a flag asks for interleaving.
BENCHMARK(BM_BindingsOnly_TextBindings);
BENCHMARK(BM_BindingsOnly_ValueBindings);
BENCHMARK(BM_TwoScripts_TextBindings);
BENCHMARK(BM_TwoScripts_ValueBindings);
BENCHMARK(BM_TwoScripts_ConvertAndRender);
BENCHMARK(BM_Compile_Bindings);
BENCHMARK(BM_Compile_TwoScripts);
BENCHMARK(BM_Compile_Conditional);
BENCHMARK(BM_CompileAndRender_EachFile);

// Supplies a main() that parses the library's flags and runs the benchmarks registered above.
BENCHMARK_MAIN();
