// SPDX-License-Identifier: GPL-3.0-or-later
// The TV batch of a large library against a loopback imitation of TVmaze, beside the requests
// it cannot avoid. 2,000 files spread over 5 shows with 10 seasons each (40 episodes per file's
// season, every show answering 400 episodes in one list) need each show's search and episode
// list: the batch should cost those 10 requests and almost nothing more, however many files and
// seasons share them.
//
// Then a library under TVmaze's rate limit (20 requests in any 10 s, 429 with Retry-After
// beyond), paced by the client as TVmaze asks: 400 files of 200 shows (400 requests: each show's
// search and episode list), against the same library on an unlimited double. The goals: every
// title the unlimited run gets, in at most 1.2x the least time the limit allows for the requests
// it needs (19 further windows after the first 20); and a run that needs fewer than 20 requests
// (16 files of 8 shows) not slowed at all beside the same run unpaced. The limit's clock runs 20
// times faster by default (one of its seconds is 50 ms) so that the run takes seconds, not
// minutes; --second_ms=1000 runs it at the real limit (about 190 s).
//
//   build/release/bench/bench_metadata_batch [--second_ms=N]
//
// The lines after the table give the batch's time as a multiple of its 10 requests alone, from
// the fastest of interleaved repetitions, then the paced runs' figures.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/metadata.h"
#include "commands/metadata_batch.h"
#include "core/json.h"
#include "core/web/pacer.h"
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

const char* const kShowNames[kShows] = {"The Office", "Parks and Recreation", "Brooklyn Nine-Nine",
                                        "Community", "Arrested Development"};

HttpDouble& tvmaze_double() {
  static HttpDouble* d = [] {
    auto* server = new HttpDouble();
    server->on("GET", "/search/shows", [](const httplib::Request& req) {
      const std::string q = req.get_param_value("q");
      Json hits = Json::array();
      for (int s = 0; s < kShows; ++s) {
        if (q == kShowNames[s])
          hits.push_back({{"score", 0.9}, {"show", {{"id", 100 + s}, {"name", kShowNames[s]}}}});
      }
      return HttpDouble::Reply::json(200, ot::core::json::to_compact(hits));
    });
    for (int s = 0; s < kShows; ++s) {
      Json episodes = Json::array();
      for (int season = 1; season <= kSeasons; ++season) {
        for (int e = 1; e <= kEpisodes; ++e) {
          episodes.push_back({{"id", s * 100000 + season * 100 + e},
                              {"name", "Episode " + std::to_string(e)},
                              {"season", season},
                              {"number", e},
                              {"type", "regular"},
                              {"airdate", "2010-01-01"},
                              {"runtime", 22},
                              {"summary", "<p>Something happens.</p>"}});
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

// Unpaced: this part measures the batch's own work.
metadata::AnyTvClient client() {
  return metadata::AnyTvClient(
      ot::core::web::tvmaze::TvmazeClient(tvmaze_double().url(), {}, nullptr));
}

void BM_Batch(benchmark::State& state) {
  const auto queries = library();
  for (auto _ : state) {
    auto results = metadata::run_fetch(client(), queries);
    if (results.size() != queries.size() ||
        !std::holds_alternative<metadata::EpisodeFound>(results.back().outcome)) {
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
    const ot::core::web::tvmaze::TvmazeClient c(tvmaze_double().url(), {}, nullptr);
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

// A library of `shows` shows with two files each (episodes 1 and 2 of season 1), served by
// `d`, each handler behind `guard` (the rate limit, or nothing).
std::vector<metadata::FetchQuery> serve_library(
    HttpDouble& d, int shows,
    const std::function<HttpDouble::Handler(HttpDouble::Handler)>& guard) {
  const auto name = [](int s) { return "Library Show " + std::to_string(s); };
  d.on("GET", "/search/shows", guard([name, shows](const httplib::Request& req) {
         Json hits = Json::array();
         const std::string q = req.get_param_value("q");
         for (int s = 0; s < shows; ++s) {
           if (q == name(s))
             hits.push_back({{"score", 0.9}, {"show", {{"id", s + 1}, {"name", name(s)}}}});
         }
         return HttpDouble::Reply::json(200, ot::core::json::to_compact(hits));
       }));
  std::vector<metadata::FetchQuery> files;
  for (int s = 0; s < shows; ++s) {
    Json episodes = Json::array();
    for (int e = 1; e <= 2; ++e)
      episodes.push_back({{"season", 1},
                          {"number", e},
                          {"name", name(s) + " part " + std::to_string(e)},
                          {"airdate", "2010-01-0" + std::to_string(e)}});
    d.on("GET", "/shows/" + std::to_string(s + 1) + "/episodes",
         guard([body = ot::core::json::to_compact(episodes)](const httplib::Request&) {
           return HttpDouble::Reply::json(200, body);
         }));
    for (int e = 1; e <= 2; ++e)
      files.push_back({std::to_string(s) + "-" + std::to_string(e), name(s), 1, e});
  }
  return files;
}

struct PacedRun {
  std::vector<metadata::FetchResult> results;
  double seconds = 0;
  std::size_t requests = 0;
  std::size_t refused = 0;
};

// One batch over a library of `shows` shows; `limited` puts TVmaze's limit (its clock's second
// lasting `second`) in front of the double, `paced` gives the client a pacer at that limit.
PacedRun library_run(int shows, bool limited, bool paced, std::chrono::milliseconds second) {
  using Clock = std::chrono::steady_clock;
  const auto window = std::chrono::duration_cast<std::chrono::milliseconds>(
      ot::core::web::kTvmazeLimit.window / std::chrono::milliseconds(1000) * second);
  HttpDouble d;
  ot::test::RateLimit limit(ot::core::web::kTvmazeLimit.requests, window, second, true);
  const auto files = serve_library(d, shows, [&](HttpDouble::Handler inner) {
    return limited ? limit.guard(std::move(inner)) : inner;
  });
  ot::core::web::HttpSettings http;
  http.retry_second = second;
  auto pacer = paced ? std::make_shared<ot::core::web::RequestPacer>(
                           ot::core::web::PaceLimit{ot::core::web::kTvmazeLimit.requests, window})
                     : nullptr;
  PacedRun run;
  const auto started = Clock::now();
  run.results = metadata::run_fetch(
      metadata::AnyTvClient(ot::core::web::tvmaze::TvmazeClient(d.url(), http, std::move(pacer))),
      files);
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  run.requests = d.request_count();
  run.refused = limit.refused();
  return run;
}

std::size_t found_count(const PacedRun& run) {
  std::size_t n = 0;
  for (const auto& r : run.results)
    n += std::holds_alternative<metadata::EpisodeFound>(r.outcome) ? 1 : 0;
  return n;
}

void paced_runs(std::chrono::milliseconds second) {
  const auto window_s = std::chrono::duration<double>(ot::core::web::kTvmazeLimit.window).count() *
                        std::chrono::duration<double>(second).count();
  const std::size_t per_window = ot::core::web::kTvmazeLimit.requests;

  const PacedRun unlimited = library_run(200, false, false, second);
  const PacedRun paced = library_run(200, true, true, second);
  // The first 20 requests may go at once; each further 20 need another window.
  const double least = static_cast<double>((unlimited.requests - 1) / per_window) * window_s;
  std::fprintf(
      stdout,
      "paced library (limit: %zu requests in any %.2f s, one second of the limit = %lld ms)\n",
      per_window, window_s, static_cast<long long>(second.count()));
  std::fprintf(stdout, "  unlimited double, unpaced: %zu files, %zu found, %zu requests, %.2f s\n",
               unlimited.results.size(), found_count(unlimited), unlimited.requests,
               unlimited.seconds);
  std::fprintf(stdout,
               "  rate-limited double, paced: %zu found, %s as unlimited, %zu requests (%zu "
               "refused), %.2f s\n",
               found_count(paced),
               paced.results == unlimited.results ? "the same results" : "NOT the same results",
               paced.requests, paced.refused, paced.seconds);
  std::fprintf(stdout,
               "  least time the limit allows for %zu requests: %.2f s; paced run / least: %.3fx "
               "(goal: at most 1.2x)\n",
               unlimited.requests, least, least > 0 ? paced.seconds / least : 0.0);

  // Fewer than 20 requests: interleaved, the fastest of each.
  double small_paced = 1e9, small_unpaced = 1e9;
  std::size_t small_requests = 0;
  bool small_same = true;
  for (int i = 0; i < 15; ++i) {
    const PacedRun a = library_run(8, true, true, second);
    const PacedRun b = library_run(8, false, false, second);
    small_paced = std::min(small_paced, a.seconds);
    small_unpaced = std::min(small_unpaced, b.seconds);
    small_requests = a.requests;
    small_same = small_same && a.results == b.results && a.refused == 0;
  }
  std::fprintf(stdout, "  small library (%zu requests): paced %.2f ms, unpaced %.2f ms: %.2fx%s\n",
               small_requests, small_paced * 1e3, small_unpaced * 1e3, small_paced / small_unpaced,
               small_same ? "" : " (results differ!)");
}

}  // namespace

int main(int argc, char** argv) {
  std::chrono::milliseconds second{50};
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--second_ms=")) {
      second = std::chrono::milliseconds(std::stoll(std::string(arg.substr(12))));
    } else {
      args.push_back(argv[i]);
    }
  }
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
    std::fprintf(stdout,
                 "fastest repetitions: batch of %d files %.1f ms, its %d requests alone %.1f ms\n",
                 kFiles, batch->second * 1e3, 2 * kShows, alone->second * 1e3);
    std::fprintf(stdout, "batch / requests alone: %.2fx\n", batch->second / alone->second);
  }
  paced_runs(second);
  benchmark::Shutdown();
  return 0;
}
