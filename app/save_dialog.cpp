#include "app/save_dialog.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/atomic_file.h"
#include "core/paths.h"
#include "core/sys_error.h"

namespace ot::app {

tl::expected<void, std::string> write_whole_file(const std::filesystem::path& path, std::string_view content) {
  // Only a regular file is replaced: a folder, FIFO or device at the chosen place is refused
  // before anything is written.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return tl::make_unexpected(S_ISDIR(st.st_mode) ? core::sys_error_text(EISDIR)
                                                   : std::string("not a regular file"));
  }
  // The new content takes the name only once it is complete, so a full disk leaves the old file
  // as it was; the user chose this file, so it keeps its mode and a link to it stays a link.
  if (const int err = core::replace_chosen_file(path, content); err != 0) {
    return tl::make_unexpected(core::sys_error_text(err));
  }
  return {};
}

Answer save_text_via_dialog(const AppHandle& app, const std::string& suggested_name, std::string_view content) {
  const auto chosen = app.dialogs().save_file(suggested_name);
  if (!chosen) return core::Json(nullptr);
  if (auto written = write_whole_file(*chosen, content); !written) return tl::make_unexpected(written.error());
  return core::Json(core::path_text(*chosen));
}

}  // namespace ot::app
