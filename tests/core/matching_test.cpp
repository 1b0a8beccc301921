// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/matching.h"

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ot::core {

// Failures print the record instead of its bytes.
void PrintTo(const EpisodeGuess& g, std::ostream* os) {
  *os << "{\"" << g.series_name << "\", " << g.season << ", " << g.episode << "}";
}
// GoogleTest finds PrintTo by argument-dependent lookup. The overloads therefore stand in ot::core
// itself, because that lookup does not see functions inside an unnamed namespace like the one
// below. A missing year prints as null, so a title without a year and one with 2010 are easy to
// tell apart in a failure.
void PrintTo(const MovieGuess& g, std::ostream* os) {
  *os << "{\"" << g.title << "\", " << (g.year ? std::to_string(*g.year) : "null") << "}";
}
// Printing goes through to_json, so a failure shows the member names and writes null for a tag
// that was not found.
void PrintTo(const ReleaseInfo& r, std::ostream* os) {
  *os << to_json(r).dump();
}

namespace {

using Ep = EpisodeGuess;

// The written-out "Season N Episode N" form wins over SxxEyy, and SxxEyy wins over NxNN; the text
// before the match is cleaned to become the series name. That is why Show.S03E04.Season 1 Episode
// 2.mkv gives season 1, episode 2 and keeps S03E04 in the series name. Rows with nullopt are near
// misses that must stay unmatched.
TEST(GuessEpisode, Patterns) {
  struct Case {
    std::string_view name;
    // nullopt means that no numbers came out. An Ep with an empty series name is something else:
    // S01E02.mkv has its numbers, but no text stands before them.
    std::optional<EpisodeGuess> expected;
  };
  // The rows pin the digit limits of the forms. S123E01 is turned away, while the written-out form
  // takes season 2010. The NxNN form accepts 10x100 but not 1920x1080, so a picture size is not
  // read as an episode. A boundary must follow the episode number: S01E02-E03 gives episode 2,
  // S01E02E03 gives nothing.
  const Case cases[] = {
      {"Show.Name.S01E02.720p.HDTV.x264-GRP.mkv", Ep{"Show Name", 1, 2}},
      {"S01E02.mkv", Ep{"", 1, 2}},
      {"show.name.s03e14.mkv", Ep{"show name", 3, 14}},
      {"Show.S1E1.mkv", Ep{"Show", 1, 1}},
      {"Show.S00E07.mkv", Ep{"Show", 0, 7}},
      {"Show.S01E100.mkv", Ep{"Show", 1, 100}},
      // The order of the patterns wins over the position in the name.
      {"Show.Name.2x05.S01E02.mkv", Ep{"Show Name 2x05", 1, 2}},
      {"Show.S03E04.Season 1 Episode 2.mkv", Ep{"Show S03E04", 1, 2}},
      {"Show.Season 2 Episode 10.mkv", Ep{"Show", 2, 10}},
      {"Show.Season 1, Episode 2.mkv", Ep{"Show", 1, 2}},
      {"Show.season2episode3.mkv", Ep{"Show", 2, 3}},
      {"Show.Season 2010 Episode 1.mkv", Ep{"Show", 2010, 1}},
      {"Show.Season.1.Episode.2.mkv", std::nullopt},       // '.' is not white space
      {"Show.Season 1 -- - Episode 2.mkv", std::nullopt},  // six characters between
      {"Show.S01 - E02.mkv", Ep{"Show", 1, 2}},
      {"Show.S01 -- E02.mkv", std::nullopt},  // four characters between
      {"Show.S01E02E03.mkv", std::nullopt},   // no boundary after 02
      {"Show.S01E02-E03.mkv", Ep{"Show", 1, 2}},
      {"Show.S123E01.mkv", std::nullopt},
      {"Show.1X02.mkv", std::nullopt},  // only a lower-case x
      {"Show 10x100.mkv", Ep{"Show", 10, 100}},
      {"Show.3x07.mkv", Ep{"Show", 3, 7}},
      {"Show.1920x1080.mkv", std::nullopt},
      {"Show.1x2.mkv", std::nullopt},  // the episode needs two digits here
      {"Show_Name_S01E02.mkv", Ep{"Show Name", 1, 2}},
      {"ShowS01E02.mkv", std::nullopt},
      {"Show - S01E02 - Title.mkv", Ep{"Show", 1, 2}},
      {"Movie.Name.2010.1080p.mkv", std::nullopt},
      {"", std::nullopt},
      {"._- .", std::nullopt},
  };
  for (const auto& c : cases) {
    // The trace adds the name under test to a failure message. EXPECT_EQ does not stop the loop,
    // so one run reports all the rows that fail.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(guess_episode(c.name), c.expected);
  }
}

// Names with characters beyond ASCII: digits, word characters and white space are Unicode's.
TEST(GuessEpisode, UnicodeClasses) {
  struct Case {
    std::string_view name;
    std::optional<EpisodeGuess> expected;
  };
  // Some literals are split in two because a hex escape takes as many hex digits as follow it.
  // Written in one piece, "\x91E02" would be a single escape that does not fit a char, since E, 0
  // and 2 are hex digits. Keep the split when a row is changed.
  const Case cases[] = {
      {"Caf\xC3\xA9.S01E02.mkv", Ep{"Caf\xC3\xA9", 1, 2}},
      {"Caf\xC3\xA9S01E02.mkv", std::nullopt},                       // é is a word character
      {"Show\xCC\x81S01E02.mkv", std::nullopt},                      // so is a combining mark
      {"Show\xE2\x80\x8DS01E02.mkv", std::nullopt},                  // and the zero width joiner
      {"Show\xE2\x82\xACS01E02.mkv", Ep{"Show\xE2\x82\xAC", 1, 2}},  // € is not
      {"Show.Season\xC2\x85"
       "2 Episode 3.mkv",
       Ep{"Show", 2, 3}},  // next line is white space
      {"Show\xE3\x80\x80Name\xE3\x80\x80S01E02.mkv", Ep{"Show Name", 1, 2}},
      // A matching pattern with a digit other than 0-9 gives nothing, and later patterns are
      // not asked.
      {"Show.S\xEF\xBC\x91"
       "E02.1x02.mkv",
       std::nullopt},
      {"Show.Season \xD9\xA1 Episode 2.mkv", std::nullopt},
      // Between season and 'e' any character but an ASCII letter or digit, and through case
      // folding neither the long s nor the Kelvin sign.
      {"Show.S01\xC3\xA9"
       "E02.mkv",
       Ep{"Show", 1, 2}},
      {"Show.S01\xC5\xBF"
       "E02.mkv",
       std::nullopt},
      {"Show.S01\xE2\x84\xAA"
       "E02.mkv",
       std::nullopt},
      // The case-insensitive 's' also takes the long s.
      {"Show.\xC5\xBF"
       "01E02.mkv",
       Ep{"Show", 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(guess_episode(c.name), c.expected);
  }
}

// The title ends at the year or the quality token, whichever comes first, and a year counts only
// when it makes that cut. Movie.Name.1080p.2010.mkv is cut at 1080p, so its year stays empty. If
// nothing is left before the cut, there is no guess at all: 2001.A.Space.Odyssey.1968.mkv is cut
// at 2001, at its very start.
TEST(GuessMovie, CutAtYearOrQualityToken) {
  struct Case {
    std::string_view name;
    // An empty year inside a MovieGuess still means a title was found; nullopt for the whole means
    // there was no title.
    std::optional<MovieGuess> expected;
  };
  // Of two years the first one cuts, so Blade.Runner.2049.2017.mkv gives 2049. 1899 and 2100 lie
  // outside the accepted years and stay in the title, as does 20100, which is too long. An
  // underscore may stand before a year, but a letter may not: Movie2010 stays whole. The name .mkv
  // keeps its text because a leading dot starts no extension.
  const Case cases[] = {
      {"Movie.Name.2010.1080p.BluRay.x264-GRP.mkv", MovieGuess{"Movie Name", 2010}},
      {"Movie.Name.1080p.2010.mkv", MovieGuess{"Movie Name", std::nullopt}},
      {"Movie Name (2010).mkv", MovieGuess{"Movie Name", 2010}},
      {"Movie [2010].mkv", MovieGuess{"Movie", 2010}},
      {"Movie {1999}.mkv", MovieGuess{"Movie", 1999}},
      {"Movie - (2010).mkv", MovieGuess{"Movie -", 2010}},
      {"Blade.Runner.2049.2017.mkv", MovieGuess{"Blade Runner", 2049}},
      {"2001.A.Space.Odyssey.1968.mkv", std::nullopt},
      {"Movie.Name.mkv", MovieGuess{"Movie Name", std::nullopt}},
      {"Movie", MovieGuess{"Movie", std::nullopt}},
      {".mkv", MovieGuess{"mkv", std::nullopt}},
      {"1080p.mkv", std::nullopt},
      {"Movie_Name_2010.mkv", MovieGuess{"Movie Name", 2010}},
      {"Movie.Name.WEBRip.mkv", MovieGuess{"Movie Name", std::nullopt}},
      {"Movie.Name.web-dl.mkv", MovieGuess{"Movie Name", std::nullopt}},
      {"Movie.Name.HEVC.2012.mkv", MovieGuess{"Movie Name", std::nullopt}},
      {"Movie.2010", MovieGuess{"Movie", 2010}},
      {"Movie.1899.mkv", MovieGuess{"Movie 1899", std::nullopt}},
      {"Movie.2100.mkv", MovieGuess{"Movie 2100", std::nullopt}},
      {"Movie.20100.mkv", MovieGuess{"Movie 20100", std::nullopt}},
      {"Movie2010.mkv", MovieGuess{"Movie2010", std::nullopt}},
      // A year written with other decimal digits is found, cuts the title, and is not read.
      {"Movie.20\xEF\xBC\x91\xEF\xBC\x90.mkv", MovieGuess{"Movie", std::nullopt}},
      {"", std::nullopt},
      {"--__..", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(guess_movie(c.name), c.expected);
  }
}

// The tags are searched for independently of each other, while the group is what follows a dash up
// to the extension. The two can overlap: in Show.DTS-HD.MA.mkv the audio codec is DTS-HD and the
// group is HD.MA.
TEST(GuessReleaseInfo, Tags) {
  struct Case {
    std::string_view name;
    // The members are resolution, source, video codec, audio codec and group, in that order. When
    // none of the five is found the answer is nullopt, not a ReleaseInfo with five empty members.
    std::optional<ReleaseInfo> expected;
  };
  using S = std::string;
  const auto none = std::nullopt;
  // The extension is cut off before the search. Show.720p.x264-GRP has no real extension, so its
  // last part, .x264-GRP, is taken for one and both the codec and the group are lost; x264-GRP has
  // no dot and keeps both. A group of 15 letters passes, one of 16 does not, and a single letter
  // is too short.
  const Case cases[] = {
      {"Show.Name.S01E02.720p.HDTV.x264-GRP.mkv",
       ReleaseInfo{S("720p"), S("HDTV"), S("x264"), none, S("GRP")}},
      {"Show.S01E02.720p.WEB-DL.DDP5.1.H.264-GRP.mkv",
       ReleaseInfo{S("720p"), S("WEB-DL"), S("H.264"), S("DDP5.1"), S("GRP")}},
      {"Show.S01E02.WEB.DL.mkv", ReleaseInfo{none, S("WEB"), none, none, none}},
      {"Show.1080P.HEVC.mkv", ReleaseInfo{S("1080p"), none, S("HEVC"), none, none}},
      {"Show.720p.1080p.mkv", ReleaseInfo{S("720p"), none, none, none, none}},
      {"Show.1080i.mkv", ReleaseInfo{S("1080i"), none, none, none, none}},
      {"Show.DTS-HD.MA.mkv", ReleaseInfo{none, none, none, S("DTS-HD"), S("HD.MA")}},
      {"Movie.WEB-DL.2010.mkv", ReleaseInfo{none, S("WEB-DL"), none, none, S("DL.2010")}},
      {"Show_720p_x264.mkv", std::nullopt},  // '_' is a word character
      {"Show.720p.x264-GRP", ReleaseInfo{S("720p"), none, none, none, none}},
      {"x264-GRP", ReleaseInfo{none, none, S("x264"), none, S("GRP")}},
      {"Show.720p-ABCDEFGHIJKLMNO.mkv",
       ReleaseInfo{S("720p"), none, none, none, S("ABCDEFGHIJKLMNO")}},
      {"Show.720p-ABCDEFGHIJKLMNOP.mkv", ReleaseInfo{S("720p"), none, none, none, none}},
      {"Show.WEBRip-A.mkv", ReleaseInfo{none, S("WEBRip"), none, none, none}},  // group too short
      {"Show-G.R.P.mkv", ReleaseInfo{none, none, none, none, S("G.R.P")}},
      {"Show-.GRP.mkv", std::nullopt},
      {"Show.S01E02.mkv", std::nullopt},
      {"Show.mkv", std::nullopt},
      {"", std::nullopt},
      // The long s folds to 's': matched, but its key is not in the table.
      {"Show.\xC5\xBF"
       "dtv.mkv",
       ReleaseInfo{none,
                   S("\xC5\xBF"
                     "dtv"),
                   none, none, none}},
      // Leftmost match; at one position the first alternative that succeeds.
      {"Show.DVD.DVDRip.mkv", ReleaseInfo{none, S("DVD"), none, none, none}},
      {"Show.DTS.AAC.mkv", ReleaseInfo{none, none, none, S("DTS"), none}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(guess_release_info(c.name), c.expected);
  }
}

// Every row of the three tables, as the pattern finds it in a name and through the table alone.
TEST(GuessReleaseInfo, StoredForms) {
  enum Kind { source, video, audio };
  struct Case {
    Kind kind;
    // written is the spelling put into the file name, stored the spelling that must come back
    // whatever the case or punctuation of the first.
    std::string_view written, stored;
  };
  const Case cases[] = {
      {source, "web-dl", "WEB-DL"}, {source, "WEBDL", "WEB-DL"},   {source, "webrip", "WEBRip"},
      {source, "Web", "WEB"},       {source, "blu-ray", "BluRay"}, {source, "BLURAY", "BluRay"},
      {source, "bdrip", "BDRip"},   {source, "BrRip", "BRRip"},    {source, "hddvd", "HDDVD"},
      {source, "dvdscr", "DVDSCR"}, {source, "DvDrIp", "DVDRip"},  {source, "dvd", "DVD"},
      {source, "hdtv", "HDTV"},     {source, "pdtv", "PDTV"},      {source, "sdtv", "SDTV"},
      {source, "dsr", "DSR"},       {video, "X264", "x264"},       {video, "x265", "x265"},
      {video, "h264", "H.264"},     {video, "H.264", "H.264"},     {video, "h265", "H.265"},
      {video, "h.265", "H.265"},    {video, "hevc", "HEVC"},       {video, "XVID", "XviD"},
      {video, "divx", "DivX"},      {video, "avc", "AVC"},         {audio, "dts-hd", "DTS-HD"},
      {audio, "DTS", "DTS"},        {audio, "ddp5.1", "DDP5.1"},   {audio, "ddp", "DDP"},
      {audio, "eac3", "EAC3"},      {audio, "AC3", "AC3"},         {audio, "truehd", "TrueHD"},
      {audio, "flac", "FLAC"},      {audio, "aac", "AAC"},         {audio, "Mp3", "MP3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    // The dots on both sides give the tag the boundaries it needs; joined to a letter it would not
    // be found.
    const std::string name = "Title." + std::string(c.written) + ".mkv";
    const auto info = guess_release_info(name);
    // This has to be an ASSERT, because info is dereferenced below and a missing value must end
    // the test first.
    ASSERT_TRUE(info.has_value());
    // Each row checks two routes to the same spelling: the pattern with its table, and the table
    // alone. Only the member of the row's kind is compared, since a dash in the written form can
    // start a group as well, as the group DL.2010 in the Tags test shows.
    switch (c.kind) {
      case source:
        EXPECT_EQ(info->source, std::string(c.stored));
        EXPECT_EQ(stored_source(c.written), c.stored);
        break;
      case video:
        EXPECT_EQ(info->video_codec, std::string(c.stored));
        EXPECT_EQ(stored_video_codec(c.written), c.stored);
        break;
      case audio:
        EXPECT_EQ(info->audio_codec, std::string(c.stored));
        EXPECT_EQ(stored_audio_codec(c.written), c.stored);
        break;
    }
  }
  // Keys outside the tables keep the text as matched.
  EXPECT_EQ(stored_source("\xC5\xBF"
                          "dtv"),
            "\xC5\xBF"
            "dtv");
  // h.265 is in the table and h.266 is not, so the text comes back as it was given, without a
  // change of case or dots.
  EXPECT_EQ(stored_video_codec("h.266"), "h.266");
  // A key far longer than those in the rows above must also come back whole.
  EXPECT_EQ(stored_audio_codec("a-very-long-codec-name"), "a-very-long-codec-name");
}

// Dots, underscores and runs of white space become single spaces, and dashes and spaces are
// trimmed from both ends. A dash inside the name survives, with or without spaces around it.
TEST(Cleaners, SeriesName) {
  struct Case {
    std::string_view in, out;
  };
  // "-.-Show.-.Name-.-" first turns into "- -Show - Name- -" as its dots become spaces; trimming
  // the ends then leaves "Show - Name". White space is Unicode's here too, so the no-break space,
  // the ideographic space and the paragraph separator are handled like a blank. The byte 0xFF is
  // not valid UTF-8 and comes out as U+FFFD.
  const Case cases[] = {
      {"Show.Name.", "Show Name"},
      {"Show_Name", "Show Name"},
      {" - Show - ", "Show"},
      {"-.-Show.-.Name-.-", "Show - Name"},
      {"Show  -   Name", "Show - Name"},
      {"Show\t\nName", "Show Name"},
      {"\xC2\xA0Show\xE3\x80\x80Name\xE2\x80\xA9", "Show Name"},
      {"Show-Name", "Show-Name"},
      {"(Show)", "(Show)"},
      {"...---   ", ""},
      {"", ""},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"Bad\xFF", "Bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean_series_name(c.in), c.out);
  }
}

// A movie title also loses the opening brackets left at its end when the text is cut at a year, as
// in "Movie Name (2010)". Brackets at the start or closed ones stay.
TEST(Cleaners, MovieTitle) {
  struct Case {
    std::string_view in, out;
  };
  // "Movie.-" loses its dash, but "Movie - (" keeps it: a dash that stood before the bracket is
  // not trimmed once the bracket is gone. GuessMovie relies on the same result for "Movie -
  // (2010).mkv".
  const Case cases[] = {
      {"Movie.Name.(", "Movie Name"},
      {"Movie - (", "Movie -"},
      {"Movie [ ( {", "Movie"},
      {"Movie ((", "Movie"},
      {"(Movie)", "(Movie)"},
      {"Movie.-", "Movie"},
      {"(", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean_movie_title(c.in), c.out);
  }
}

TEST(EpisodeGuessLabel, PadsToTwoDigitsAndNeverCuts) {
  struct Case {
    std::int32_t season, episode;
    std::string_view label;
  };
  // Two digits are a minimum width, not a limit: 7 becomes 07, while 100 and 2010 are written in
  // full.
  const Case cases[] = {
      {1, 2, "S01E02"},    {2010, 1, "S2010E01"}, {0, 7, "S00E07"},
      {1, 100, "S01E100"}, {12, 123, "S12E123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The extra parentheses keep the commas inside the braces from being read as separators
    // between macro arguments.
    EXPECT_EQ((EpisodeGuess{"x", c.season, c.episode}.season_episode_label()), c.label);
  }
}

TEST(ReleaseBindings, PresentMembersSetTheirNamesOnly) {
  // Every name the function can set starts as "old", so a member that is absent yet still written,
  // even with an empty text, would show up. "name" stands for a binding that does not belong to
  // the release.
  Bindings b{{"vf", "old"},          {"resolution", "old"},  {"source", "old"},
             {"vc", "old"},          {"video codec", "old"}, {"ac", "old"},
             {"audio codec", "old"}, {"group", "old"},       {"release group", "old"},
             {"name", "kept"}};
  insert_release_bindings(
      b, ReleaseInfo{std::nullopt, "WEB-DL", std::nullopt, std::nullopt, std::nullopt});
  const Bindings only_source{
      {"vf", "old"},          {"resolution", "old"},  {"source", "WEB-DL"},
      {"vc", "old"},          {"video codec", "old"}, {"ac", "old"},
      {"audio codec", "old"}, {"group", "old"},       {"release group", "old"},
      {"name", "kept"}};
  EXPECT_EQ(b, only_source);

  // Starting from an empty map shows the exact set of names: five members give nine bindings,
  // because all but the source are stored under a short and a long name.
  Bindings all;
  insert_release_bindings(all, ReleaseInfo{"1080p", "BluRay", "x264", "DTS", "GRP"});
  const Bindings expected{
      {"vf", "1080p"},        {"resolution", "1080p"}, {"source", "BluRay"},
      {"vc", "x264"},         {"video codec", "x264"}, {"ac", "DTS"},
      {"audio codec", "DTS"}, {"group", "GRP"},        {"release group", "GRP"}};
  EXPECT_EQ(all, expected);
}

TEST(MatchingJson, MembersInOrderWithNulls) {
  // The dumped text is compared, not the parsed values, so the order of the members is part of the
  // check.
  EXPECT_EQ(to_json(EpisodeGuess{"Show", 1, 2}).dump(),
            R"({"seriesName":"Show","season":1,"episode":2})");
  EXPECT_EQ(to_json(MovieGuess{"Movie", std::nullopt}).dump(), R"({"title":"Movie","year":null})");
  EXPECT_EQ(to_json(MovieGuess{"Movie", 2010}).dump(), R"({"title":"Movie","year":2010})");
  EXPECT_EQ(
      to_json(ReleaseInfo{"720p", std::nullopt, "x264", std::nullopt, "GRP"}).dump(),
      R"({"resolution":"720p","source":null,"videoCodec":"x264","audioCodec":null,"group":"GRP"})");
}

TEST(Patterns, CompiledOnceAndShared) {
  // Equal addresses show that both calls return the same object instead of compiling the pattern
  // again.
  EXPECT_EQ(&season_episode_pattern(), &season_episode_pattern());
  EXPECT_EQ(&release_group_pattern(), &release_group_pattern());
  // Groups are numbered from the left, so a group added to a pattern could shift the numbers of
  // those after it. These counts catch such a change.
  EXPECT_EQ(s00e00_pattern().group_count(), 2u);
  EXPECT_EQ(year_pattern().group_count(), 1u);
  EXPECT_EQ(quality_token_pattern().group_count(), 1u);
  EXPECT_EQ(resolution_pattern().group_count(), 1u);
  EXPECT_EQ(source_pattern().group_count(), 1u);
  EXPECT_EQ(video_codec_pattern().group_count(), 1u);
  EXPECT_EQ(audio_codec_pattern().group_count(), 1u);
  EXPECT_EQ(sxe_pattern().group_count(), 2u);
}

// Each test runs in its own process, so here the threads race for the first compilation.
TEST(Patterns, FirstUseFromManyThreadsAtOnce) {
  const std::string name = "Show.Name.S01E02.720p.WEB-DL.DDP5.1.H.264-GRP.mkv";
  std::vector<std::thread> threads;
  // The eight counters exist before the first thread starts, so the vector does not move its
  // elements while threads write to them. Each thread writes to its own element, which needs no
  // lock.
  std::vector<int> ok(8, 0);
  for (std::size_t t = 0; t < ok.size(); ++t) {
    // t is captured by value because the loop changes it while the threads run; everything else is
    // shared by reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const auto ep = guess_episode(name);
        const auto movie = guess_movie(name);
        const auto info = guess_release_info(name);
        // guess_movie knows nothing of episode marks and cuts at 720p, so S01E02 stays in its
        // title. info is tested before it is dereferenced, and a wrong answer just leaves the
        // counter short of 200.
        if (ep == EpisodeGuess{"Show Name", 1, 2} &&
            movie == MovieGuess{"Show Name S01E02", std::nullopt} && info && info->group == "GRP" &&
            info->audio_codec == "DDP5.1") {
          ++ok[t];
        }
      }
    });
  }
  // Joining comes first: it makes the counters readable here and ends the use of the captured
  // locals before they are destroyed.
  for (auto& th : threads) th.join();
  for (int n : ok) EXPECT_EQ(n, 200);
}

TEST(Guesses, SeparatorsAloneYieldNothing) {
  // The last name mixes an ideographic space and a tab with the ASCII separators.
  for (const std::string_view name :
       {"", ".", "_", "-", " ", "._- .", "-_-.-", "\xE3\x80\x80-.\t"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(guess_episode(name), std::nullopt);
    EXPECT_EQ(guess_movie(name), std::nullopt);
    EXPECT_EQ(guess_release_info(name), std::nullopt);
  }
}

// Any text gives a guess or nothing, quickly.
TEST(Guesses, HostileNames) {
  struct Case {
    std::string_view name;
    // The text is an owning std::string because some rows are built at run time and one contains
    // NUL bytes.
    std::string text;
  };
  const std::string many_dots(10000, '.');
  // The ending is 20 characters long, so the whole name has exactly 100 * 1024 bytes.
  const std::string big = std::string(100 * 1024 - 20, 'a') + ".S01E02.720p-GRP.mkv";
  // The long run of blanks stands between "season" and its number, where a pattern that retries
  // the run from many positions would become slow.
  const std::string spaces = "Show season" + std::string(100000, ' ') + "1 episode 2";
  std::string mixed;
  // These pieces start like tags or numbers but break off, for example s1e without an episode, so
  // a search has thousands of places to begin and give up.
  for (int i = 0; i < 5000; ++i) mixed += "-_. s1e x9 19 720p\xC5\xBF";
  // The explicit length 17 counts both NUL bytes. Without it the string would end at the first
  // one, after "Show".
  const Case cases[] = {
      {"ten thousand dots", many_dots},
      {"100 KB", big},
      {"long white space", spaces},
      {"tag fragments", mixed},
      {"NUL bytes", std::string("Show\0.S01E02\0.mkv", 17)},
      {"invalid UTF-8", "Sh\xFFow.\xC0.S01E02.720p\xE2\x82-G\x80RP.mkv"},
      {"lone surrogate", "\xED\xA0\x80.S01E02.mkv"},
  };
  // This pass checks no results; it is enough that the three functions return for each text. The
  // expectations on selected texts follow.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)guess_episode(c.text);
    (void)guess_movie(c.text);
    (void)guess_release_info(c.text);
  }
  EXPECT_EQ(guess_episode(many_dots), std::nullopt);
  EXPECT_EQ(guess_movie(many_dots), std::nullopt);
  EXPECT_EQ(guess_release_info(many_dots), std::nullopt);
  EXPECT_EQ(guess_episode(big), (EpisodeGuess{std::string(100 * 1024 - 20, 'a'), 1, 2}));
  EXPECT_EQ(guess_release_info(big)->resolution, "720p");
  EXPECT_EQ(guess_episode(spaces), (EpisodeGuess{"Show", 1, 2}));
  // The NUL is not a word character, so S01E02 is still found, and it is not a separator, so the
  // cleaned name keeps it as a fifth byte.
  EXPECT_EQ(guess_episode(std::string("Show\0.S01E02\0.mkv", 17)),
            (EpisodeGuess{std::string("Show\0", 5), 1, 2}));
  // Invalid sequences read as U+FFFD, which is not a word character.
  EXPECT_EQ(guess_episode("Sh\xFFow\xFFS01E02.mkv"),
            (EpisodeGuess{"Sh\xEF\xBF\xBDow\xEF\xBF\xBD", 1, 2}));
  EXPECT_EQ(guess_release_info("Show.720p\xFF.mkv"),
            (ReleaseInfo{"720p", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace ot::core
