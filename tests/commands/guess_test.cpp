// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/guess.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/json.h"

namespace ot::commands {
namespace {

// What the page receives: the record as compact JSON, or null when the name yields nothing.
TEST(GuessCommands, AnswerTheRecordOrNull) {
  // The function pointer lets one loop run the three guess commands, which share a signature.
  struct Case {
    std::string_view name;
    core::Json (*command)(const std::string&);
    std::string_view filename, answer;
  };
  // A missing part is an explicit null or an empty seriesName, but a name with nothing usable
  // gives a bare null. For example, "1080p.mkv" has no title left once the resolution is
  // recognised.
  const Case cases[] = {
      {"episode", &guess_episode, "Show.Name.S01E02.mkv",
       R"({"seriesName":"Show Name","season":1,"episode":2})"},
      {"episode without series", &guess_episode, "S01E02.mkv",
       R"({"seriesName":"","season":1,"episode":2})"},
      {"no episode", &guess_episode, "Movie.2010.mkv", "null"},
      {"movie", &guess_movie, "Movie.Name.2010.1080p.mkv", R"({"title":"Movie Name","year":2010})"},
      {"movie without year", &guess_movie, "Movie.Name.mkv",
       R"({"title":"Movie Name","year":null})"},
      {"no movie", &guess_movie, "1080p.mkv", "null"},
      {"release tags", &guess_release_info, "Show.S01E02.720p.WEB-DL.DDP5.1.H.264-GRP.mkv",
       R"({"resolution":"720p","source":"WEB-DL","videoCodec":"H.264","audioCodec":"DDP5.1","group":"GRP"})"},
      {"some release tags", &guess_release_info, "Show.1080P.HEVC.mkv",
       R"({"resolution":"1080p","source":null,"videoCodec":"HEVC","audioCodec":null,"group":null})"},
      {"no release tags", &guess_release_info, "Show.S01E02.mkv", "null"},
      {"empty name", &guess_release_info, "", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing compact text also fixes the order of the keys, which a comparison of JSON values
    // could overlook.
    EXPECT_EQ(core::json::to_compact(c.command(std::string(c.filename))), c.answer);
  }
}

// Text the page cannot send but a caller might: the answer is still well-formed JSON.
TEST(GuessCommands, OddBytesGiveWellFormedAnswers) {
  // The length is given because the name holds a zero byte. Without it the string would end after
  // "Sh\xFFow", at 5 bytes instead of 17.
  const std::string name("Sh\xFFow\0.S01E02.mkv", 17);
  // The invalid byte FF becomes the replacement character EF BF BD, and the zero byte is kept as
  // an escape.
  EXPECT_EQ(core::json::to_compact(guess_episode(name)),
            "{\"seriesName\":\"Sh\xEF\xBF\xBDow\\u0000\",\"season\":1,\"episode\":2}");
  EXPECT_NO_THROW((void)core::json::to_compact(guess_movie(name)));
}

}  // namespace
}  // namespace ot::commands
