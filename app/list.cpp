/*
 * Saves a text through the dialog, adding ".txt" even to a name that has it.
 */
#include "app/list.h"

#include "app/save_dialog.h"

namespace ot::app {

Answer export_text_list(const AppHandle& app, const std::string& default_name, const std::string& content) {
  return save_text_via_dialog(app, default_name + ".txt", content);
}

}  // namespace ot::app
