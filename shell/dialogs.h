// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The native file dialogs (GTK file choosers), callable from any thread: the call is carried to
// the main thread and the caller waits for the user's answer on a one-shot channel.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/host.h"

typedef struct _GtkWindow GtkWindow;

namespace ot::shell {

class NativeDialogs final : public Dialogs {
 public:
  NativeDialogs();
  ~NativeDialogs() override;

  std::optional<std::vector<std::filesystem::path>> open_files() override;
  std::optional<std::filesystem::path> choose_folder() override;
  std::optional<std::filesystem::path> save_file(const std::string& file_name) override;

  // Main thread only. The window the dialogs belong to; null while there is none.
  void set_parent(GtkWindow* parent);
  // Main thread only. Closes every open dialog as cancelled and answers every later call with
  // nothing, so no command waits for a window that is gone.
  void shut_down();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ot::shell
