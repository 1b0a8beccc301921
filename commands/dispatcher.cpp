// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/dispatcher.h"

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "base/try.h"
#include "commands/command_args.h"
#include "commands/episodes.h"
#include "commands/files.h"
#include "commands/guess.h"
#include "commands/history.h"
#include "commands/list.h"
#include "commands/metadata_batch.h"
#include "commands/presets.h"
#include "commands/probe.h"
#include "commands/rename.h"
#include "commands/render.h"
#include "commands/runtime.h"
#include "commands/settings.h"
#include "commands/sfv.h"
#include "commands/subtitles.h"
#include "core/rename.h"
#include "core/sfv.h"

namespace ot::commands {
namespace {

using core::Json;

enum class Kind {
  Sync,   // decoded and answered on the calling thread (the window's main thread)
  Async,  // decoded in a task; the handler runs on the pool for blocking work
};

// What an asynchronous command answers when its handler throws.
enum class IfAbnormal {
  Fail,       // the runtime's text
  EmptyList,  // list commands report per item, so a lost batch is an empty list
};

// An answer as it is sent: the value written as compact JSON, or the text of a failure.
using Written = tl::expected<std::string, std::string>;

// A handler with its decoded arguments bound, ready to run; it writes its own answer, on the
// thread that ran it.
using Call = std::function<Written()>;
using Prepared = tl::expected<Call, std::string>;

// Decodes the arguments by key, then binds them to the handler. The runtime is there for the
// handlers that start further tasks of their own (the metadata batches).
using Prepare = Prepared (*)(const CommandArgs&, const Host&, TaskRuntime&);

// The argument keys a command reads, all of them, as the page's command list names them.
struct Keys {
  std::array<std::string_view, 5> names{};
  std::size_t count = 0;

  constexpr Keys() = default;
  template <typename... Name>
  constexpr Keys(Name... name) : names{std::string_view(name)...}, count(sizeof...(Name)) {}
  [[nodiscard]] std::span<const std::string_view> view() const { return {names.data(), count}; }
};

struct Command {
  std::string_view name;
  Kind kind;
  IfAbnormal if_abnormal;
  Keys keys;
  Prepare prepare;
};

// Handlers either never fail (a JSON value, or one already written) or answer a value or a text
// (Answer).
template <typename F>
Call call(F f) {
  return [f = std::move(f)]() mutable -> Written {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_same_v<R, Answer>) {
      return core::json::to_compact(OT_TRY(f()));
    } else if constexpr (std::is_same_v<R, CompactJson>) {
      return f().text;
    } else if constexpr (std::is_same_v<R, WrittenAnswer>) {
      return OT_TRY(f()).text;
    } else {
      return core::json::to_compact(f());
    }
  };
}

constexpr auto Sync = Kind::Sync;
constexpr auto Async = Kind::Async;
constexpr auto Fail = IfAbnormal::Fail;
constexpr auto EmptyList = IfAbnormal::EmptyList;

// Every command of the bridge, in one place. Argument keys and kinds are the page's contract.
const std::array<Command, 46> kCommands{{
    // Naming core.
    {"render_expression", Sync, Fail, {"expression", "bindings"},
     [](const CommandArgs& a, const Host&, TaskRuntime&) -> Prepared {
       auto expression = OT_TRY(a.text("expression"));
       auto bindings = OT_TRY(a.text_map("bindings"));
       return call([expression = std::move(expression), bindings = std::move(bindings)] {
         return render_expression(expression, bindings);
       });
     }},
    {"guess_episode", Sync, Fail, {"filename"},
     [](const CommandArgs& a, const Host&, TaskRuntime&) -> Prepared {
       auto filename = OT_TRY(a.text("filename"));
       return call([filename = std::move(filename)] { return guess_episode(filename); });
     }},
    {"guess_movie", Sync, Fail, {"filename"},
     [](const CommandArgs& a, const Host&, TaskRuntime&) -> Prepared {
       auto filename = OT_TRY(a.text("filename"));
       return call([filename = std::move(filename)] { return guess_movie(filename); });
     }},
    {"guess_release_info", Sync, Fail, {"filename"},
     [](const CommandArgs& a, const Host&, TaskRuntime&) -> Prepared {
       auto filename = OT_TRY(a.text("filename"));
       return call([filename = std::move(filename)] { return guess_release_info(filename); });
     }},

    // File operations.
    {"execute_rename", Async, EmptyList, {"items", "action", "conflict"},
     [](const CommandArgs& a, const Host& app, TaskRuntime&) -> Prepared {
       auto items = OT_TRY(a.records("items", core::parse_rename_plan_item));
       auto action = OT_TRY(a.enumeration("action", core::parse_rename_action));
       auto conflict = OT_TRY(a.enumeration("conflict", core::parse_conflict_policy));
       return call([&app, items = std::move(items), action, conflict]() mutable {
         return execute_rename(app, std::move(items), action, conflict);
       });
     }},
    {"expand_dropped_paths", Async, EmptyList, {"paths"},
     [](const CommandArgs& a, const Host&, TaskRuntime&) -> Prepared {
       auto paths = OT_TRY(a.texts("paths"));
       return call([paths = std::move(paths)] { return expand_dropped_paths(paths); });
     }},
    {"pick_folder", Async, EmptyList, {},
     [](const CommandArgs&, const Host& app, TaskRuntime&) -> Prepared {
       return call([&app] { return pick_folder(app); });
     }},
    {"pick_files", Async, EmptyList, {},
     [](const CommandArgs&, const Host& app, TaskRuntime&) -> Prepared {
       return call([&app] { return pick_files(app); });
     }},

    // Presets.
    {"save_preset", Sync, Fail, {"slot", "expression"},
     [](const CommandArgs& a, const Host& app, TaskRuntime&) -> Prepared {
       auto slot = OT_TRY(a.text("slot"));
       auto expression = OT_TRY(a.text("expression"));
       return call([&app, slot = std::move(slot), expression = std::move(expression)] {
         return save_preset(app, slot, expression);
       });
     }},
    {"list_presets", Sync, Fail, {},
     [](const CommandArgs&, const Host& app, TaskRuntime&) -> Prepared {
       return call([&app] { return list_presets(app); });
     }},
    {"delete_preset", Sync, Fail, {"slot"},
     [](const CommandArgs& a, const Host& app, TaskRuntime&) -> Prepared {
       auto slot = OT_TRY(a.text("slot"));
       return call([&app, slot = std::move(slot)] { return delete_preset(app, slot); });
     }},

    // Undo history.
    {"undo_rename_batch", Sync, Fail, {"batchId"},
     [](const CommandArgs& a, const Host& app, TaskRuntime&) -> Prepared {
       auto batch_id = OT_TRY(a.text("batchId"));
       return call(
           [&app, batch_id = std::move(batch_id)] { return undo_rename_batch(app, batch_id); });
     }},
    {"list_rename_history", Sync, Fail, {},
     [](const CommandArgs&, const Host& app, TaskRuntime&) -> Prepared {
       return call([&app] { return list_rename_history(app); });
     }},
    {"rename_history_error", Sync, Fail, {},
     [](const CommandArgs&, const Host&, TaskRuntime&) -> Prepared {
       return call([] { return rename_history_error(); });
     }},
    // The list in pieces, read off the main thread: scanning a large history takes a while.
    {"list_rename_history_batches", Async, Fail, {},
     [](const CommandArgs&, const Host& app, TaskRuntime&) -> Prepared {
       return call([&app] { return list_rename_history_batches(app); });
     }},
    {"list_rename_history_entries", Async, Fail, {"index", "batchId"},
     [](const CommandArgs& a, const Host& app, TaskRuntime&) -> Prepared {
       auto index = OT_TRY(a.uint32("index"));
       auto batch_id = OT_TRY(a.text("batchId"));
       return call([&app, index, batch_id = std::move(batch_id)] {
         return list_rename_history_entries(app, index, batch_id);
       });
     }},

    // Probe, lists, checksums.
    {"probe_media_files", Async, EmptyList, {"paths"},
     [](const CommandArgs& a, const Host&, TaskRuntime&) -> Prepared {
       auto paths = OT_TRY(a.texts("paths"));
       return call([paths = std::move(paths)] { return probe_media_files(paths); });
     }},
    {"export_text_list", Async, Fail, {"defaultName", "content"},
     [](const CommandArgs& a, const Host& app, TaskRuntime&) -> Prepared {
       auto default_name = OT_TRY(a.text("defaultName"));
       auto content = OT_TRY(a.text("content"));
       return call([&app, default_name = std::move(default_name), content = std::move(content)] {
         return export_text_list(app, default_name, content);
       });
     }},
    {"compute_naming_hashes", Async, EmptyList, {"paths"},
     [](const CommandArgs& a, const Host&, TaskRuntime&) -> Prepared {
       auto paths = OT_TRY(a.texts("paths"));
       return call([paths = std::move(paths)] { return compute_naming_hashes(paths); });
     }},
    {"verify_checksum_file", Async, Fail, {"checksumFilePath", "kind"},
     [](const CommandArgs& a, const Host&, TaskRuntime&) -> Prepared {
       auto checksum_file_path = OT_TRY(a.text("checksumFilePath"));
       auto kind = OT_TRY(a.enumeration("kind", core::parse_checksum_kind));
       return call([checksum_file_path = std::move(checksum_file_path), kind] {
         return verify_checksum_file(checksum_file_path, kind);
       });
     }},
    {"save_checksum_file", Async, Fail, {"defaultName", "rows", "kind"},
     [](const CommandArgs& a, const Host& app, TaskRuntime&) -> Prepared {
       auto default_name = OT_TRY(a.text("defaultName"));
       auto rows = OT_TRY(a.records("rows", core::parse_checksum_file_row));
       auto kind = OT_TRY(a.enumeration("kind", core::parse_checksum_kind));
       return call([&app, default_name = std::move(default_name), rows = std::move(rows), kind] {
         return save_checksum_file(app, default_name, rows, kind);
       });
     }},
    {"compute_checksums", Async, EmptyList, {"paths", "kind"},
     [](const CommandArgs& a, const Host&, TaskRuntime&) -> Prepared {
       auto paths = OT_TRY(a.texts("paths"));
       auto kind = OT_TRY(a.enumeration("kind", core::parse_checksum_kind));
       return call([paths = std::move(paths), kind] { return compute_checksums(paths, kind); });
     }},

    // Online metadata and subtitles.
    {"browse_episodes", Async, Fail, {"seriesQuery", "season"},
     [](const CommandArgs& a, const Host& app, TaskRuntime&) -> Prepared {
       auto series_query = OT_TRY(a.text("seriesQuery"));
       auto season = OT_TRY(a.int32("season"));
       return call([&app, series_query = std::move(series_query), season] {
         return browse_episodes(app, series_query, season);
       });
     }},
    {"download_subtitle", Async, Fail, {"fileId", "videoPath", "language"},
     [](const CommandArgs& a, const Host& app, TaskRuntime&) -> Prepared {
       auto file_id = OT_TRY(a.uint64("fileId"));
       auto video_path = OT_TRY(a.text("videoPath"));
       auto language = OT_TRY(a.text("language"));
       return call(
           [&app, file_id, video_path = std::move(video_path), language = std::move(language)] {
             return download_subtitle(app, file_id, video_path, language);
           });
     }},
    {"search_subtitles", Async, Fail, {"query", "season", "episode", "year", "language"},
     [](const CommandArgs& a, const Host& app, TaskRuntime&) -> Prepared {
       auto query = OT_TRY(a.text("query"));
       auto season = OT_TRY(a.optional_uint32("season"));
       auto episode = OT_TRY(a.optional_uint32("episode"));
       auto year = OT_TRY(a.optional_uint32("year"));
       auto language = OT_TRY(a.text("language"));
       return call(
           [&app, query = std::move(query), season, episode, year, language = std::move(language)] {
             return search_subtitles(app, query, season, episode, year, language);
           });
     }},

    // Settings.
    {"save_theme", Sync, Fail, {"theme"},
     [](const CommandArgs& a, const Host& app, TaskRuntime&) -> Prepared {
       auto theme = OT_TRY(a.text("theme"));
       return call([&app, theme = std::move(theme)] { return save_theme(app, theme); });
     }},
    {"get_theme", Sync, Fail, {},
     [](const CommandArgs&, const Host& app, TaskRuntime&) -> Prepared {
       return call([&app] { return get_theme(app); });
     }},
    {"save_last_movie_naming_scheme", Sync, Fail, {"expression"},
     [](const CommandArgs& a, const Host& app, TaskRuntime&) -> Prepared {
       auto expression = OT_TRY(a.text("expression"));
       return call([&app, expression = std::move(expression)] {
         return save_last_movie_naming_scheme(app, expression);
       });
     }},
    {"get_last_movie_naming_scheme", Sync, Fail, {},
     [](const CommandArgs&, const Host& app, TaskRuntime&) -> Prepared {
       return call([&app] { return get_last_movie_naming_scheme(app); });
     }},
    {"save_last_naming_scheme", Sync, Fail, {"expression"},
     [](const CommandArgs& a, const Host& app, TaskRuntime&) -> Prepared {
       auto expression = OT_TRY(a.text("expression"));
       return call([&app, expression = std::move(expression)] {
         return save_last_naming_scheme(app, expression);
       });
     }},
    {"get_last_naming_scheme", Sync, Fail, {},
     [](const CommandArgs&, const Host& app, TaskRuntime&) -> Prepared {
       return call([&app] { return get_last_naming_scheme(app); });
     }},
    {"save_opensubtitles_login", Sync, Fail, {"username", "password"},
     [](const CommandArgs& a, const Host& app, TaskRuntime&) -> Prepared {
       auto username = OT_TRY(a.text("username"));
       auto password = OT_TRY(a.text("password"));
       return call([&app, username = std::move(username), password = std::move(password)] {
         return save_opensubtitles_login(app, username, password);
       });
     }},
    {"has_opensubtitles_password", Sync, Fail, {},
     [](const CommandArgs&, const Host& app, TaskRuntime&) -> Prepared {
       return call([&app] { return has_opensubtitles_password(app); });
     }},
    {"get_opensubtitles_username", Sync, Fail, {},
     [](const CommandArgs&, const Host& app, TaskRuntime&) -> Prepared {
       return call([&app] { return get_opensubtitles_username(app); });
     }},
    {"save_opensubtitles_api_key", Sync, Fail, {"key"},
     [](const CommandArgs& a, const Host& app, TaskRuntime&) -> Prepared {
       auto key = OT_TRY(a.text("key"));
       return call([&app, key = std::move(key)] { return save_opensubtitles_api_key(app, key); });
     }},
    {"get_opensubtitles_api_key", Sync, Fail, {},
     [](const CommandArgs&, const Host& app, TaskRuntime&) -> Prepared {
       return call([&app] { return get_opensubtitles_api_key(app); });
     }},
    {"save_movie_metadata_source", Sync, Fail, {"source"},
     [](const CommandArgs& a, const Host& app, TaskRuntime&) -> Prepared {
       auto source = OT_TRY(a.enumeration("source", app::parse_movie_metadata_source));
       return call([&app, source] { return save_movie_metadata_source(app, source); });
     }},
    {"get_movie_metadata_source", Sync, Fail, {},
     [](const CommandArgs&, const Host& app, TaskRuntime&) -> Prepared {
       return call([&app] { return get_movie_metadata_source(app); });
     }},
    {"save_tv_metadata_source", Sync, Fail, {"source"},
     [](const CommandArgs& a, const Host& app, TaskRuntime&) -> Prepared {
       auto source = OT_TRY(a.enumeration("source", app::parse_tv_metadata_source));
       return call([&app, source] { return save_tv_metadata_source(app, source); });
     }},
    {"get_tv_metadata_source", Sync, Fail, {},
     [](const CommandArgs&, const Host& app, TaskRuntime&) -> Prepared {
       return call([&app] { return get_tv_metadata_source(app); });
     }},
    {"save_omdb_api_key", Sync, Fail, {"key"},
     [](const CommandArgs& a, const Host& app, TaskRuntime&) -> Prepared {
       auto key = OT_TRY(a.text("key"));
       return call([&app, key = std::move(key)] { return save_omdb_api_key(app, key); });
     }},
    {"get_omdb_api_key", Sync, Fail, {},
     [](const CommandArgs&, const Host& app, TaskRuntime&) -> Prepared {
       return call([&app] { return get_omdb_api_key(app); });
     }},
    {"save_tmdb_token", Sync, Fail, {"token"},
     [](const CommandArgs& a, const Host& app, TaskRuntime&) -> Prepared {
       auto token = OT_TRY(a.text("token"));
       return call([&app, token = std::move(token)] { return save_tmdb_token(app, token); });
     }},
    {"get_tmdb_token", Sync, Fail, {},
     [](const CommandArgs&, const Host& app, TaskRuntime&) -> Prepared {
       return call([&app] { return get_tmdb_token(app); });
     }},

    // Metadata batches.
    {"fetch_movie_metadata", Async, EmptyList, {"items"},
     [](const CommandArgs& a, const Host& app, TaskRuntime& runtime) -> Prepared {
       auto items = OT_TRY(a.records("items", metadata_batch::parse_movie_fetch_query));
       return call([&app, &runtime, items = std::move(items)]() mutable {
         return fetch_movie_metadata(app, runtime, std::move(items));
       });
     }},
    {"fetch_metadata", Async, EmptyList, {"items"},
     [](const CommandArgs& a, const Host& app, TaskRuntime& runtime) -> Prepared {
       auto items = OT_TRY(a.records("items", metadata_batch::parse_fetch_query));
       return call([&app, &runtime, items = std::move(items)]() mutable {
         return fetch_metadata(app, runtime, std::move(items));
       });
     }},
}};

const Command* find_command(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

void send(shell::Reply& reply, Written answer) {
  if (answer) {
    reply.ok(std::move(*answer));
  } else {
    reply.err(std::move(answer).error());
  }
}

Written abnormal_end(const Command& c) {
  if (c.if_abnormal == IfAbnormal::EmptyList) return std::string("[]");
  return tl::make_unexpected(std::string(kAbnormalEndText));
}

// Decodes the arguments, held to the keys of the command's entry; an entry naming a key that
// its handler never reads is refused like one whose handler reads a key it does not name.
Prepared prepare(const Command& c, const Json& args, const Host& app, TaskRuntime& runtime) {
  const CommandArgs reader(c.name, c.keys.view(), args);
  auto prepared = c.prepare(reader, app, runtime);
  if (!prepared) return prepared;
  if (const auto key = reader.unread()) {
    return tl::make_unexpected(
        fmt::format("command `{}` names the argument `{}` but never reads it", c.name, *key));
  }
  return prepared;
}

// Decoding, then the handler; a throw anywhere becomes the command's abnormal answer.
Written run_here(const Command& c, const Json& args, const Host& app, TaskRuntime& runtime) {
  try {
    auto prepared = OT_TRY(prepare(c, args, app, runtime));
    return prepared();
  } catch (...) {
    return abnormal_end(c);
  }
}

}  // namespace

std::vector<CommandEntry> command_table() {
  std::vector<CommandEntry> table;
  table.reserve(kCommands.size());
  for (const auto& c : kCommands) table.push_back({c.name, c.kind == Kind::Sync, c.keys.view()});
  return table;
}

bool command_dispatcher(shell::Invocation& invocation, const Host& app, TaskRuntime& runtime) {
  const Command* command = find_command(invocation.name);
  if (command == nullptr) return false;
  auto reply = invocation.reply;
  if (!reply) return true;  // nobody to answer; running the command would change things unseen

  if (command->kind == Kind::Sync) {
    send(*reply, run_here(*command, invocation.args, app, runtime));
    return true;
  }

  // The task decodes; the handler goes to the blocking pool, so no task worker waits on a
  // dialog or a disk. The answer leaves from whichever thread ends the work.
  runtime.spawn([command, args = std::move(invocation.args), reply, &app, &runtime] {
    try {
      auto prepared = prepare(*command, args, app, runtime);
      if (!prepared) {
        reply->err(std::move(prepared).error());
        return;
      }
      runtime.spawn_blocking([command, call = std::move(*prepared), reply] {
        Written answer;
        try {
          answer = call();
        } catch (...) {
          answer = abnormal_end(*command);
        }
        send(*reply, std::move(answer));
      });
    } catch (...) {
      send(*reply, abnormal_end(*command));
    }
  });
  return true;
}

}  // namespace ot::commands
