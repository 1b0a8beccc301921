// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/metadata.h"
#include "app/settings.h"
#include "base/sys_error.h"
#include "cli/cli_console.h"
#include "cli/cli_plan.h"
#include "cli/cli_signals.h"
#include "cli/options.h"
#include "core/format/expression.h"
#include "core/input_walk.h"
#include "core/paths.h"
#include "core/rename.h"
#include "script/engine.h"

namespace ot::cli {
namespace {

struct Clients {
  std::optional<app::metadata::AnyTvClient> tv;
  std::optional<app::metadata::AnyMovieClient> movie;
};

// The clients that --db asks for, or the message for a credential that was never saved. The
// credential comes from the settings file alone, never from the command line or environment.
[[nodiscard]] tl::expected<Clients, std::string> build_clients(
    std::optional<DbSource> db, const core::web::ServiceSettings& services) {
  const core::web::Endpoints& at = services.endpoints;
  Clients c;
  if (!db) return c;
  switch (*db) {
    case DbSource::Tmdb: {
      const auto token = app::settings::cli_tmdb_token();
      if (!token) {
        return tl::make_unexpected(std::string(
            "error: --db tmdb needs a TMDB token already saved through the app's own Fetch Data "
            "Settings\n"));
      }
      c.tv.emplace(
          core::web::tmdb::TmdbClient(*token, at.tmdb, services.http, services.pacers.tmdb));
      c.movie.emplace(
          core::web::tmdb::TmdbClient(*token, at.tmdb, services.http, services.pacers.tmdb));
      break;
    }
    case DbSource::Omdb: {
      const auto key = app::settings::cli_omdb_api_key();
      if (!key) {
        return tl::make_unexpected(std::string(
            "error: --db omdb needs an OMDb API key already saved through the app's own Fetch "
            "Data Settings\n"));
      }
      c.tv.emplace(core::web::omdb::OmdbClient(*key, at.omdb, services.http));
      c.movie.emplace(core::web::omdb::OmdbClient(*key, at.omdb, services.http));
      break;
    }
    case DbSource::Tvmaze:
      c.tv.emplace(
          core::web::tvmaze::TvmazeClient(at.tvmaze, services.http, services.pacers.tvmaze));
      break;
  }
  const auto credentials = app::settings::cli_credentials();
  if (c.tv) c.tv->hide_in_errors(credentials);
  if (c.movie) c.movie->hide_in_errors(credentials);
  return c;
}

struct Counts {
  std::int32_t renamed = 0, unchanged = 0, skipped = 0, failed = 0;
};

// `catch_signals`: this run is the process's own, so the stop signals are its to handle.
int run_rename(const RenameCliArgs& args, const core::web::ServiceSettings& services,
               Console& console, bool catch_signals) {
  auto files = core::expand_inputs(args.inputs);
  if (files.empty()) {
    console.err("error: no files found under the given input(s)\n");
    return 1;
  }
  const auto format = core::format::ExpressionFormat::compile(args.format);
  if (!format) {
    console.err(fmt::format("error: invalid --format expression: {}\n",
                            console.err_text(format.error().text())));
    return 2;
  }
  auto clients = build_clients(args.db, services);
  if (!clients) {
    console.err(clients.error());
    return 2;
  }

  // Files whose names didn't render stay files of the batch: override replaces none of them.
  std::vector<std::string> unnamed;
  const auto plan = build_plan(std::move(files), *format, clients->tv ? &*clients->tv : nullptr,
                               clients->movie ? &*clients->movie : nullptr, console, &unnamed);
  if (plan.empty()) {
    console.err("error: every file's naming scheme failed to render - nothing to rename\n");
    return 1;
  }

  if (args.test) {
    // Every decision the run would take, taken before anything is touched: what would be
    // skipped or fail is listed with the reason and not counted, a numbered name is shown as
    // numbered, and the listing ends with the code the run would end with.
    std::size_t would = 0;
    bool any_failed = false;
    core::predict_renames(
        plan, args.action, args.conflict, &unnamed,
        [&](std::size_t i, const core::RenameOutcome& o) {
          const auto& item = plan[i];
          std::string_view new_name = item.new_name;
          std::string numbered;
          if (o.status == core::RenameOutcome::Status::Renamed) {
            // Auto-numbered: the folder part as planned, the name as it would be taken.
            const std::string_view given = new_name.substr(new_name.rfind('/') + 1);
            const std::string_view taken = std::string_view(o.path).substr(o.path.rfind('/') + 1);
            if (given != taken) {
              numbered = std::string(new_name.substr(0, new_name.size() - given.size()));
              numbered += taken;
              new_name = numbered;
            }
          }
          const std::string line =
              fmt::format("{}  ->  {}", console.out_text(core::lossy_utf8(item.source)),
                          console.out_text(new_name));
          switch (o.status) {
            case core::RenameOutcome::Status::Renamed:
            case core::RenameOutcome::Status::Unchanged:
              ++would;
              console.out(line + "\n");
              break;
            case core::RenameOutcome::Status::SkippedConflict:
              console.out(line + "  (would skip: target already exists)\n");
              break;
            case core::RenameOutcome::Status::Failed:
              any_failed = true;
              console.out(fmt::format("{}  (would fail: {})\n", line, console.out_text(o.error)));
              break;
          }
        });
    console.out(
        fmt::format("{} file(s) would be renamed (--action test: nothing was touched)\n", would));
    return any_failed ? 1 : 0;
  }

  // From the first file on, a signal or an output that can't be written (a reader gone, a full
  // disk) stops the plan; each file's line is written as it is done, so what was carried out is
  // told even then: on standard error when standard output no longer takes it.
  std::optional<StopOnSignals> signals;
  if (catch_signals) signals.emplace();
  console.keep_on_error();
  Counts n;
  core::RunControl control;
  control.stop_requested = [&] {
    return (signals && signals->requested()) || console.out_errno() != 0;
  };
  if (signals) {
    control.partial_copy = &signals->partial_copy();
    control.partial_group = signals->partial_group();
    control.partial_group_size = StopOnSignals::partial_group_size();
  }
  control.unnamed = &unnamed;
  control.on_result = [&](const core::RenameResult& result) {
    const std::string source = core::lossy_utf8(result.source);
    const auto& o = result.outcome;
    const std::string target = core::lossy_utf8(o.path);
    switch (o.status) {
      case core::RenameOutcome::Status::Renamed:
        ++n.renamed;
        console.out(
            fmt::format("{}  ->  {}\n", console.out_text(source), console.out_text(target)));
        break;
      case core::RenameOutcome::Status::Unchanged:
        ++n.unchanged;
        break;
      case core::RenameOutcome::Status::SkippedConflict:
        ++n.skipped;
        console.err(fmt::format("skipped (target already exists): {}  ->  {}\n",
                                console.err_text(source), console.err_text(target)));
        break;
      case core::RenameOutcome::Status::Failed:
        ++n.failed;
        console.err(
            fmt::format("failed: {} ({})\n", console.err_text(source), console.err_text(o.error)));
        break;
    }
  };
  core::run_renames(plan, args.action, args.conflict, control);
  console.out(fmt::format("{} renamed, {} unchanged, {} skipped, {} failed\n", n.renamed,
                          n.unchanged, n.skipped, n.failed));
  console.flush();
  if (signals && signals->requested()) return 128 + signals->signal();
  return n.failed > 0 ? 1 : 0;
}

}  // namespace

namespace {

int run_with(std::vector<std::string> args, const core::web::ServiceSettings& services,
             Console& console, bool catch_signals) {
  // What a template prints joins the report's standard output, in order with its lines.
  const script::ScopedStandardOutput prints([&](std::string_view line) { console.out(line); });
  try {
    const auto parsed = parse_args(args);
    if (!parsed) {
      console.err(fmt::format("error: {}\n\n{}", console.err_text(parsed.error().message), kUsage));
      return 2;
    }
    if (std::holds_alternative<Help>(*parsed)) {
      console.out(kUsage);
      return 0;
    }
    if (std::holds_alternative<NotRename>(*parsed)) return 0;
    return run_rename(std::get<RenameCliArgs>(*parsed), services, console, catch_signals);
  } catch (const std::exception& e) {
    // Nothing below is meant to throw (out of memory aside); end with a message, not an abort.
    console.err(fmt::format("error: {}\n", console.err_text(e.what())));
    return 1;
  }
}

// A run whose output couldn't be written (a full disk, /dev/full, a reader gone) ends in failure
// and says so, once, as coreutils tools do: a listing, a report or the help lost is no success.
// A run stopped by a signal keeps the signal's code.
int with_output_checked(int code, Console& console) {
  console.flush();
  const int err = console.out_errno();
  if (err == 0 || code >= 128) return code;
  if (!console.out_error_told()) {
    console.err(
        fmt::format("error: couldn't write to standard output: {}\n", base::sys_error_text(err)));
  }
  return code == 0 ? 1 : code;
}

}  // namespace

int run(std::vector<std::string> args, std::ostream& out, std::ostream& err,
        const core::web::ServiceSettings& services) {
  Console console(out, err);
  return with_output_checked(run_with(std::move(args), services, console, /*catch_signals=*/false),
                             console);
}

int run(std::vector<std::string> args) {
  // SIGPIPE is ignored by main, so a reader that goes away (`| head`) makes a write fail with
  // EPIPE instead of killing a run half-way through its renames; the run then stops after the
  // file in hand, as on Ctrl-C, and as on any other failed write of its report.
  Console console(std::cout, std::cerr, ::isatty(STDOUT_FILENO) == 1, ::isatty(STDERR_FILENO) == 1);
  return with_output_checked(
      run_with(std::move(args), core::web::ServiceSettings{}, console, /*catch_signals=*/true),
      console);
}

}  // namespace ot::cli
