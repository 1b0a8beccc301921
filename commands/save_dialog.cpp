// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/save_dialog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/sys_error.h"
#include "base/try.h"
#include "core/atomic_file.h"
#include "core/paths.h"

namespace ot::commands {
namespace {

// Without a file beside it there is no copy to fall back on, so the old content goes only once
// the new one has room: the space is reserved first (where the file system can), the new bytes
// are written over the old and the rest is cut off last. A full disk then leaves the file as it
// was.
int write_in_place(const std::filesystem::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno;
  int err = 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    err = errno;
  else if (!S_ISREG(st.st_mode))
    err = EINVAL;
  if (err == 0 && !content.empty() &&
      ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(content.size())) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS && errno != EINTR)
    err = errno;
  for (std::size_t done = 0; err == 0 && done < content.size();) {
    const ssize_t n =
        ::pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (err == 0 && ::ftruncate(fd, static_cast<off_t>(content.size())) != 0) err = errno;
  if (err == 0 && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) err = errno;
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  return err;
}

}  // namespace

tl::expected<void, std::string> write_whole_file(const std::filesystem::path& path,
                                                 std::string_view content) {
  // Only a regular file is replaced: a folder, FIFO or device at the chosen place is refused
  // before anything is written.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return tl::make_unexpected(S_ISDIR(st.st_mode) ? base::sys_error_text(EISDIR)
                                                   : std::string("not a regular file"));
  }
  // The new content takes the name only once it is complete, so a full disk leaves the old file
  // as it was; the user chose this file, so it keeps its mode and a link to it stays a link.
  int err = core::replace_chosen_file(path, content);
  // A file the user may write in a folder they may not gets no file beside it: it is written in
  // place, as the only way to write it at all.
  if ((err == EACCES || err == EPERM) && ::stat(path.c_str(), &st) == 0)
    err = write_in_place(path, content);
  if (err != 0) return tl::make_unexpected(base::sys_error_text(err));
  return {};
}

Answer save_text_via_dialog(const Host& app, const std::string& suggested_name,
                            std::string_view content) {
  const auto chosen = app.dialogs().save_file(suggested_name);
  if (!chosen) return core::Json(nullptr);
  OT_TRY_VOID(write_whole_file(*chosen, content));
  return core::Json(core::path_text(*chosen));
}

}  // namespace ot::commands
