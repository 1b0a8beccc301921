// SPDX-License-Identifier: GPL-3.0-or-later
// Release-name analysis and title similarity over a generated corpus of realistic names:
// scene-style episodes in their several spellings, fan-sub and hand-named episodes, movies with
// and without years and tags, non-ASCII titles, and the junk that sits next to media files.
//
//   build/release/bench/bench_naming
//
// Items per second are file names (all three guesses each) or title pairs.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/matching.h"
#include "core/similarity.h"

namespace {

using ot::core::guess_episode;
using ot::core::guess_movie;
using ot::core::guess_release_info;

// Fixed word tables and a seeded generator are combined into file names and title pairs, which the
// benchmarks then feed to the guessing and similarity functions of core. corpus() makes its names
// once, and the guess benchmarks all share that vector, so their times compare like with like. The
// two title benchmarks each build their own copy of title_pairs(). Both sets are made before the
// timed loops begin, so making them is not measured. One mt19937 is passed by reference through
// all helpers of a set, so a new table entry or an extra draw changes the names that follow it.
constexpr std::string_view kShows[] = {
    "The Office",
    "Breaking Bad",
    "Game of Thrones",
    "Stranger Things",
    "Better Call Saul",
    "The Expanse",
    "Doctor Who",
    "Lost",
    "House of Cards",
    "The Mandalorian",
    "Westworld",
    "Black Mirror",
    "Twin Peaks",
    "The Wire",
    "Mad Men",
    "Fargo",
    "Sherlock",
    "True Detective",
    "Dark",
    "Money Heist",
    "Caf\xC3\xA9 Society",
    "L\xC3\xA9on Noir",
    "\xC3\x86on Flux",
    "Se\xC3\xB1or Avila",
    "Shingeki no Kyojin",
    "\xE9\x80\xB2\xE6\x92\x83\xE3\x81\xAE\xE5\xB7\xA8\xE4\xBA\xBA",
    "\xD0\x9C\xD0\xB0\xD1\x81\xD1\x82\xD0\xB5\xD1\x80 \xD0\xB8 "
    "\xD0\x9C\xD0\xB0\xD1\x80\xD0\xB3\xD0\xB0\xD1\x80\xD0\xB8\xD1\x82\xD0\xB0",
    "Marvel's Agents of S.H.I.E.L.D.",
    "It's Always Sunny in Philadelphia",
    "Law & Order: SVU",
    "The 100",
    "9-1-1",
    "24",
};

// A hex escape runs on for as long as hex digits follow, so the title that ends in a plain e after
// an escape is split into two adjacent literals; written as one, \xA9e would be read as a single
// value too large for a char. Titles that hold a number, such as Blade Runner 2049, put something
// shaped like a year beside the year that movie_name() adds.
constexpr std::string_view kMovies[] = {
    "Blade Runner",
    "Blade Runner 2049",
    "The Matrix",
    "Inception",
    "Interstellar",
    "2001 A Space Odyssey",
    "Am\xC3\xA9lie",
    "Parasite",
    "The Dark Knight",
    "Spirited Away",
    "Mad Max Fury Road",
    "Arrival",
    "Heat",
    "Alien",
    "The Godfather",
    "Oldboy",
    "Pan's Labyrinth",
    "Everything Everywhere All at Once",
    "Up",
    "Cr\xC3\xA8me Br\xC3\xBBl\xC3\xA9"
    "e",
    "\xE5\x8D\x83\xE3\x81\xA8\xE5\x8D\x83\xE5\xB0\x8B",
    "Leon The Professional",
    "Crouching Tiger Hidden Dragon",
    "Memento",
    "Se7en",
};

constexpr std::string_view kResolutions[] = {"720p", "1080p", "2160p", "480p",
                                             "576p", "1080i", "4320p"};
constexpr std::string_view kSources[] = {"WEB-DL", "WEBRip", "WEB",    "BluRay", "Blu-ray",
                                         "BDRip",  "BRRip",  "HDTV",   "DVDRip", "DVD",
                                         "PDTV",   "HDDVD",  "DVDSCR", "SDTV"};
// H.264 and h.265 hold a dot themselves, so in a dotted name one tag spans two dot-separated
// pieces. DDP5.1 and DTS-HD.MA below do the same.
constexpr std::string_view kVideo[] = {"x264", "x265", "H.264", "H264", "h.265",
                                       "HEVC", "XviD", "DivX",  "AVC"};
constexpr std::string_view kAudio[] = {"DDP5.1", "DD5.1", "AAC", "AAC2.0", "DTS", "DTS-HD.MA",
                                       "TrueHD", "EAC3",  "AC3", "FLAC",   "MP3"};
constexpr std::string_view kGroups[] = {"NTb",     "DIMENSION", "LOL",    "KILLERS",  "SPARKS",
                                        "FGT",     "RARBG",     "YTS.MX", "CiNEFiLE", "NOGRP",
                                        "playWEB", "EVO",       "ION10",  "x0r"};
constexpr std::string_view kExtensions[] = {"mkv", "mp4", "avi", "m4v", "ts", "webm", "srt"};
constexpr std::string_view kEpisodeTitles[] = {"Pilot",       "The Long Night", "Ozymandias",
                                               "Chapter One", "Finale",         "Two Cathedrals",
                                               "The Return"};
// Some entries have no extension at all, and some look like real tags: 1920x1080.png has the
// digits-x-digits form of 1x02, and the backup name holds a year.
constexpr std::string_view kJunk[] = {
    "IMG_2041.JPG",
    "VTS_01_1.VOB",
    "sample.mkv",
    "readme.txt",
    "desktop.ini",
    "Thumbs.db",
    ".DS_Store",
    "01 - Track 01.flac",
    "cover.jpg",
    "movie.nfo",
    "RARBG.txt",
    "Subs",
    "video (1).mp4",
    "New Folder",
    "a",
    "_____.___",
    "...",
    "--.mkv",
    "1920x1080.png",
    "backup_2019_05_01.tar.gz",
};

// Taking the array by reference lets N be deduced, so the index stays in range when a table grows.
// The view points at a string literal and stays valid after the call.
template <typename T, std::size_t N>
std::string_view pick(std::mt19937& rng, const T (&items)[N]) {
  return items[rng() % N];
}

// Replaces spaces only, and other punctuation stays: "Law & Order: SVU" with '.' gives
// "Law.&.Order:.SVU". Working byte by byte does not harm the UTF-8 titles, since no byte of a
// multi-byte character equals a space.
std::string spaced(std::string_view title, char sep) {
  std::string out(title);
  for (char& c : out) {
    if (c == ' ') c = sep;
  }
  return out;
}

// Joins texts by appending (g++ 12 warns falsely about chains of operator+ at -O3).
template <typename... Parts>
std::string cat(const Parts&... parts) {
  // The fold over the comma operator appends strictly from left to right. Each part must convert
  // to string_view, which is why callers turn numbers into text first.
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

// Pads to at least two digits: 7 gives "07" and 12 gives "12". Callers pass 1 to 25.
std::string two(int n) {
  return cat(n < 10 ? "0" : "", std::to_string(n));
}

// The result begins with the separator, so callers put none before it. Resolution and video codec
// are always there; the source appears in about three of four names, the audio in two of three and
// the group in four of five. One result with '.' is ".1080p.WEB-DL.DDP5.1.x264-NTb".
std::string tags(std::mt19937& rng, char sep) {
  // A view of the parameter itself; the length 1 is needed because no terminator follows the char.
  const std::string_view s(&sep, 1);
  std::string out = cat(s, pick(rng, kResolutions));
  if (rng() % 4 != 0) out += cat(s, pick(rng, kSources));
  if (rng() % 3 != 0) out += cat(s, pick(rng, kAudio));
  out += cat(s, pick(rng, kVideo));
  if (rng() % 5 != 0) out += cat("-", pick(rng, kGroups));
  return out;
}

// Show, season (1 to 12), episode (1 to 24) and extension are drawn for every name, and only then
// the layout, one of eight with equal odds.
std::string episode_name(std::mt19937& rng) {
  const std::string_view show = pick(rng, kShows);
  const int season = 1 + static_cast<int>(rng() % 12);
  const int episode = 1 + static_cast<int>(rng() % 24);
  const std::string ext = cat(".", pick(rng, kExtensions));
  const std::string se = cat("S", two(season), "E", two(episode));
  switch (rng() % 8) {
    case 0:  // Show.Name.S01E02.720p.HDTV.x264-GRP.mkv
      return cat(spaced(show, '.'), ".", se, tags(rng, '.'), ext);
    case 1:  // show.name.s01e02.web.h264-grp.mkv
      // Only the marker and the tags are lower case here; the show keeps its capitals, as in
      // "The.Wire.s03e07.web.h264-grp.mkv".
      return cat(spaced(show, '.'), ".s", two(season), "e", two(episode), ".web.h264-grp", ext);
    case 2:  // Show Name - 1x02 - Title.avi
      return cat(show, " - ", std::to_string(season), "x", two(episode), " - ",
                 pick(rng, kEpisodeTitles), ext);
    case 3:  // Show_Name_S01E02_1080p.mkv
      return cat(spaced(show, '_'), "_", se, "_", pick(rng, kResolutions), ext);
    case 4:  // Show Name Season 1 Episode 2.mp4
      return cat(show, " Season ", std::to_string(season), " Episode ", std::to_string(episode),
                 ext);
    case 5:  // [Group] Show Name - S01E02 [1080p].mkv
      return cat("[", pick(rng, kGroups), "] ", show, " - ", se, " [", pick(rng, kResolutions), "]",
                 ext);
    case 6:  // Show.Name.S01E02E03.1080p.WEB-DL.mkv, or Show Name S01 - E02.mkv
      // The double episode names the next number too, so episode 24 gives S03E24E25. Only the
      // chosen branch runs, so the single form draws no tags.
      return rng() % 2 == 0
                 ? cat(spaced(show, '.'), ".", se, "E", two(episode + 1), tags(rng, '.'), ext)
                 : cat(show, " S", two(season), " - E", two(episode), ext);
    default:  // Show.Name.2019.S01E02.Title.1080p.WEB-DL.DDP5.1.H.264-GRP.mkv
      // The year lies between 2000 and 2023 and stands before the episode marker. No dot is
      // written after the episode title because tags() brings one.
      return cat(spaced(show, '.'), ".", std::to_string(2000 + rng() % 24), ".", se, ".",
                 spaced(pick(rng, kEpisodeTitles), '.'), tags(rng, '.'), ext);
  }
}

// The year, 1950 to 2024, is drawn even for the two layouts that leave it out.
std::string movie_name(std::mt19937& rng) {
  const std::string_view title = pick(rng, kMovies);
  const std::string year = std::to_string(1950 + rng() % 75);
  const std::string ext = cat(".", pick(rng, kExtensions));
  switch (rng() % 6) {
    case 0:  // Movie.Name.2010.1080p.BluRay.x264-GRP.mkv
      return cat(spaced(title, '.'), ".", year, tags(rng, '.'), ext);
    case 1:  // Movie Name (2010).mkv
      return cat(title, " (", year, ")", ext);
    case 2:  // Movie Name [2010] DVDRip XviD.avi
      return cat(title, " [", year, "] ", pick(rng, kSources), " ", pick(rng, kVideo), ext);
    case 3:  // Movie_Name_2010_720p.mkv
      return cat(spaced(title, '_'), "_", year, "_", pick(rng, kResolutions), ext);
    case 4:  // Movie.Name.1080p.WEB-DL.mkv (no year)
      // A title may still supply a number that looks like a year:
      // "Blade.Runner.2049.1080p.x264.mkv" comes from this layout.
      return cat(spaced(title, '.'), tags(rng, '.'), ext);
    default:  // Movie Name.mkv
      return cat(title, ext);
  }
}

std::string junk_name(std::mt19937& rng) {
  if (rng() % 2 == 0) return std::string(pick(rng, kJunk));
  std::string out;  // random printable noise with a few dots and dashes
  // Lengths run from 4 to 43 characters.
  const std::size_t n = 4 + rng() % 40;
  // The modulus must equal the literal's 23 characters: 24 would let the terminating null into
  // names, and a smaller one would drop the last digits.
  for (std::size_t i = 0; i < n; ++i) out += " -._abcdefXYZ0123456789"[rng() % 23];
  return out;
}

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> names = [] {
    // The fixed seed gives the same names on every run of one build, so timings from separate runs
    // can be compared.
    std::mt19937 rng(20240611);
    std::vector<std::string> out;
    out.reserve(6000);
    for (int i = 0; i < 6000; ++i) {
      // Values 0 to 5 make an episode, 6 to 8 a movie and 9 junk, so of 6,000 names about 3,600,
      // 1,800 and 600.
      const auto kind = rng() % 10;
      out.push_back(kind < 6 ? episode_name(rng) : kind < 9 ? movie_name(rng) : junk_name(rng));
    }
    return out;
  }();
  return names;
}

void BM_AllThreeGuesses(benchmark::State& state) {
  const auto& names = corpus();
  for (auto _ : state) {
    for (const auto& name : names) {
      // DoNotOptimize makes each result count as used; without it the compiler could drop work
      // whose result nobody reads.
      benchmark::DoNotOptimize(guess_release_info(name));
      benchmark::DoNotOptimize(guess_episode(name));
      benchmark::DoNotOptimize(guess_movie(name));
    }
  }
  // A name counts once, so an iteration is 6,000 items but 18,000 guesses. To compare with the
  // single benchmarks, add up their times, not their rates.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}
BENCHMARK(BM_AllThreeGuesses)->Unit(benchmark::kMillisecond);

// Each lambda passed in has its own type, so the loop is instantiated per guess with a direct call
// rather than one through a function pointer.
template <typename Fn>
void run_one(benchmark::State& state, Fn guess) {
  const auto& names = corpus();
  for (auto _ : state) {
    for (const auto& name : names) benchmark::DoNotOptimize(guess(name));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}
void BM_GuessEpisode(benchmark::State& s) {
  run_one(s, [](const std::string& n) { return guess_episode(n); });
}
void BM_GuessMovie(benchmark::State& s) {
  run_one(s, [](const std::string& n) { return guess_movie(n); });
}
void BM_GuessReleaseInfo(benchmark::State& s) {
  run_one(s, [](const std::string& n) { return guess_release_info(n); });
}
BENCHMARK(BM_GuessEpisode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuessMovie)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuessReleaseInfo)->Unit(benchmark::kMillisecond);

// What a lookup compares: a series name or title read from a file name against the titles a
// service answers (with years, country tags, other spellings, unrelated hits).
std::vector<std::pair<std::string, std::string>> title_pairs() {
  // A generator of its own keeps the pairs unchanged when the corpus changes.
  std::mt19937 rng(7);
  std::vector<std::pair<std::string, std::string>> pairs;
  const std::string_view suffixes[] = {
      "", " (US)", " (2005)", ": The Series", " - Extended Cut", " (UK) (2010)"};
  for (int i = 0; i < 5000; ++i) {
    const std::string_view query = rng() % 2 == 0 ? pick(rng, kShows) : pick(rng, kMovies);
    // About two in three pairs keep the same title. The others draw from the shows and may hit the
    // same show again by chance.
    const std::string_view other = rng() % 3 == 0 ? pick(rng, kShows) : query;
    // Only the first side may get dots and only the second a suffix, as in "The.Wire" against "The
    // Wire (US)".
    pairs.emplace_back(spaced(query, rng() % 2 == 0 ? ' ' : '.'), cat(other, pick(rng, suffixes)));
  }
  return pairs;
}

void BM_TitleSimilarity(benchmark::State& state) {
  const auto pairs = title_pairs();
  for (auto _ : state) {
    for (const auto& [a, b] : pairs) benchmark::DoNotOptimize(ot::core::title_similarity(a, b));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pairs.size()));
}
BENCHMARK(BM_TitleSimilarity)->Unit(benchmark::kMillisecond);

void BM_BestCandidateOfTwenty(benchmark::State& state) {
  const auto pairs = title_pairs();
  // These views point into the strings of pairs, which must stay alive and unchanged while titles
  // is used.
  std::vector<std::string_view> titles;
  for (std::size_t i = 0; i < 20; ++i) titles.push_back(pairs[i].second);
  for (auto _ : state) {
    for (std::size_t i = 0; i < 250; ++i) {
      benchmark::DoNotOptimize(ot::core::best_candidate(pairs[i].first, titles));
    }
  }
  // Items are query and title combinations: 250 queries times 20 titles make 5,000 per iteration,
  // the same number as in BM_TitleSimilarity, so the two rates can be compared.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 250 * titles.size()));
}
BENCHMARK(BM_BestCandidateOfTwenty)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
