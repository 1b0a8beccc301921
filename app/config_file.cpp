#include "app/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>  // renameat2
#include <vector>

#include <fmt/format.h>

#include "core/paths.h"
#include "core/sys_error.h"

namespace ot::app::config_file {
namespace {

// Our own files are a few kilobytes; anything this large is not one of them.
constexpr off_t kMaxFileSize = 64 << 20;
constexpr int kMaxDepth = 128;

struct NotAccepted {};

tl::expected<void, std::string> write_error(const std::filesystem::path& path, int err) {
  return tl::make_unexpected("couldn't write " + core::path_text(path) + ": " + core::sys_error_text(err));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // Closes now and reports the close's own error (0 when fine).
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::int64_t unix_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

FileRead read_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO planted under our name must not hang the window.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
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
    if (out.content.size() > static_cast<std::size_t>(kMaxFileSize)) return {FileState::Unreadable, {}};
  }
  return out;
}

std::optional<core::Json> parse_object(std::string_view text,
                                       std::span<const std::string_view> unique_keys) {
  // The parser would skip a byte-order mark; our files never carry one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  std::vector<std::string> seen;
  auto callback = [&](int depth, nlohmann::detail::parse_event_t event, core::Json& parsed) -> bool {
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

tl::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                      std::string_view content, mode_t mode,
                                                      bool exact_mode) {
  static std::atomic<unsigned> counter{0};
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // (Built with fmt: g++ 12 warns falsely about `"." + std::string` here under -O3.)
  const std::string stem = fmt::format(".{}.tmp-{}-", path.filename().string(), ::getpid());

  std::filesystem::path temp;
  int raw = -1;
  for (int attempt = 0; raw < 0; ++attempt) {
    temp = dir / (stem + std::to_string(counter.fetch_add(1)));
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (raw < 0 && (errno != EEXIST || attempt > 100)) return write_error(path, errno);
  }
  Fd fd(raw);
  auto fail = [&](int err) {
    ::unlink(temp.c_str());
    return write_error(path, err);
  };
  // Set before a single byte is written, so the content is never readable by others.
  if (exact_mode && ::fchmod(fd.get(), mode) != 0) return fail(errno);
  if (const int err = write_all(fd.get(), content); err != 0) return fail(err);
  if (::fdatasync(fd.get()) != 0) return fail(errno);
  if (const int err = fd.close(); err != 0) return fail(err);

  if (exact_mode) {
    // Other hard links keep the old content; they should not stay readable by others either.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777 & ~mode) != 0) {
      (void)::chmod(path.c_str(), mode);
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  return {};
}

tl::expected<void, std::string> keep_unreadable_aside(const std::filesystem::path& path) {
  // A second name for a file keeps its bytes while the first name stays in place, so a write
  // that fails afterwards has still changed nothing. What cannot be linked (a folder) moves.
  std::int64_t stamp = unix_millis();
  for (int attempt = 0;; ++attempt, ++stamp) {
    auto aside = path;
    aside += ".unreadable-" + std::to_string(stamp);
    if (::link(path.c_str(), aside.c_str()) == 0) return {};
    int err = errno;
    if (err == EPERM || err == EMLINK || err == EXDEV) {
      if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return {};
      err = errno;
      if (err == EINVAL || err == ENOSYS) {
        // A file system without the no-replace flag: check, then rename.
        struct stat st {};
        if (::lstat(aside.c_str(), &st) == 0) {
          err = EEXIST;
        } else if (::rename(path.c_str(), aside.c_str()) == 0) {
          return {};
        } else {
          err = errno;
        }
      }
    }
    if (err == ENOENT) return {};  // gone meanwhile: nothing left to keep
    if (err != EEXIST || attempt > 100) return write_error(path, err);
  }
}

}  // namespace ot::app::config_file
