// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/list.h"

#include "commands/save_dialog.h"

namespace ot::commands {

// Appends ".txt" to the suggested name and leaves the dialog, the writing and the answer to
// save_text_via_dialog.
Answer export_text_list(const Host& app, const std::string& default_name,
                        const std::string& content) {
  return save_text_via_dialog(app, default_name + ".txt", content);
}

}  // namespace ot::commands
