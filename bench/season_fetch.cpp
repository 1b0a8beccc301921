// SPDX-License-Identifier: GPL-3.0-or-later
// Season fetches against a loopback imitation of TMDB, beside a bare libcurl loop that makes
// the same two requests on one kept-alive handle. The fetch does everything a real one does:
// the series search, the choice of candidate, the season request and the decoding of both
// replies (a first search page of 20 series, a season of 12 episodes with their crew and guest
// stars, as TMDB sends them). The bare loop only reads the bytes.
//
//   build/release/bench/bench_season_fetch
//
// Both run as interleaved repetitions (the machine's load changes while they run); the last line
// gives the fetch's time per iteration as a multiple of the bare loop's, from the fastest
// repetition of each, which is the least disturbed one.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/metadata.h"
#include "core/json.h"
#include "core/web/tmdb.h"
#include "tests/support/http_double.h"

namespace {

using ot::core::Json;
using ot::test::HttpDouble;

// Strings n words together from the 21-word table. The step of 13 shares no factor with 21, so up
// to 21 consecutive words are all different before the pattern repeats. The start, seed * 7 mod
// 21, is only ever 0, 7 or 14, so seeds that agree modulo 3 give the same text: words(2, 1) picks
// entries 7 and 20, "crew decides". The result depends on nothing but the arguments, so each run
// decodes the same bytes.
std::string words(int n, int seed) {
  static const char* const kWords[] = {
      "the",  "office",  "paper",     "branch", "manager", "sales",  "documentary",
      "crew", "follows", "everyday",  "lives",  "of",      "quirky", "employees",
      "in",   "a",       "mid-sized", "town",   "when",    "boss",   "decides"};
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ' ';
    out += kWords[(seed * 7 + i * 13) % 21];
  }
  return out;
}

// One crew member or guest star, with fields that vary by id: every fourth id has a null
// profile_path, so the decoder meets both null and string there. Person 100 has gender 1,
// popularity 1.5 and no picture. Crew and guests share the first nine fields and differ in the two
// added at the end.
Json person(int id, bool crew) {
  Json p = {
      {"adult", false},
      {"gender", id % 3},
      {"id", 10000 + id},
      {"known_for_department", crew ? "Writing" : "Acting"},
      {"name", "Person " + std::to_string(id)},
      {"original_name", "Person " + std::to_string(id)},
      {"popularity", 1.5 + id % 10},
      {"profile_path", id % 4 == 0 ? Json(nullptr) : Json("/p" + std::to_string(id) + ".jpg")},
      {"credit_id", "5256c8a219c2956ff604" + std::to_string(1000 + id)}};
  if (crew) {
    p["job"] = id % 2 == 0 ? "Director" : "Writer";
    p["department"] = id % 2 == 0 ? "Directing" : "Writing";
  } else {
    p["character"] = "Character " + std::to_string(id);
    p["order"] = 500 + id;
  }
  return p;
}

std::string search_reply() {
  Json results = Json::array();
  for (int i = 0; i < 20; ++i) {
    // Only the first result bears the searched name. The others draw on three names, since both
    // length and seed follow i % 3: "crew decides quirky" for 1, "in documentary boss of" for 2,
    // "the employees" for 3.
    const std::string name = i == 0 ? "The Office" : words(2 + i % 3, i);
    results.push_back({{"adult", false},
                       {"backdrop_path", "/b" + std::to_string(i) + ".jpg"},
                       {"genre_ids", Json::array({35, 18})},
                       {"id", 2316 + i},
                       {"origin_country", Json::array({"US"})},
                       {"original_language", "en"},
                       {"original_name", name},
                       {"overview", words(40, i)},
                       {"popularity", 100.25 - i},
                       {"poster_path", "/p" + std::to_string(i) + ".jpg"},
                       {"first_air_date", "2005-03-24"},
                       {"name", name},
                       {"vote_average", 8.5},
                       {"vote_count", 4000 - i}});
  }
  return ot::core::json::to_compact(
      {{"page", 1}, {"results", results}, {"total_pages", 3}, {"total_results", 57}});
}

// Builds 12 episodes of 16 people each, 192 in all, which makes up most of the reply.
// BM_SeasonFetch checks for exactly 12 episodes, so a change of the count here has to be made
// there too.
std::string season_reply() {
  Json episodes = Json::array();
  for (int e = 1; e <= 12; ++e) {
    Json crew = Json::array();
    Json guests = Json::array();
    for (int c = 0; c < 6; ++c) crew.push_back(person(e * 100 + c, true));
    // The offset of 50 keeps guests apart from crew: episode 1 has crew 100 to 105 and guests 150
    // to 159, and episode 2 starts at 200, so no id occurs twice.
    for (int g = 0; g < 10; ++g) guests.push_back(person(e * 100 + 50 + g, false));
    episodes.push_back({{"air_date", "2005-03-24"},
                        {"episode_number", e},
                        {"episode_type", "standard"},
                        {"id", 179892 + e},
                        {"name", "Episode " + std::to_string(e)},
                        {"overview", words(50, e)},
                        {"production_code", ""},
                        {"runtime", 22},
                        {"season_number", 1},
                        {"show_id", 2316},
                        {"still_path", "/s" + std::to_string(e) + ".jpg"},
                        {"vote_average", 7.8},
                        {"vote_count", 120},
                        {"crew", crew},
                        {"guest_stars", guests}});
  }
  return ot::core::json::to_compact({{"_id", "5256c89f19c2956ff6046d47"},
                                     {"air_date", "2005-03-24"},
                                     {"episodes", episodes},
                                     {"name", "Season 1"},
                                     {"overview", ""},
                                     {"id", 3925},
                                     {"poster_path", "/season.jpg"},
                                     {"season_number", 1},
                                     {"vote_average", 7.9}});
}

// The one server that both the fetch and the bare loop talk to, started by the first call and kept
// until the process ends. Both replies are built at that moment, and the benchmarks make their
// first call before their timed loops, so none of this is measured.
HttpDouble& tmdb_double() {
  static HttpDouble* d = [] {
    auto* server = new HttpDouble();
    // The paths carry the /3 prefix because the client's base URL and the bare loop's URLs both
    // include it; the three places have to agree.
    server->on("GET", "/3/search/tv", HttpDouble::Reply::json(200, search_reply()));
    server->on("GET", "/3/tv/2316/season/1", HttpDouble::Reply::json(200, season_reply()));
    return server;
  }();
  return *d;
}

void BM_SeasonFetch(benchmark::State& state) {
  // Unpaced: the fetch's own work is measured, not TMDB's 40 requests a second.
  const ot::app::metadata::AnyTvClient client(
      ot::core::web::tmdb::TmdbClient("token", tmdb_double().url() + "/3", {}, nullptr));
  for (auto _ : state) {
    auto season = client.fetch_season("the office", 1);
    // A short or failed fetch would look fast, so it turns the run into an error, which
    // RatioReporter leaves out. SkipWithError only marks the run; the break is what leaves the
    // loop.
    if (!season || season->episodes.size() != 12) {
      state.SkipWithError("the season fetch failed");
      break;
    }
    benchmark::DoNotOptimize(season);
  }
}
// main() looks the results up by the function's name, so renaming a benchmark means changing the
// string there as well.
BENCHMARK(BM_SeasonFetch)->Unit(benchmark::kMicrosecond)->MinTime(0.3)->Repetitions(12);

// The decoding alone, to show how much of the difference it is.
void BM_DecodeBothReplies(benchmark::State& state) {
  const std::string search = search_reply();
  const std::string season = season_reply();
  for (auto _ : state) {
    auto a = ot::core::web::tmdb::decode_search_tv(search);
    auto b = ot::core::web::tmdb::decode_season(season);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
  // The total over all iterations, from which the library derives bytes per second. It is set
  // after the loop, when the iteration count is final.
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(search.size() + season.size()));
}
BENCHMARK(BM_DecodeBothReplies)->Unit(benchmark::kMicrosecond)->MinTime(0.3)->Repetitions(12);

// libcurl's write callback. A body may arrive in several pieces, so each is appended. Returning
// anything but the full size * count would make libcurl abort the transfer with a write error.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_BareLibcurl(benchmark::State& state) {
  CURL* h = curl_easy_init();
  // libcurl keeps only the pointer to this list, so it has to live until the last transfer and is
  // freed after the loop.
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer token");
  std::string body;
  // curl_easy_setopt is variadic and reads a long here, hence the cast from the constant.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  const std::string search = tmdb_double().url() + "/3/search/tv?query=the+office";
  const std::string season = tmdb_double().url() + "/3/tv/2316/season/1";
  for (auto _ : state) {
    for (const std::string* url : {&search, &season}) {
      // The callback appends, so without this the season would land behind the search reply and
      // the emptiness check below would test nothing for it.
      body.clear();
      curl_easy_setopt(h, CURLOPT_URL, url->c_str());
      if (curl_easy_perform(h) != CURLE_OK || body.empty()) {
        state.SkipWithError("the bare request failed");
        break;
      }
      benchmark::DoNotOptimize(body);
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
}
BENCHMARK(BM_BareLibcurl)->Unit(benchmark::kMicrosecond)->MinTime(0.3)->Repetitions(12);

// Keeps the fastest repetition's time per iteration of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Records each run and then hands it on to the base class, so the usual console table still
  // appears.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // With repetitions the library also reports aggregates such as mean and median; only real
      // iteration runs without an error count towards the minimum.
      if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred) {
        // Seconds per iteration: 0.36 s over 300 iterations is 0.0012, which main() multiplies by
        // 1e6 to print 1200.0 us.
        const double t = run.real_accumulated_time / static_cast<double>(run.iterations);
        // The first run of a name inserts its time, and later ones only lower it: 1.2 ms, 1.1 ms,
        // 1.3 ms leaves 1.1 ms.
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
  // Placed right after the program name, ahead of the user's flags, because the last occurrence of
  // a flag decides. The vector has to outlive Initialize, as argv points into it from here on.
  args.insert(args.begin() + 1, interleave);  // a flag given on the command line still wins
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever remains is a mistake and ends the
  // program before anything is measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Has to come before the first easy handle and before other threads use libcurl; the benchmarks
  // that do so start later.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::fprintf(stdout, "replies: search %zu bytes, season %zu bytes\n", search_reply().size(),
               season_reply().size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A filter on the command line or a failed benchmark leaves no entry, so each result is looked
  // up and its line dropped if absent.
  if (const auto decode = reporter.fastest.find("BM_DecodeBothReplies");
      decode != reporter.fastest.end()) {
    std::fprintf(stdout, "fastest decoding of both replies: %.1f us\n", decode->second * 1e6);
  }
  const auto fetch = reporter.fastest.find("BM_SeasonFetch");
  const auto bare = reporter.fastest.find("BM_BareLibcurl");
  // The ratio needs both benchmarks, and a bare time above zero to divide by. For 1200 us against
  // 1000 us it prints 1.20x.
  if (fetch != reporter.fastest.end() && bare != reporter.fastest.end() && bare->second > 0) {
    std::fprintf(stdout, "fastest repetitions: season fetch %.1f us, bare libcurl %.1f us\n",
                 fetch->second * 1e6, bare->second * 1e6);
    std::fprintf(stdout, "season fetch / bare libcurl: %.2fx (goal: at most 1.30x)\n",
                 fetch->second / bare->second);
  }
  benchmark::Shutdown();
  return 0;
}
