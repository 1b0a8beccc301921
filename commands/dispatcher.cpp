// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/dispatcher.h"

#include <array>
#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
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

using Kind = CommandKind;

// The keys by which a command of runs names its run: which series of runs, and which run of it.
constexpr std::string_view kSeriesKey = "series";
constexpr std::string_view kRunKey = "run";

// What an asynchronous command answers when its handler throws.
enum class IfAbnormal {
  Fail,       // the runtime's text
  EmptyList,  // list commands report per item, so a lost batch is an empty list
};
// A rename is the exception among the list commands: a batch that ended part-way may have moved
// files, which an empty list would report as "Moved 0 files.", so its throw fails the call.

// An answer as it is sent: the value written as compact JSON, or the text of a failure.
using Written = tl::expected<std::string, std::string>;

// A handler with its decoded arguments bound, ready to run; it writes its own answer, on the
// thread that ran it.
using Call = std::function<Written()>;
using Prepared = tl::expected<Call, std::string>;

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

// One argument as a command declares it: its key, and the reader that decodes it to its type.
template <typename Reader>
struct Arg {
  std::string_view key;
};

// A reader through one of the typed accessors of CommandArgs.
template <auto Accessor>
struct Read {
  static auto read(const CommandArgs& a, std::string_view key) { return (a.*Accessor)(key); }
};
// Readers through an owner's parse function: a string of an enumeration, a list of records.
template <auto Parse>
struct ReadEnumeration {
  static auto read(const CommandArgs& a, std::string_view key) { return a.enumeration(key, Parse); }
};
template <auto Parse>
struct ReadRecords {
  static auto read(const CommandArgs& a, std::string_view key) { return a.records(key, Parse); }
};

template <typename Reader>
constexpr Arg<Reader> arg(std::string_view key) {
  return {key};
}

// The argument types a command can declare.
constexpr auto text = arg<Read<&CommandArgs::text>>;
constexpr auto texts = arg<Read<&CommandArgs::texts>>;
constexpr auto text_map = arg<Read<&CommandArgs::text_map>>;
constexpr auto int32 = arg<Read<&CommandArgs::int32>>;
constexpr auto uint32 = arg<Read<&CommandArgs::uint32>>;
constexpr auto uint64 = arg<Read<&CommandArgs::uint64>>;
constexpr auto optional_uint32 = arg<Read<&CommandArgs::optional_uint32>>;
template <auto Parse>
constexpr auto enumeration = arg<ReadEnumeration<Parse>>;
template <auto Parse>
constexpr auto records = arg<ReadRecords<Parse>>;

// The argument keys a command reads, all of them, as the page's command list names them.
struct Keys {
  std::array<std::string_view, 8> names{};
  std::size_t count = 0;
  [[nodiscard]] std::span<const std::string_view> view() const { return {names.data(), count}; }
};

// Decodes the arguments by their keys, then binds them to the handler. The runtime is there for
// the handlers that start further tasks of their own (the metadata batches).
using Prepare = Prepared (*)(const CommandArgs&, std::span<const std::string_view> keys,
                             const Host&, TaskRuntime&);

// A handler takes the host first if it needs it, then the runtime if it needs that too, then
// its decoded arguments in the order the command declares them.
template <typename F>
struct Handler;
template <typename R, typename... P>
struct Handler<R (*)(P...)> {
  template <std::size_t I, typename T>
  static constexpr bool takes = [] {
    if constexpr (I < sizeof...(P)) {
      return std::is_same_v<std::tuple_element_t<I, std::tuple<P...>>, T>;
    } else {
      return false;
    }
  }();
  static constexpr bool kHost = takes<0, const Host&>;
  static constexpr bool kRuntime = kHost && takes<1, TaskRuntime&>;
  static constexpr std::size_t kArgs = sizeof...(P) - kHost - kRuntime;
};

template <auto F, typename... V>
auto invoke_handler([[maybe_unused]] const Host& app, [[maybe_unused]] TaskRuntime& runtime,
                    V&&... values) {
  using H = Handler<decltype(F)>;
  if constexpr (H::kRuntime) {
    return F(app, runtime, std::forward<V>(values)...);
  } else if constexpr (H::kHost) {
    return F(app, std::forward<V>(values)...);
  } else {
    return F(std::forward<V>(values)...);
  }
}

template <auto F, typename... Reader, std::size_t... I>
Prepared prepare_with([[maybe_unused]] const CommandArgs& a,
                      [[maybe_unused]] std::span<const std::string_view> keys, const Host& app,
                      TaskRuntime& runtime, std::index_sequence<I...>) {
  // Each argument in declaration order; the first that does not decode is the answer.
  std::tuple<std::optional<typename decltype(Reader::read(a, keys[I]))::value_type>...> decoded;
  std::optional<std::string> error;
  [[maybe_unused]] const auto decode = [&](auto& slot, auto read) {
    if (error) return;
    auto v = read();
    if (v) {
      slot.emplace(std::move(*v));
    } else {
      error = std::move(v).error();
    }
  };
  (decode(std::get<I>(decoded), [&] { return Reader::read(a, keys[I]); }), ...);
  if (error) return tl::make_unexpected(std::move(*error));
  return call([&app, &runtime, values = std::tuple(std::move(*std::get<I>(decoded))...)]() mutable {
    return std::apply(
        [&](auto&&... value) {
          return invoke_handler<F>(app, runtime, std::forward<decltype(value)>(value)...);
        },
        std::move(values));
  });
}

// A command's arguments, declared once: the key list and the decoding both come from it.
struct Signature {
  Keys keys;
  Prepare prepare;
};

template <auto F, typename... Reader>
constexpr Signature run(Arg<Reader>... args) {
  static_assert(Handler<decltype(F)>::kArgs == sizeof...(Reader),
                "a command declares one argument for each that its handler takes after the "
                "host and the runtime");
  static_assert(sizeof...(Reader) <= std::tuple_size_v<decltype(Keys::names)>);
  return {Keys{{args.key...}, sizeof...(Reader)},
          [](const CommandArgs& a, std::span<const std::string_view> keys, const Host& app,
             TaskRuntime& runtime) -> Prepared {
            return prepare_with<F, Reader...>(a, keys, app, runtime,
                                              std::index_sequence_for<Reader...>{});
          }};
}

// A command of runs: its own arguments, then the series and the run. Those two are read again on
// arrival, to choose what is skipped; here they are decoded like the others, for their errors.
template <auto F, typename... Reader>
constexpr Signature run_in_runs(Arg<Reader>... args) {
  static_assert(Handler<decltype(F)>::kArgs == sizeof...(Reader),
                "a command declares one argument for each that its handler takes after the "
                "host and the runtime");
  static_assert(sizeof...(Reader) + 2 <= std::tuple_size_v<decltype(Keys::names)>);
  return {Keys{{args.key..., kSeriesKey, kRunKey}, sizeof...(Reader) + 2},
          [](const CommandArgs& a, std::span<const std::string_view> keys, const Host& app,
             TaskRuntime& runtime) -> Prepared {
            auto prepared = prepare_with<F, Reader...>(a, keys, app, runtime,
                                                       std::index_sequence_for<Reader...>{});
            if (!prepared) return prepared;
            if (auto series = a.text(kSeriesKey); !series)
              return tl::make_unexpected(series.error());
            if (auto run = a.uint32(kRunKey); !run) return tl::make_unexpected(run.error());
            return prepared;
          }};
}

struct Command {
  std::string_view name;
  Kind kind;
  IfAbnormal if_abnormal;
  Signature signature;
};

constexpr auto Sync = Kind::Sync;
constexpr auto Async = Kind::Async;
constexpr auto InRuns = Kind::InRuns;
constexpr auto Fail = IfAbnormal::Fail;
constexpr auto EmptyList = IfAbnormal::EmptyList;

// Every command of the bridge, in one place: its name, kind, answer when its handler throws,
// and its handler with the arguments it decodes in order. Keys and kinds are the page's contract.
const Command kCommands[] = {
    // Naming core. A render can take a while within the script's limits, and one edit of the
    // scheme asks for one per file: off the main thread, and stale ones skipped.
    {"render_expression", InRuns, Fail,
     run_in_runs<&render_expression>(text("expression"), text_map("bindings"))},
    {"guess_episode", Sync, Fail, run<&guess_episode>(text("filename"))},
    {"guess_movie", Sync, Fail, run<&guess_movie>(text("filename"))},
    {"guess_release_info", Sync, Fail, run<&guess_release_info>(text("filename"))},

    // File operations.
    {"execute_rename", Async, Fail,
     run<&execute_rename>(records<core::parse_rename_plan_item>("items"),
                          enumeration<core::parse_rename_action>("action"),
                          enumeration<core::parse_conflict_policy>("conflict"))},
    {"expand_dropped_paths", Async, EmptyList, run<&expand_dropped_paths>(texts("paths"))},
    {"pick_folder", Async, EmptyList, run<&pick_folder>()},
    {"pick_files", Async, EmptyList, run<&pick_files>()},

    // Presets.
    {"save_preset", Sync, Fail, run<&save_preset>(text("slot"), text("expression"))},
    {"list_presets", Sync, Fail, run<&list_presets>()},
    {"delete_preset", Sync, Fail, run<&delete_preset>(text("slot"))},

    // Undo history.
    {"undo_rename_batch", Sync, Fail, run<&undo_rename_batch>(text("batchId"))},
    {"list_rename_history", Sync, Fail, run<&list_rename_history>()},
    {"rename_history_error", Sync, Fail, run<&rename_history_error>()},
    // The list in pieces, read off the main thread: scanning a large history takes a while.
    {"list_rename_history_batches", Async, Fail, run<&list_rename_history_batches>()},
    {"list_rename_history_entries", Async, Fail,
     run<&list_rename_history_entries>(uint32("index"), text("batchId"))},

    // Probe, lists, checksums.
    {"probe_media_files", Async, EmptyList, run<&probe_media_files>(texts("paths"))},
    {"export_text_list", Async, Fail, run<&export_text_list>(text("defaultName"), text("content"))},
    {"compute_naming_hashes", Async, EmptyList, run<&compute_naming_hashes>(texts("paths"))},
    {"verify_checksum_file", Async, Fail,
     run<&verify_checksum_file>(text("checksumFilePath"),
                                enumeration<core::parse_checksum_kind>("kind"))},
    {"save_checksum_file", Async, Fail,
     run<&save_checksum_file>(text("defaultName"), records<core::parse_checksum_file_row>("rows"),
                              enumeration<core::parse_checksum_kind>("kind"))},
    {"compute_checksums", Async, EmptyList,
     run<&compute_checksums>(texts("paths"), enumeration<core::parse_checksum_kind>("kind"))},

    // Online metadata and subtitles.
    {"browse_episodes", Async, Fail, run<&browse_episodes>(text("seriesQuery"), int32("season"))},
    {"download_subtitle", Async, Fail,
     run<&download_subtitle>(uint64("fileId"), text("videoPath"), text("language"))},
    {"search_subtitles", Async, Fail,
     run<&search_subtitles>(text("query"), optional_uint32("season"), optional_uint32("episode"),
                            optional_uint32("year"), text("language"))},

    // Settings.
    {"save_theme", Sync, Fail, run<&save_theme>(text("theme"))},
    {"get_theme", Sync, Fail, run<&get_theme>()},
    {"save_last_movie_naming_scheme", Sync, Fail,
     run<&save_last_movie_naming_scheme>(text("expression"))},
    {"get_last_movie_naming_scheme", Sync, Fail, run<&get_last_movie_naming_scheme>()},
    {"save_last_naming_scheme", Sync, Fail, run<&save_last_naming_scheme>(text("expression"))},
    {"get_last_naming_scheme", Sync, Fail, run<&get_last_naming_scheme>()},
    {"save_opensubtitles_login", Sync, Fail,
     run<&save_opensubtitles_login>(text("username"), text("password"))},
    {"has_opensubtitles_password", Sync, Fail, run<&has_opensubtitles_password>()},
    {"get_opensubtitles_username", Sync, Fail, run<&get_opensubtitles_username>()},
    {"save_opensubtitles_api_key", Sync, Fail, run<&save_opensubtitles_api_key>(text("key"))},
    {"get_opensubtitles_api_key", Sync, Fail, run<&get_opensubtitles_api_key>()},
    {"save_movie_metadata_source", Sync, Fail,
     run<&save_movie_metadata_source>(enumeration<app::parse_movie_metadata_source>("source"))},
    {"get_movie_metadata_source", Sync, Fail, run<&get_movie_metadata_source>()},
    {"save_tv_metadata_source", Sync, Fail,
     run<&save_tv_metadata_source>(enumeration<app::parse_tv_metadata_source>("source"))},
    {"get_tv_metadata_source", Sync, Fail, run<&get_tv_metadata_source>()},
    {"save_omdb_api_key", Sync, Fail, run<&save_omdb_api_key>(text("key"))},
    {"get_omdb_api_key", Sync, Fail, run<&get_omdb_api_key>()},
    {"save_tmdb_token", Sync, Fail, run<&save_tmdb_token>(text("token"))},
    {"get_tmdb_token", Sync, Fail, run<&get_tmdb_token>()},

    // Metadata batches.
    {"fetch_movie_metadata", Async, EmptyList,
     run<&fetch_movie_metadata>(records<metadata_batch::parse_movie_fetch_query>("items"))},
    {"fetch_metadata", Async, EmptyList,
     run<&fetch_metadata>(records<metadata_batch::parse_fetch_query>("items"))},
};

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

// Call only inside a catch block: the command's fixed answer for a throw, and the trace of what
// was thrown (the page sees only the fixed answer).
Written ended_abnormally(const Command& c, const Host& app) {
  const auto caught = base::describe_current_exception();
  const std::string code = caught.code ? std::to_string(*caught.code) : std::string();
  std::string message = fmt::format("command `{}` ended abnormally: {}", c.name, caught.text);
  if (caught.code) message += fmt::format(" (error code {})", code);
  const base::LogField fields[] = {
      {"OT_COMMAND", c.name}, {"OT_EXCEPTION", caught.text}, {"OT_ERROR_CODE", code}};
  if (const auto* log = app.log()) log->failure(message, std::span(fields, caught.code ? 3 : 2));
  if (c.if_abnormal == IfAbnormal::EmptyList) return std::string("[]");
  return tl::make_unexpected(std::string(kAbnormalEndText));
}

// Decodes the arguments, held to the keys of the command's entry; an entry naming a key that
// its handler never reads is refused like one whose handler reads a key it does not name.
Prepared prepare(const Command& c, const Json& args, const Host& app, TaskRuntime& runtime) {
  const auto keys = c.signature.keys.view();
  const CommandArgs reader(c.name, keys, args);
  auto prepared = c.signature.prepare(reader, keys, app, runtime);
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
    return ended_abnormally(c, app);
  }
}

}  // namespace

std::vector<CommandEntry> command_table() {
  std::vector<CommandEntry> table;
  table.reserve(std::size(kCommands));
  for (const auto& c : kCommands) {
    table.push_back({c.name, c.kind, c.signature.keys.view()});
  }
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

  if (command->kind == Kind::InRuns) {
    // The run is read here, in the order the page sent its calls; a call whose run is unreadable
    // is never skipped, and its task answers the argument error.
    const CommandArgs plain(command->name, invocation.args);
    auto series = plain.text(kSeriesKey);
    auto run = plain.uint32(kRunKey);
    auto job = [command, args = std::move(invocation.args), reply, &app, &runtime] {
      send(*reply, run_here(*command, args, app, runtime));
    };
    if (series && run) {
      runtime.spawn_in_run(*series, *run, std::move(job),
                           [reply] { reply->err(std::string(kSkippedText)); });
    } else {
      runtime.spawn(std::move(job));
    }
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
      runtime.spawn_blocking([command, call = std::move(*prepared), reply, &app] {
        Written answer;
        try {
          answer = call();
        } catch (...) {
          answer = ended_abnormally(*command, app);
        }
        send(*reply, std::move(answer));
      });
    } catch (...) {
      send(*reply, ended_abnormally(*command, app));
    }
  });
  return true;
}

}  // namespace ot::commands
