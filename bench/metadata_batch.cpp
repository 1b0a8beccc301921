// The TV batch of a large library against a loopback imitation of TVmaze, beside the season
// fetches it cannot avoid. 2,000 files spread over 5 shows with 10 seasons each (40 episodes per
// file's season, every show answering 400 episodes) make 50 distinct (series, season) keys: the
// batch should cost those 50 fetches and almost nothing more, however many files share them.
//
//   build/release/bench/bench_metadata_batch
//
// The last line gives the batch's time as a multiple of the 50 fetches alone, from the fastest
// of interleaved repetitions.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/metadata.h"
#include "commands/metadata_batch.h"
#include "core/json.h"
#include "tests/support/http_double.h"

namespace {

using ot::core::Json;
using ot::test::HttpDouble;
namespace metadata = ot::commands::metadata_batch;

constexpr int kShows = 5;
constexpr int kSeasons = 10;
constexpr int kEpisodes = 40;
constexpr int kFiles = 2000;

const char* const kShowNames[kShows] = {"The Office", "Parks and Recreation", "Brooklyn Nine-Nine", "Community",
                                        "Arrested Development"};

HttpDouble& tvmaze_double() {
  static HttpDouble* d = [] {
    auto* server = new HttpDouble();
    server->on("GET", "/search/shows", [](const httplib::Request& req) {
      const std::string q = req.get_param_value("q");
      Json hits = Json::array();
      for (int s = 0; s < kShows; ++s) {
        if (q == kShowNames[s]) hits.push_back({{"score", 0.9}, {"show", {{"id", 100 + s}, {"name", kShowNames[s]}}}});
      }
      return HttpDouble::Reply::json(200, ot::core::json::to_compact(hits));
    });
    for (int s = 0; s < kShows; ++s) {
      Json episodes = Json::array();
      for (int season = 1; season <= kSeasons; ++season) {
        for (int e = 1; e <= kEpisodes; ++e) {
          episodes.push_back({{"id", s * 100000 + season * 100 + e}, {"name", "Episode " + std::to_string(e)},
                              {"season", season}, {"number", e}, {"type", "regular"}, {"airdate", "2010-01-01"},
                              {"runtime", 22}, {"summary", "<p>Something happens.</p>"}});
        }
      }
      server->on("GET", "/shows/" + std::to_string(100 + s) + "/episodes",
                 HttpDouble::Reply::json(200, ot::core::json::to_compact(episodes)));
    }
    return server;
  }();
  return *d;
}

std::vector<metadata::FetchQuery> library() {
  std::vector<metadata::FetchQuery> queries;
  for (int i = 0; i < kFiles; ++i) {
    const int show = i % kShows;
    const int season = 1 + (i / kShows) % kSeasons;
    const int episode = 1 + (i / (kShows * kSeasons)) % kEpisodes;
    queries.push_back({"file-" + std::to_string(i), kShowNames[show], season, episode});
  }
  return queries;
}

metadata::AnyTvClient client() { return metadata::AnyTvClient(ot::core::web::tvmaze::TvmazeClient(tvmaze_double().url())); }

void BM_Batch(benchmark::State& state) {
  const auto queries = library();
  for (auto _ : state) {
    auto results = metadata::run_fetch(client(), queries);
    if (results.size() != queries.size() || !std::holds_alternative<metadata::EpisodeFound>(results.back().outcome)) {
      state.SkipWithError("the batch failed");
      break;
    }
    benchmark::DoNotOptimize(results);
  }
  state.counters["files"] = kFiles;
}
BENCHMARK(BM_Batch)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(8);

void BM_FetchesAlone(benchmark::State& state) {
  for (auto _ : state) {
    const auto c = client();
    for (int show = 0; show < kShows; ++show) {
      for (int season = 1; season <= kSeasons; ++season) {
        auto fetched = c.fetch_season(kShowNames[show], season);
        if (!fetched || fetched->episodes.size() != kEpisodes) {
          state.SkipWithError("a season fetch failed");
          return;
        }
        benchmark::DoNotOptimize(fetched);
      }
    }
  }
}
BENCHMARK(BM_FetchesAlone)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(8);

class FastestReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred) {
        const double t = run.real_accumulated_time / static_cast<double>(run.iterations);
        auto [it, fresh] = fastest.try_emplace(run.run_name.function_name, t);
        if (!fresh && t < it->second) it->second = t;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> fastest;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto batch = reporter.fastest.find("BM_Batch");
  const auto alone = reporter.fastest.find("BM_FetchesAlone");
  if (batch != reporter.fastest.end() && alone != reporter.fastest.end() && alone->second > 0) {
    std::fprintf(stdout, "fastest repetitions: batch of %d files %.1f ms, its %d season fetches alone %.1f ms\n", kFiles,
                 batch->second * 1e3, kShows * kSeasons, alone->second * 1e3);
    std::fprintf(stdout, "batch / fetches alone: %.2fx\n", batch->second / alone->second);
  }
  benchmark::Shutdown();
  return 0;
}
