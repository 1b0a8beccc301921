// SPDX-License-Identifier: GPL-3.0-or-later
// The TV batch of a large library against a loopback imitation of TVmaze, beside the requests
// it cannot avoid. 2,000 files spread over 5 shows with 10 seasons each (40 episodes per file's
// season, every show answering 400 episodes in one list) need each show's search and episode
// list: the batch should cost those 10 requests and almost nothing more, however many files and
// seasons share them.
//
// Then the same kind of batch under TVmaze's rate limit (20 requests in any 10 s, 429 with
// Retry-After beyond): 60 files of 3 shows, run 10 times back to back as a user pressing Fetch
// Data again would. The limit's clock runs 20 times faster here (one of its seconds is 50 ms) so
// that the run takes seconds, not minutes; what is measured is how close the batches come to the
// least time the limit allows for the requests they need.
//
//   build/release/bench/bench_metadata_batch
//
// The lines after the table give the batch's time as a multiple of its 10 requests alone, from
// the fastest of interleaved repetitions, and the rate-limited run's time, its least time and
// the requests it sent.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/metadata.h"
#include "commands/metadata_batch.h"
#include "core/json.h"
#include "tests/support/http_double.h"
#include "tests/support/rate_limit.h"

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

// The requests the batch cannot avoid: each show's search and its whole episode list, decoded.
void BM_FetchesAlone(benchmark::State& state) {
  for (auto _ : state) {
    const ot::core::web::tvmaze::TvmazeClient c(tvmaze_double().url());
    for (int show = 0; show < kShows; ++show) {
      auto found = c.search_tv(kShowNames[show]);
      if (!found || found->empty()) {
        state.SkipWithError("a search failed");
        return;
      }
      auto episodes = c.all_episodes(found->front().id);
      if (!episodes || episodes->size() != kSeasons * kEpisodes) {
        state.SkipWithError("an episode list failed");
        return;
      }
      benchmark::DoNotOptimize(episodes);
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

// 60 files of 3 shows, 10 batches back to back, against a double that answers 20 requests in any
// 10 of its seconds. Prints the run's time beside the least the limit allows for its answered
// requests, and how many requests went out.
void rate_limited_run() {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kSecond{50};
  constexpr std::size_t kLimit = 20;
  constexpr auto kWindow = 10 * kSecond;
  constexpr int kBatches = 10;
  const char* const names[] = {"Show One", "Show Two", "Show Three"};
  HttpDouble d;
  ot::test::RateLimit limit(kLimit, kWindow, kSecond, true);
  d.on("GET", "/search/shows", limit.guard([&](const httplib::Request& req) {
         Json hits = Json::array();
         for (int s = 0; s < 3; ++s) {
           if (req.get_param_value("q") == names[s]) hits.push_back({{"score", 0.9}, {"show", {{"id", s + 1}, {"name", names[s]}}}});
         }
         return HttpDouble::Reply::json(200, ot::core::json::to_compact(hits));
       }));
  for (int s = 0; s < 3; ++s) {
    Json episodes = Json::array();
    for (int season = 1; season <= 4; ++season)
      for (int e = 1; e <= 5; ++e)
        episodes.push_back({{"season", season}, {"number", e}, {"name", "Episode " + std::to_string(e)}, {"airdate", nullptr}});
    d.on("GET", "/shows/" + std::to_string(s + 1) + "/episodes",
         limit.guard([body = ot::core::json::to_compact(episodes)](const httplib::Request&) {
           return HttpDouble::Reply::json(200, body);
         }));
  }
  std::vector<metadata::FetchQuery> files;
  for (int i = 0; i < 60; ++i) files.push_back({std::to_string(i), names[i % 3], 1 + (i / 3) % 4, 1 + (i / 12) % 5});
  ot::core::web::HttpSettings http;
  http.retry_second = kSecond;

  const auto started = Clock::now();
  std::size_t found = 0;
  std::size_t first_batch_requests = 0;
  for (int b = 0; b < kBatches; ++b) {
    for (const auto& r : metadata::run_fetch(metadata::AnyTvClient(ot::core::web::tvmaze::TvmazeClient(d.url(), http)), files))
      found += std::holds_alternative<metadata::EpisodeFound>(r.outcome) ? 1 : 0;
    if (b == 0) first_batch_requests = d.request_count();
  }
  const double took = std::chrono::duration<double>(Clock::now() - started).count();
  const std::size_t sent = d.request_count();
  const std::size_t answered = sent - limit.refused();
  // The first kLimit answers may come at once; each further kLimit need another window.
  const double least = static_cast<double>((answered - 1) / kLimit) * std::chrono::duration<double>(kWindow).count();
  std::fprintf(stdout, "rate-limited: one batch of %zu files sends %zu requests; %d batches: %zu of %zu files found\n",
               files.size(), first_batch_requests, kBatches, found, files.size() * kBatches);
  std::fprintf(stdout,
               "rate-limited: %zu requests sent (%zu answered, %zu refused) in %.2f s; the limit allows it in %.2f s at "
               "the least: %.2fx\n",
               sent, answered, limit.refused(), took, least, least > 0 ? took / least : 0.0);
}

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
    std::fprintf(stdout, "fastest repetitions: batch of %d files %.1f ms, its %d requests alone %.1f ms\n", kFiles,
                 batch->second * 1e3, 2 * kShows, alone->second * 1e3);
    std::fprintf(stdout, "batch / requests alone: %.2fx\n", batch->second / alone->second);
  }
  rate_limited_run();
  benchmark::Shutdown();
  return 0;
}
