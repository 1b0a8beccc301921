#include "app/save_dialog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/paths.h"
#include "core/sys_error.h"

namespace ot::app {

tl::expected<void, std::string> write_whole_file(const std::filesystem::path& path, std::string_view content) {
  // Non-blocking open so a FIFO at the chosen place cannot hang the command; only a regular
  // file is written. The user chose this exact file, so it is replaced in place: its owner,
  // mode and links stay as they were.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return tl::make_unexpected(core::last_sys_error());
  const auto fail = [fd](std::string text) {
    ::close(fd);
    return tl::make_unexpected(std::move(text));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(core::last_sys_error());
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(core::last_sys_error());
    }
    done += static_cast<std::size_t>(n);
  }
  // A full disk or a network file system may only report the failure here.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return fail(core::last_sys_error());
  if (::close(fd) != 0 && errno != EINTR) return tl::make_unexpected(core::last_sys_error());
  return {};
}

Answer save_text_via_dialog(const AppHandle& app, const std::string& suggested_name, std::string_view content) {
  const auto chosen = app.dialogs().save_file(suggested_name);
  if (!chosen) return core::Json(nullptr);
  if (auto written = write_whole_file(*chosen, content); !written) return tl::make_unexpected(written.error());
  return core::Json(core::path_text(*chosen));
}

}  // namespace ot::app
