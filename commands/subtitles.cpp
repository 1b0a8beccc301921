// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/subtitles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/settings.h"
#include "base/sys_error.h"
#include "base/try.h"
#include "core/file_system.h"
#include "core/paths.h"
#include "core/text.h"

namespace ot::commands {
namespace {

namespace os = core::web::opensubtitles;

constexpr std::string_view kDefaultLanguage = "en";

tl::unexpected<std::string> fail(std::string_view text) {
  return tl::make_unexpected(std::string(text));
}

constexpr std::size_t kMaxLanguageLength = 16;

// The language becomes part of a file name as it is (trimmed): a language code's letters,
// digits and "-" only, and short, so that nothing else reaches the name and no download from
// the daily quota is spent on a name the file system would refuse.
bool is_bad_language(std::string_view language) {
  const std::string_view code = core::text::trim(language);
  if (code.size() > kMaxLanguageLength) return true;
  return !std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// One component of a path, found lexically: empty components and "." (but a leading one) are
// not components at all, so "/a//b/./c" has the three components a, b and c.
struct Component {
  std::size_t begin = 0;
  std::size_t end = 0;
  enum class Kind { Current, Parent, Normal } kind = Kind::Normal;
};

std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  const bool absolute = !path.empty() && path.front() == '/';
  std::size_t pos = 0;
  while (pos <= path.size()) {
    const std::size_t slash = std::min(path.find('/', pos), path.size());
    const std::string_view part = path.substr(pos, slash - pos);
    if (part == ".") {
      if (pos == 0 && !absolute) out.push_back({pos, slash, Component::Kind::Current});
    } else if (part == "..") {
      out.push_back({pos, slash, Component::Kind::Parent});
    } else if (!part.empty()) {
      out.push_back({pos, slash, Component::Kind::Normal});
    }
    pos = slash + 1;
  }
  return out;
}

// The name without its last extension; a name whose only dot leads it is its own stem.
std::string_view file_stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Writes `text` to a new hidden file beside `target` and renames it over `target`: whatever stood
// there (a file, a planted link) is replaced as a whole, never written through, and a failure
// leaves it as it was. 0 or the errno of the step that failed.
int write_beside(const std::filesystem::path& target, std::string_view text) {
  core::fs_ops::TempFile temp;
  if (const int err = core::fs_ops::create_temp_beside(target, 0666, temp); err != 0) return err;
  const int fd = temp.fd;
  int err = 0;
  while (err == 0 && !text.empty()) {
    const ssize_t n =
        ::write(fd, text.data(), std::min<std::size_t>(text.size(), std::size_t{1} << 30));
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.path.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(temp.path.c_str());
  return err;
}

}  // namespace

core::Json to_json(const SubtitleDownloadOutcome& outcome) {
  core::Json j = core::Json::object();
  j["savedPath"] = outcome.saved_path;
  j["remainingDownloads"] = outcome.remaining_downloads;
  j["allowedDownloads"] = outcome.allowed_downloads;
  return j;
}

namespace {

// The page's text of a failed request: no stored credential shows in it.
tl::unexpected<std::string> failed_request(const Host& app, const os::OpensubtitlesError& error) {
  return tl::make_unexpected(core::web::hide_credentials(
      describe_error(error), app::settings::credentials(app::settings::load(app))));
}

}  // namespace

std::string describe_error(const os::OpensubtitlesError& error) {
  if (error.is_login_failed()) return std::string(kOpensubtitlesLoginFailedText);
  return error.display_text();
}

tl::expected<std::string, std::string> subtitle_path_for(std::string_view video_path,
                                                         std::string_view language) {
  if (video_path.find('\0') != std::string_view::npos) return fail(core::kNulInPathText);
  if (is_bad_language(language)) return fail(kBadSubtitleLanguageText);

  const auto parts = components(video_path);
  if (parts.empty()) return fail(fmt::format("{} has no parent directory", video_path));
  const Component& last = parts.back();
  if (last.kind != Component::Kind::Normal)
    return fail(fmt::format("{} has no filename", video_path));

  // The parent ends where the component before the last one ends; a lone last component has
  // the root (absolute path) or the empty parent.
  std::string_view parent;
  if (parts.size() > 1)
    parent = video_path.substr(0, parts[parts.size() - 2].end);
  else if (video_path.front() == '/')
    parent = video_path.substr(0, 1);

  const std::string_view name = video_path.substr(last.begin, last.end - last.begin);
  const std::string_view trimmed = core::text::trim(language);
  const std::string_view separator = parent.empty() || parent.back() == '/' ? "" : "/";
  return fmt::format("{}{}{}.{}.srt", parent, separator, file_stem(name),
                     trimmed.empty() ? kDefaultLanguage : trimmed);
}

Answer search_subtitles(const Host& app, const std::string& query,
                        std::optional<std::uint32_t> season, std::optional<std::uint32_t> episode,
                        std::optional<std::uint32_t> year, const std::string& language) {
  auto key = app::settings::opensubtitles_api_key(app);
  if (!key) return fail(kNoOpensubtitlesKeyText);
  const os::OpensubtitlesClient client(std::move(*key), app.services().endpoints.opensubtitles,
                                       app.services().http, app.services().pacers.opensubtitles);

  os::SearchParams params{query,
                          core::text::is_blank(language) ? std::string(kDefaultLanguage) : language,
                          season, episode, year};
  auto results = client.search(params);
  if (!results) return failed_request(app, results.error());
  core::Json list = core::Json::array();
  for (const auto& r : *results) list.push_back(os::to_json(r));
  return list;
}

Answer download_subtitle(const Host& app, std::uint64_t file_id, const std::string& video_path,
                         const std::string& language) {
  // Every check that needs no request comes first, so a download the service would count is
  // only asked for when it can be kept.
  auto key = app::settings::opensubtitles_api_key(app);
  if (!key) return fail(kNoOpensubtitlesKeyText);
  const auto username = app::settings::opensubtitles_username(app);
  if (!username) return fail(kNoOpensubtitlesLoginText);
  const auto password = app::settings::opensubtitles_password(app);
  if (!password) return fail(kNoOpensubtitlesLoginText);
  if (is_bad_language(language)) return fail(kBadSubtitleLanguageText);

  const os::OpensubtitlesClient client(std::move(*key), app.services().endpoints.opensubtitles,
                                       app.services().http, app.services().pacers.opensubtitles);
  const auto session = client.login(*username, *password);
  if (!session) return failed_request(app, session.error());
  const auto download = client.download(session->token, file_id);
  if (!download) return failed_request(app, download.error());
  const auto text = client.fetch_subtitle_text(download->link);
  if (!text) return failed_request(app, text.error());

  std::string target = OT_TRY(subtitle_path_for(video_path, language));
  const std::filesystem::path path = OT_TRY(core::path_from_text(target));
  if (const int err = write_beside(path, *text); err != 0) {
    return tl::make_unexpected(
        fmt::format("couldn't write {}: {}", target, base::sys_error_text(err)));
  }

  // The download reply no longer names the daily quota; the login reply does.
  const std::int64_t allowed = download->allowed.value_or(session->allowed_downloads.value_or(0));
  return to_json(SubtitleDownloadOutcome{std::move(target), download->remaining, allowed});
}

}  // namespace ot::commands
