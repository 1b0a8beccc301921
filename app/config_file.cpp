// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/try.h"
#include "base/unique_fd.h"
#include "core/atomic_file.h"

namespace ot::app::config_file {
namespace {

// Our own files are a few kilobytes; anything this large is not one of them.
constexpr off_t kMaxFileSize = 64 << 20;
constexpr int kMaxDepth = 128;

struct NotAccepted {};

}  // namespace

FileRead read_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO planted under our name must not hang the window.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    return {errno == ENOENT || errno == ENOTDIR ? FileState::Missing : FileState::Unreadable, {}};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
    return {FileState::Unreadable, {}};
  }
  FileRead out{FileState::Read, {}};
  out.content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return {FileState::Unreadable, {}};
    }
    out.content.append(buffer, static_cast<std::size_t>(n));
    if (out.content.size() > static_cast<std::size_t>(kMaxFileSize))
      return {FileState::Unreadable, {}};
  }
  return out;
}

std::optional<core::Json> parse_object(std::string_view text,
                                       std::span<const std::string_view> unique_keys) {
  // The parser would skip a byte-order mark; our files never carry one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  std::vector<std::string> seen;
  auto callback = [&](int depth, nlohmann::detail::parse_event_t event,
                      core::Json& parsed) -> bool {
    if (depth > kMaxDepth) throw NotAccepted{};
    if (event == nlohmann::detail::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      for (const auto unique : unique_keys) {
        if (key != unique) continue;
        for (const auto& s : seen) {
          if (s == key) throw NotAccepted{};
        }
        seen.push_back(key);
      }
    }
    return true;
  };
  try {
    auto value = core::Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                                   /*ignore_comments=*/false);
    if (!value.is_object()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

tl::expected<void, std::string> replace(const std::filesystem::path& path, std::string_view content,
                                        bool keep_aside, bool private_to_owner) {
  if (keep_aside) {
    const auto aside = OT_TRY(core::keep_unreadable_aside(path));
    // What could not be read may still hold credentials: the kept copy is the owner's alone,
    // like the file that replaces it.
    struct stat st {};
    if (::stat(aside.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
      (void)::chmod(aside.c_str(), 0600);
    }
  }
  if (private_to_owner) {
    // Other names of the old file keep its content; they should not stay readable by others.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
      (void)::chmod(path.c_str(), 0600);
    }
  }
  OT_TRY_VOID(core::write_file_atomically(path, content, private_to_owner ? 0600 : 0666));
  // A narrow umask (0277, say) would leave the owner unable to write; the file is 0600 exactly.
  if (private_to_owner) (void)::chmod(path.c_str(), 0600);
  return {};
}

}  // namespace ot::app::config_file
