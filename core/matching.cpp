// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/matching.h"

#include <unicode/utf8.h>

#include <array>
#include <cstdio>   // std::fputs
#include <cstdlib>  // std::abort
#include <cstring>  // std::memcpy

#include <fmt/format.h>

#include "base/ascii.h"
#include "core/paths.h"
#include "core/text.h"

namespace ot::core {
namespace {

// The patterns are fixed texts that compile; failing here is a broken build, not bad input.
Regex fixed_pattern(std::string_view text) {
  auto compiled = Regex::compile(text);
  if (!compiled) {
    std::fputs(compiled.error().c_str(), stderr);
    std::fputs("\n", stderr);
    std::abort();
  }
  return std::move(*compiled);
}

bool is_ascii(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) return false;
  }
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0x80) != 0) return false;
  }
  return true;
}

// The name as valid UTF-8: the caller's bytes when they are, else a repaired copy. PCRE2 is then
// told not to check again, which saves one pass over the name per search.
class Utf8Name {
 public:
  explicit Utf8Name(std::string_view bytes) {
    if (is_ascii(bytes) || is_valid_utf8(bytes)) {
      view_ = bytes;
    } else {
      repaired_ = lossy_utf8(bytes);
      view_ = repaired_;
    }
  }
  Utf8Name(const Utf8Name&) = delete;
  Utf8Name& operator=(const Utf8Name&) = delete;
  [[nodiscard]] std::string_view view() const { return view_; }

 private:
  std::string repaired_;
  std::string_view view_;
};

// The name with every '_' read as a blank. Positions stay those of the name, and a name without
// '_' (most of them) is not copied.
class BlankedName {
 public:
  explicit BlankedName(std::string_view name) {
    if (name.find('_') == std::string_view::npos) {
      view_ = name;
      return;
    }
    copy_.assign(name);
    for (char& c : copy_) {
      if (c == '_') c = ' ';
    }
    view_ = copy_;
  }
  BlankedName(const BlankedName&) = delete;
  BlankedName& operator=(const BlankedName&) = delete;
  [[nodiscard]] std::string_view view() const { return view_; }

 private:
  std::string copy_;
  std::string_view view_;
};

// A number written with ASCII digits only; the patterns also accept other decimal digits, which
// make the reading fail. The patterns allow at most four digits, so it always fits.
std::optional<std::int32_t> ascii_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  std::int32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Where the extension starts: the last '.', unless that '.' is the first character.
std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

bool is_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return text::is_white_space(c);
}

// Stored-form tables: the key is the match in ASCII lower case without the removed characters.
// Only ASCII letters can make a key of the table, so lower-casing ASCII alone is enough: a match
// that took a non-ASCII letter (the long s matching 's') misses the table and stays as matched.
struct StoredForm {
  std::string_view key;
  std::string_view stored;
};

constexpr std::array kSourceForms{
    StoredForm{"webdl", "WEB-DL"},  StoredForm{"webrip", "WEBRip"}, StoredForm{"web", "WEB"},
    StoredForm{"bluray", "BluRay"}, StoredForm{"bdrip", "BDRip"},   StoredForm{"brrip", "BRRip"},
    StoredForm{"hddvd", "HDDVD"},   StoredForm{"dvdscr", "DVDSCR"}, StoredForm{"dvdrip", "DVDRip"},
    StoredForm{"dvd", "DVD"},       StoredForm{"hdtv", "HDTV"},     StoredForm{"pdtv", "PDTV"},
    StoredForm{"sdtv", "SDTV"},     StoredForm{"dsr", "DSR"},
};

constexpr std::array kVideoCodecForms{
    StoredForm{"x264", "x264"},  StoredForm{"x265", "x265"}, StoredForm{"h264", "H.264"},
    StoredForm{"h265", "H.265"}, StoredForm{"hevc", "HEVC"}, StoredForm{"xvid", "XviD"},
    StoredForm{"divx", "DivX"},  StoredForm{"avc", "AVC"},
};

constexpr std::array kAudioCodecForms{
    StoredForm{"dtshd", "DTS-HD"},  StoredForm{"dts", "DTS"},   StoredForm{"ddp51", "DDP5.1"},
    StoredForm{"ddp", "DDP"},       StoredForm{"eac3", "EAC3"}, StoredForm{"ac3", "AC3"},
    StoredForm{"truehd", "TrueHD"}, StoredForm{"flac", "FLAC"}, StoredForm{"aac", "AAC"},
    StoredForm{"mp3", "MP3"},
};

template <std::size_t N>
std::string stored_form(std::string_view matched, std::string_view removed,
                        const std::array<StoredForm, N>& table) {
  std::array<char, 16> key{};
  std::size_t length = 0;
  for (char c : matched) {
    if (removed.find(c) != std::string_view::npos) continue;
    if (length == key.size()) return std::string(matched);  // longer than any key
    key[length++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
  }
  const std::string_view k(key.data(), length);
  for (const auto& form : table) {
    if (form.key == k) return std::string(form.stored);
  }
  return std::string(matched);
}

using base::ascii_lower;

using PatternAccessor = const Regex& (*)();

}  // namespace

const Regex& season_episode_pattern() {
  static const Regex r = fixed_pattern(R"((?i)\bseason\s*(\d{1,4})\D{0,5}episode\s*(\d{1,3})\b)");
  return r;
}
const Regex& s00e00_pattern() {
  static const Regex r = fixed_pattern(R"((?i)\bs(\d{1,2})[^a-zA-Z0-9]{0,3}e(\d{1,3})\b)");
  return r;
}
const Regex& sxe_pattern() {
  static const Regex r = fixed_pattern(R"(\b(\d{1,2})x(\d{2,3})\b)");
  return r;
}
const Regex& year_pattern() {
  static const Regex r = fixed_pattern(R"(\b(19\d{2}|20\d{2})\b)");
  return r;
}
const Regex& quality_token_pattern() {
  static const Regex r = fixed_pattern(
      R"((?i)\b(720p|1080p|2160p|480p|bluray|blu-ray|web-?dl|webrip|hdtv|dvdrip|brrip|x264|x265|h264|h265|hevc)\b)");
  return r;
}
const Regex& resolution_pattern() {
  static const Regex r = fixed_pattern(R"((?i)\b(480p|576p|720p|1080p|1080i|2160p|4320p)\b)");
  return r;
}
const Regex& source_pattern() {
  static const Regex r = fixed_pattern(
      R"((?i)\b(web-?dl|webrip|web|blu-?ray|bdrip|brrip|hddvd|dvdscr|dvdrip|dvd|hdtv|pdtv|sdtv|dsr)\b)");
  return r;
}
const Regex& video_codec_pattern() {
  static const Regex r = fixed_pattern(R"((?i)\b(x264|x265|h\.?264|h\.?265|hevc|xvid|divx|avc)\b)");
  return r;
}
const Regex& audio_codec_pattern() {
  static const Regex r =
      fixed_pattern(R"((?i)\b(dts-hd|dts|ddp5\.1|ddp|eac3|ac3|truehd|flac|aac|mp3)\b)");
  return r;
}
const Regex& release_group_pattern() {
  static const Regex r = fixed_pattern(R"(-([A-Za-z0-9][A-Za-z0-9.]{1,14})$)");
  return r;
}

std::string EpisodeGuess::season_episode_label() const {
  return fmt::format("S{:02}E{:02}", season, episode);
}

std::optional<EpisodeGuess> guess_episode(std::string_view filename) {
  const Utf8Name name(filename);
  const BlankedName work(name.view());
  MatchData match;
  // The first pattern that matches anywhere decides, even when a later one would match further
  // left ("Show.2x05.S01E02" is season 1, episode 2).
  constexpr std::array<PatternAccessor, 3> patterns{&season_episode_pattern, &s00e00_pattern,
                                                    &sxe_pattern};
  for (const PatternAccessor pattern : patterns) {
    if (!pattern().search(work.view(), match, Regex::Subject::valid_utf8)) continue;
    const auto season = ascii_number(match.text(1));
    const auto episode = ascii_number(match.text(2));
    if (!season || !episode) return std::nullopt;
    return EpisodeGuess{clean_series_name(name.view().substr(0, match.start())), *season, *episode};
  }
  return std::nullopt;
}

std::optional<MovieGuess> guess_movie(std::string_view filename) {
  const Utf8Name name(filename);
  const BlankedName work(name.view());
  MatchData match;
  std::optional<std::size_t> year_start;
  std::optional<std::int32_t> year;
  if (year_pattern().search(work.view(), match, Regex::Subject::valid_utf8)) {
    year_start = match.start();
    year = ascii_number(match.text(1));
  }
  std::optional<std::size_t> quality_start;
  if (quality_token_pattern().search(work.view(), match, Regex::Subject::valid_utf8)) {
    quality_start = match.start();
  }

  std::size_t cut = 0;
  if (year_start && (!quality_start || *quality_start >= *year_start)) {
    cut = *year_start;
  } else if (quality_start) {
    cut = *quality_start;
    year.reset();  // a year written after a quality token is not taken
  } else {
    cut = extension_start(name.view());
  }
  std::string title = clean_movie_title(name.view().substr(0, cut));
  if (title.empty()) return std::nullopt;
  return MovieGuess{std::move(title), year};
}

std::optional<ReleaseInfo> guess_release_info(std::string_view filename) {
  const Utf8Name name(filename);
  // The stem keeps its '_': a word character, so it keeps "\b" from matching beside a tag.
  const std::string_view stem = name.view().substr(0, extension_start(name.view()));
  MatchData match;
  const auto search = [&](const Regex& pattern) {
    return pattern.search(stem, match, Regex::Subject::valid_utf8);
  };
  ReleaseInfo info;
  if (search(resolution_pattern())) info.resolution = ascii_lower(match.text(1));
  if (search(source_pattern())) info.source = stored_source(match.text(1));
  if (search(video_codec_pattern())) info.video_codec = stored_video_codec(match.text(1));
  if (search(audio_codec_pattern())) info.audio_codec = stored_audio_codec(match.text(1));
  if (search(release_group_pattern())) info.group = std::string(match.text(1));
  if (!info.resolution && !info.source && !info.video_codec && !info.audio_codec && !info.group) {
    return std::nullopt;
  }
  return info;
}

std::string clean_series_name(std::string_view text) {
  const Utf8Name name(text);
  const std::string_view s = name.view();
  std::string out;
  out.reserve(s.size());
  bool started = false;  // leading white space and '-' are dropped
  bool pending = false;  // a run of white space waits for the next kept character
  std::size_t keep = 0;  // length up to the last character that is neither blank nor '-'
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t from = i;
    const char32_t c = text::next_char(s, i);
    const bool blank = c == '.' || c == '_' || is_space(c);
    if (!started) {
      if (blank || c == '-') continue;
      started = true;
    }
    if (blank) {
      pending = true;
      continue;
    }
    if (pending) {
      out += ' ';
      pending = false;
    }
    out.append(s.substr(from, i - from));
    if (c != '-') keep = out.size();
  }
  out.resize(keep);
  return out;
}

std::string clean_movie_title(std::string_view text) {
  std::string title = clean_series_name(text);
  std::size_t end = title.size();
  while (end > 0) {
    std::size_t prev = end;
    const char32_t c = text::prev_char(title, prev);
    if (c != '(' && c != '[' && c != '{' && !is_space(c)) break;
    end = prev;
  }
  title.resize(end);
  return title;
}

void insert_release_bindings(Bindings& bindings, const ReleaseInfo& info) {
  const auto set = [&bindings](std::string_view name, const std::string& value) {
    bindings.insert_or_assign(std::string(name), value);
  };
  if (info.resolution) {
    set("vf", *info.resolution);
    set("resolution", *info.resolution);
  }
  if (info.source) set("source", *info.source);
  if (info.video_codec) {
    set("vc", *info.video_codec);
    set("video codec", *info.video_codec);
  }
  if (info.audio_codec) {
    set("ac", *info.audio_codec);
    set("audio codec", *info.audio_codec);
  }
  if (info.group) {
    set("group", *info.group);
    set("release group", *info.group);
  }
}

std::string stored_source(std::string_view matched) {
  return stored_form(matched, "- ", kSourceForms);
}
std::string stored_video_codec(std::string_view matched) {
  return stored_form(matched, ". ", kVideoCodecForms);
}
std::string stored_audio_codec(std::string_view matched) {
  return stored_form(matched, " -.", kAudioCodecForms);
}

Json to_json(const EpisodeGuess& guess) {
  Json j = Json::object();
  j["seriesName"] = guess.series_name;
  j["season"] = guess.season;
  j["episode"] = guess.episode;
  return j;
}

Json to_json(const MovieGuess& guess) {
  Json j = Json::object();
  j["title"] = guess.title;
  j["year"] = json::or_null(guess.year);
  return j;
}

Json to_json(const ReleaseInfo& info) {
  Json j = Json::object();
  j["resolution"] = json::or_null(info.resolution);
  j["source"] = json::or_null(info.source);
  j["videoCodec"] = json::or_null(info.video_codec);
  j["audioCodec"] = json::or_null(info.audio_codec);
  j["group"] = json::or_null(info.group);
  return j;
}

}  // namespace ot::core
