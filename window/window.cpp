// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/window.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/sys_error.h"
#include "commands/dispatcher.h"
#include "commands/history.h"
#include "commands/host.h"
#include "commands/runtime.h"
#include "core/web/http.h"
#include "shell/shell.h"
#include "window/app_config.h"
#include "window/glib_log.h"

namespace ot::window {
namespace {

constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;

[[noreturn]] void stop(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::exit(101);
}

struct Startup {
  shell::AssetSource assets;
  std::optional<shell::AppContext> context;
};

void* build_context(void* data) {
  auto* startup = static_cast<Startup*>(data);
  try {
    startup->context = run_inner(startup->assets);
  } catch (...) {
    // Reported by the waiting thread: the context is missing.
  }
  return nullptr;
}

// Builds the application context on its own thread with an 8 MiB stack and waits for it.
shell::AppContext context_from_startup_thread(shell::AssetSource assets) {
  Startup startup{assets, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStartupStackBytes);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, build_context, &startup);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    stop("unable to create thread with 8MiB stack: " + base::sys_error_text(created));
  }
  pthread_setname_np(thread, "ot-startup");
  pthread_join(thread, nullptr);
  if (!startup.context) {
    stop("the generated application context failed during its creation");
  }
  return std::move(*startup.context);
}

}  // namespace

tl::expected<void, std::string> serve_until_closed(shell::Shell& shell, const commands::Host& app,
                                                   shell::AppContext context) {
  commands::TaskRuntime runtime;
  // A batch cut short last time (a crash, a kill, a power cut) becomes undoable again.
  runtime.spawn_blocking([&app] { commands::history::fold_left_journals(app); });
  shell.set_handler([&](shell::Invocation& invocation) {
    return commands::command_dispatcher(invocation, app, runtime);
  });
  auto ran = shell.run(std::move(context));
  // Nobody is left to see an answer: a lookup stalled on a silent server must not keep the
  // process alive until its stall bound. The runtime then waits only for work that ends by itself.
  app.services().http.stop->end();
  return ran;
}

void run() {
  shell::Shell shell;        // the builder, with its defaults
  shell.register_dialogs();  // the only extension
  commands::SystemHost app(shell.dialogs(), std::make_shared<GlibLog>());
  const shell::AssetSource assets = shell::page_assets();
  shell::AppContext context = context_from_startup_thread(assets);
  if (auto ran = serve_until_closed(shell, app, std::move(context)); !ran) {
    stop("error while running Olvane Tamberk: " + ran.error());
  }
}

}  // namespace ot::window
