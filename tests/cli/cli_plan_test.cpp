// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_plan.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/expected.h"

namespace ot::cli {
namespace {

// Every binding the plan can set without a database, in one line.
constexpr std::string_view kAll =
    "name={name}|ext={ext}|n={n}|s00e00={s00e00}|season={season}|episode={episode}|"
    "show={show name}|sn={season number}|en={episode number}|movie={movie name}|y={y}|"
    "year={year}|vf={vf}|res={resolution}|src={source}|vc={vc}|vcodec={video codec}|ac={ac}|"
    "acodec={audio codec}|group={group}|rg={release group}|t={t}|air={airdate}";

// What one planning run leaves behind: the items, and the text written to each console stream
// while they were built, so a test can check names and warnings together.
struct Planned {
  std::vector<core::RenamePlanItem> plan;
  std::string out, err;
};

// Plans with both pointer arguments null. The template must compile, because its result is
// dereferenced straight after the check.
Planned plan_of(const std::vector<std::string>& files, std::string_view templ) {
  const auto format = core::format::ExpressionFormat::compile(templ);
  EXPECT_OK(format);
  std::ostringstream out, err;
  Console console(out, err);
  // build_plan writes to the streams during this initialisation, so both strings start empty and
  // are filled from the streams afterwards.
  Planned p{build_plan(files, *format, nullptr, nullptr, console), {}, {}};
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(CliPlan, BindingsPerFile) {
  struct Case {
    std::string_view file;
    std::string_view new_name;
  };
  // The ".mkv" after "air=" isn't in the template: the plan adds the extension, in lower case even
  // for ".MKV". A file with an episode fills show and leaves movie empty, and one without does the
  // reverse. "season" and "episode" are plain numbers (1, 5), while "en" is padded to two digits
  // (05, 00) and leaves 123 as it is.
  const Case cases[] = {
      {"tv/Show.Name.S01E05.720p.WEB-DL.DDP5.1.H.264-GRP.MKV",
       "name=Show.Name.S01E05.720p.WEB-DL.DDP5.1.H.264-GRP|ext=mkv|n=Show Name|s00e00=S01E05|"
       "season=1|episode=5|show=Show Name|sn=1|en=05|movie=|y=|year=|vf=720p|res=720p|"
       "src=WEB-DL|vc=H.264|vcodec=H.264|ac=DDP5.1|acodec=DDP5.1|group=GRP|rg=GRP|t=|air=.mkv"},
      {"Show.S12E123.mkv",
       "name=Show.S12E123|ext=mkv|n=Show|s00e00=S12E123|season=12|episode=123|show=Show|sn=12|"
       "en=123|movie=|y=|year=|vf=|res=|src=|vc=|vcodec=|ac=|acodec=|group=|rg=|t=|air=.mkv"},
      {"S01E00.mkv",  // no series text: empty "n", no fall-back to the stem
       "name=S01E00|ext=mkv|n=|s00e00=S01E00|season=1|episode=0|show=|sn=1|en=00|movie=|y=|"
       "year=|vf=|res=|src=|vc=|vcodec=|ac=|acodec=|group=|rg=|t=|air=.mkv"},
      {"Movie.Name.2010.1080p.BluRay.x264-GRP.mkv",
       "name=Movie.Name.2010.1080p.BluRay.x264-GRP|ext=mkv|n=Movie Name|s00e00=|season=|"
       "episode=|show=|sn=|en=|movie=Movie Name|y=2010|year=2010|vf=1080p|res=1080p|src=BluRay|"
       "vc=x264|vcodec=x264|ac=|acodec=|group=GRP|rg=GRP|t=|air=.mkv"},
      {"notes",  // no extension: nothing appended
       "name=notes|ext=|n=notes|s00e00=|season=|episode=|show=|sn=|en=|movie=notes|y=|year=|vf=|"
       "res=|src=|vc=|vcodec=|ac=|acodec=|group=|rg=|t=|air="},
      {"clip.",
       "name=clip|ext=|n=clip|s00e00=|season=|episode=|show=|sn=|en=|movie=clip|y=|year=|vf=|"
       "res=|src=|vc=|vcodec=|ac=|acodec=|group=|rg=|t=|air="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto p = plan_of({std::string(c.file)}, kAll);
    ASSERT_EQ(p.plan.size(), 1u);
    EXPECT_EQ(p.plan[0].source, c.file);
    EXPECT_EQ(p.plan[0].new_name, c.new_name);
    EXPECT_EQ(p.err, "");
  }
}

// "{name}.{ext}" already renders "Movie.Title.2010.mkv", and the plan still appends ".mkv" to it,
// so a template should leave the extension out.
TEST(CliPlan, TemplateWritingTheExtensionDoublesIt) {
  const auto p = plan_of({"a/Movie.Title.2010.MKV"}, "{name}.{ext}");
  ASSERT_EQ(p.plan.size(), 1u);
  EXPECT_EQ(p.plan[0].new_name, "Movie.Title.2010.mkv.mkv");
}

TEST(CliPlan, FilesThatDoNotRenderAreWarnedAndLeaveNoGap) {
  const auto p =
      plan_of({"rel/one.S01E01.mkv", "rel/notes.txt", "b\xFF/two.S01E02.mkv", "x.srt"}, "{s00e00}");
  // Four files go in and two render, so the third input becomes item 1: an index into the plan is
  // not an index into the inputs.
  ASSERT_EQ(p.plan.size(), 2u);
  EXPECT_EQ(p.plan[0].source, "rel/one.S01E01.mkv");
  EXPECT_EQ(p.plan[1].source, "b\xFF/two.S01E02.mkv");  // the bytes, not the text
  EXPECT_EQ(p.plan[1].new_name, "S01E02.mkv");
  EXPECT_EQ(p.out, "");
  // Warnings follow the order of the inputs, and each names the file with its folder and quotes
  // the template.
  EXPECT_EQ(p.err,
            "warning: couldn't render a name for rel/notes.txt (expression yields empty value: "
            "{s00e00}) - skipping\n"
            "warning: couldn't render a name for x.srt (expression yields empty value: "
            "{s00e00}) - skipping\n");
  EXPECT_TRUE(plan_of({}, "{n}").plan.empty());
}

}  // namespace
}  // namespace ot::cli
