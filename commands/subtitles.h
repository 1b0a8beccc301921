// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Subtitles panel's two commands: search OpenSubtitles for a title, and download one
// subtitle into the video's folder as "<video stem>.<language>.srt". Credentials come from the
// settings, read afresh by every command; every failure is one text for the page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "commands/host.h"
#include "core/json.h"
#include "core/web/opensubtitles.h"

namespace ot::commands {

inline constexpr std::string_view kNoOpensubtitlesKeyText =
    "Add a free OpenSubtitles API key in Subtitle Settings first.";
inline constexpr std::string_view kNoOpensubtitlesLoginText =
    "Add your OpenSubtitles account login in Subtitle Settings first - downloading needs it, even "
    "though "
    "searching doesn't.";
inline constexpr std::string_view kOpensubtitlesLoginFailedText =
    "OpenSubtitles login failed - check the username and password in Subtitle Settings.";
// The language becomes part of one file name and must not reach into another folder.
inline constexpr std::string_view kBadSubtitleLanguageText =
    "A subtitle language can't contain \"/\", \"\\\" or a NUL character.";

struct SubtitleDownloadOutcome {
  std::string saved_path;
  std::int64_t remaining_downloads = 0;
  std::int64_t allowed_downloads = 0;
  bool operator==(const SubtitleDownloadOutcome&) const = default;
};

// {"savedPath", "remainingDownloads", "allowedDownloads"}
[[nodiscard]] core::Json to_json(const SubtitleDownloadOutcome& outcome);

// The page's wording of a client error: its own text for a refused login, else the display text.
[[nodiscard]] std::string describe_error(const core::web::opensubtitles::OpensubtitlesError& error);

// Where the subtitle of `video_path` goes: its folder (found lexically), its stem, ".", the
// language trimmed ("en" when blank), ".srt". Errors: "<path> has no parent directory",
// "<path> has no filename", a NUL in the path, or a language holding anything but ASCII
// letters, digits and "-", or longer than 16 characters (kBadSubtitleLanguageText).
[[nodiscard]] tl::expected<std::string, std::string> subtitle_path_for(std::string_view video_path,
                                                                       std::string_view language);

// Answers the list of SubtitleResult. The language is sent as given, "en" when blank.
[[nodiscard]] Answer search_subtitles(const Host& app, const std::string& query,
                                      std::optional<std::uint32_t> season,
                                      std::optional<std::uint32_t> episode,
                                      std::optional<std::uint32_t> year,
                                      const std::string& language);

// Logs in, asks for the file, fetches its text and only then writes it beside the video (through
// a temporary file renamed into place, so a link planted at the target is replaced, never
// followed). Answers a SubtitleDownloadOutcome.
[[nodiscard]] Answer download_subtitle(const Host& app, std::uint64_t file_id,
                                       const std::string& video_path, const std::string& language);

}  // namespace ot::commands
