// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/sfv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/sys_error.h"
#include "base/try.h"
#include "base/unique_fd.h"
#include "commands/save_dialog.h"
#include "core/paths.h"

namespace ot::commands {
namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
// A checksum list of a whole library is a few MiB; a file far larger than this is not one,
// and reading it whole would only exhaust memory.
constexpr std::size_t kMaxChecksumFileBytes = 256u << 20;

// Where a partial UTF-8 sequence at the end of `s` starts (s.size() when there is none).
std::size_t complete_prefix(std::string_view s) {
  std::size_t back = 0;
  for (std::size_t i = s.size(); i > 0 && back < 4; --i, ++back) {
    const auto b = static_cast<unsigned char>(s[i - 1]);
    if ((b & 0xC0) != 0x80) return (b & 0x80) != 0 ? i - 1 : s.size();
  }
  return s.size();
}

// The whole file as UTF-8 text. Only a regular file is read, and invalid UTF-8 stops the
// reading as soon as it shows, so picking a video by mistake fails at once.
tl::expected<std::string, std::string> read_text_file(const std::string& path_text) {
  const auto path = OT_TRY(core::path_from_text(path_text));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return tl::make_unexpected(base::last_sys_error());
  if (S_ISDIR(st.st_mode)) return tl::make_unexpected(base::sys_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return tl::make_unexpected(std::string("not a regular file"));
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return tl::make_unexpected(base::last_sys_error());
  std::string text;
  std::size_t checked = 0;
  tl::expected<std::string, std::string> result;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = tl::make_unexpected(base::last_sys_error());
      break;
    }
    if (n == 0) {
      if (!core::is_valid_utf8(std::string_view(text).substr(checked))) {
        result = tl::make_unexpected(std::string(kNotUtf8));
      } else {
        result = std::move(text);
      }
      break;
    }
    if (text.size() + static_cast<std::size_t>(n) > kMaxChecksumFileBytes) {
      result = tl::make_unexpected(std::string("the checksum file is too large (over 256 MiB)"));
      break;
    }
    text.append(buf, static_cast<std::size_t>(n));
    const std::size_t upto = complete_prefix(text);
    if (upto > checked) {
      if (!core::is_valid_utf8(std::string_view(text).substr(checked, upto - checked))) {
        result = tl::make_unexpected(std::string(kNotUtf8));
        break;
      }
      checked = upto;
    }
  }
  return result;
}

// The folder the names are resolved against: the path without its last component, "." when
// it has none to remove.
std::filesystem::path base_folder(const std::string& path_text) {
  const std::filesystem::path p(path_text);
  if (!p.has_filename() && p.has_root_path() && p.relative_path().empty()) return ".";
  if (path_text.empty()) return ".";
  return p.parent_path();
}

}  // namespace

core::Json compute_checksums(const std::vector<std::string>& paths, core::ChecksumKind kind) {
  core::Json out = core::Json::array();
  for (const auto& path : paths) {
    core::ChecksumOutcome o{path, core::file_name_of(path), std::nullopt, std::nullopt};
    if (auto sum = core::compute_checksum(path, kind)) {
      o.checksum = std::move(*sum);
    } else {
      o.error = std::move(sum).error();
    }
    out.push_back(core::to_json(o));
  }
  return out;
}

core::Json compute_naming_hashes(const std::vector<std::string>& paths) {
  core::Json out = core::Json::array();
  for (const auto& path : paths) {
    core::NamingHashOutcome o{path, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    if (auto hashes = core::compute_all_checksums(path)) {
      o.crc32 = std::move(hashes->crc32);
      o.md5 = std::move(hashes->md5);
      o.sha1 = std::move(hashes->sha1);
    } else {
      o.error = std::move(hashes).error();
    }
    out.push_back(core::to_json(o));
  }
  return out;
}

Answer verify_checksum_file(const std::string& checksum_file_path, core::ChecksumKind kind) {
  const std::string text = OT_TRY(read_text_file(checksum_file_path));
  const auto entries = core::parse_checksum_file(text, kind);
  const auto base = base_folder(checksum_file_path);
  core::VerifyOutcome outcome{core::path_text(base), core::verify_entries(entries, base, kind)};
  return core::to_json(outcome);
}

Answer save_checksum_file(const Host& app, const std::string& default_name,
                          const std::vector<core::ChecksumFileRow>& rows, core::ChecksumKind kind) {
  std::vector<core::ChecksumEntry> entries;
  entries.reserve(rows.size());
  for (const auto& row : rows) entries.push_back({row.name, row.checksum});
  const std::string content = core::build_checksum_file(entries, kind);
  return save_text_via_dialog(app, default_name + "." + std::string(core::checksum_extension(kind)),
                              content);
}

}  // namespace ot::commands
