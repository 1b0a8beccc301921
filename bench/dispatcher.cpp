// SPDX-License-Identifier: GPL-3.0-or-later
// Synchronous commands through the dispatcher, from the invocation to the serialized answer, on
// a warm cache: these run on the window's main thread, so they must stay far below a frame.
// Beside them the render that a preview asks for per file, as its task runs it (off the main
// thread: one edit of the scheme asks for one per file).
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "app/settings.h"
#include "commands/dispatcher.h"
#include "commands/host.h"
#include "commands/render.h"
#include "commands/runtime.h"
#include "core/config_dir.h"
#include "core/json.h"
#include "shell/host.h"

namespace {

namespace fs = std::filesystem;
using namespace ot;

class NoDialogs final : public shell::Dialogs {
 public:
  std::optional<std::vector<fs::path>> open_files() override { return std::nullopt; }
  std::optional<fs::path> choose_folder() override { return std::nullopt; }
  std::optional<fs::path> save_file(const std::string&) override { return std::nullopt; }
};

// The configuration directory of the real handle: resolved and created on every call.
class BenchHandle final : public commands::Host {
 public:
  explicit BenchHandle(fs::path dir) : dir_(std::move(dir)) {}
  [[nodiscard]] tl::expected<fs::path, std::string> config_dir() const override {
    if (auto made = core::create_dir_all(dir_); !made) return tl::make_unexpected(made.error());
    return dir_;
  }
  shell::Dialogs& dialogs() const override { return dialogs_; }

 private:
  fs::path dir_;
  mutable NoDialogs dialogs_;
};

class CountingReply final : public shell::Reply {
 public:
  void ok(std::string json) override { bytes += json.size(); }
  void err(std::string text) override {
    bytes += text.size();
    ++errors;
  }
  std::size_t bytes = 0;
  std::size_t errors = 0;
};

struct Fixture {
  Fixture() {
    std::string templ = (fs::temp_directory_path() / "ot-bench-XXXXXX").string();
    root = ::mkdtemp(templ.data());
    handle = std::make_unique<BenchHandle>(root / "did.ezeruzureraza.roz");
    // A realistic file: every member set, the theme among them.
    app::settings::StoredSettings s;
    s.tmdb_token = std::string(200, 't');
    s.omdb_api_key = "0123abcd";
    s.last_naming_scheme = "{n} - {s00e00} - {t}";
    s.last_movie_naming_scheme = "{n} ({y})";
    s.theme = "ocean";
    if (!app::settings::save(*handle, s)) std::abort();
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
  std::unique_ptr<BenchHandle> handle;
  commands::TaskRuntime runtime;
};

void run_command(benchmark::State& state, const char* name, const char* args_text) {
  Fixture f;
  const auto args = core::Json::parse(args_text);
  auto reply = std::make_shared<CountingReply>();
  for (auto _ : state) {
    shell::Invocation invocation{name, args, reply};
    benchmark::DoNotOptimize(commands::command_dispatcher(invocation, *f.handle, f.runtime));
  }
  benchmark::DoNotOptimize(reply->bytes);
  if (reply->errors != 0) state.SkipWithError("the command answered an error");
}

void BM_GetTheme(benchmark::State& state) {
  run_command(state, "get_theme", "{}");
}
BENCHMARK(BM_GetTheme);

void BM_ListPresets(benchmark::State& state) {
  run_command(state, "list_presets", "{}");
}
BENCHMARK(BM_ListPresets);

// One render as its task runs it: the handler on the decoded arguments.
void run_render(benchmark::State& state, const std::string& expression,
                const std::map<std::string, std::string>& bindings) {
  for (auto _ : state) {
    auto answer = commands::render_expression(expression, bindings);
    if (!answer) {
      state.SkipWithError("the render answered an error");
      return;
    }
    benchmark::DoNotOptimize(answer);
  }
}

// What the page sends for one row of its preview: a typical TV scheme and a full set of bindings.
void BM_RenderExpression(benchmark::State& state) {
  run_render(state, R"({n} - {s00e00} - {t}{if vf == "" { "" } else { " [" + vf + "]" }})",
             {{"name", "Show.Name.S01E02.1080p.WEB-DL.x264-GRP"},
              {"ext", "mkv"},
              {"n", "Show Name"},
              {"s00e00", "S01E02"},
              {"season", "1"},
              {"episode", "2"},
              {"show name", "Show Name"},
              {"season number", "01"},
              {"episode number", "02"},
              {"t", "The Episode Title"},
              {"episode name", "The Episode Title"},
              {"airdate", "2020-01-02"},
              {"vf", "1080p"},
              {"resolution", "1080p"},
              {"source", "WEB-DL"},
              {"vc", "H.264"},
              {"video codec", "H.264"},
              {"group", "GRP"},
              {"release group", "GRP"}});
}
BENCHMARK(BM_RenderExpression);

void BM_RenderPlainBindings(benchmark::State& state) {
  run_render(state, "{n} - {s00e00} - {t}",
             {{"n", "Show Name"}, {"s00e00", "S01E02"}, {"t", "Title"}});
}
BENCHMARK(BM_RenderPlainBindings);

}  // namespace

BENCHMARK_MAIN();
