/*
 * Runs corvane-fix from its arguments to an exit status. run_fix_args parses and either prints
 * help, version or a usage error, or hands the run to fix_checks or undo_run. fix_checks takes
 * each named check's status and plan and, with --apply, opens a RecordLog, applies the plan and
 * takes the status again; undo_run reads a record, checks its host and undoes it last entry first.
 * Both fill a RunView that finish renders as text or JSON, with exit status 0 when every check
 * came out right and 1 otherwise.
 */
#include "fix/fix_driver.h"

#include <fmt/format.h>

#include <csignal>
#include <map>
#include <optional>

#include "checks/checks.h"
#include "fix/apply.h"
#include "fix/fix_cli.h"
#include "fix/fix_output.h"
#include "fix/fixers.h"
#include "fix/record.h"
#include "fix/undo.h"
#include "platform.h"
#include "text.h"
#include "utc_time.h"

namespace corvane {
namespace {

// Standard error is the last word: a failed write of it has nowhere to be told.
void print_err(const std::string& text) {
  (void)platform().write_stderr(platform().stderr_is_terminal() ? escape_visible(text) : text);
}

// The check's status on this host now.
std::optional<Status> check_status(std::string_view id) {
  // Runs the first check with that id, so each call probes the host anew; an id no check has gives
  // nullopt, which the text shows as 'not run'.
  for (const auto& check : all_checks())
    if (check->id() == id) return check->run().status;
  return std::nullopt;
}

std::string host_name() {
  auto h = platform().hostname();
  // An unknown host name becomes empty, and undo_run compares that with the record's host.
  return h ? *h : std::string();
}

// Where the record goes: the path given, or the default name in the working
// directory (numbered when taken).
struct RecordPath {
  std::string path;
  bool numbered = false;
};

// With --record the path is used as given and not numbered; otherwise it is the working directory
// plus fix-<compact start>.json, e.g. /work/fix-20250102-030405.json for a start of
// 2025-01-02T03:04:05Z, marked numbered so that a taken name can be numbered.
Result<RecordPath> record_path(const FixCli& cli, const UtcTime& start) {
  if (cli.record) return RecordPath{*cli.record, false};
  auto cwd = platform().current_dir();
  if (!cwd) return Error{fmt::format("cannot read the working directory: {}", cwd.error().message())};
  std::string dir = *cwd;
  // A directory that already ends in '/' gets no second one.
  if (!dir.ends_with('/')) dir += '/';
  return RecordPath{fmt::format("{}fix-{}.json", dir, format_compact(start)), true};
}

// In text mode the run's errors go to standard error ahead of the report, while the JSON carries
// them inside. A failed write to standard output turns 0 into 1 and keeps a nonzero status.
int finish(RunView& run, bool json) {
  std::string text = json ? render_fix_json(run) : render_fix_text(run);
  if (!json)
    for (const auto& e : run.errors) print_err(fmt::format("Error: {}\n", e));
  if (auto w = platform().write_stdout(text); !w) {
    print_err(fmt::format("Error: cannot write to standard output: {}\n", w.error().message()));
    return run.exit_status == 0 ? 1 : run.exit_status;
  }
  return run.exit_status;
}

int fix_checks(const FixCli& cli) {
  // Read once: the same instant names the default record and fills its started field.
  const UtcTime start = platform().now();
  RunView run;
  run.host = host_name();
  run.mode = cli.apply ? "apply" : "dry-run";
  std::optional<RecordLog> log;
  if (cli.apply) {
    auto where = record_path(cli, start);
    if (!where) {
      run.errors.push_back(where.error().message);
      run.exit_status = 1;
      return finish(run, cli.json);
    }
    // A record named on the command line is never replaced: refused before
    // anything is probed, and again when it is created.
    if (!where->numbered && platform().lstat(where->path)) {
      run.errors.push_back(fmt::format("the record {} already exists: it is not replaced", where->path));
      run.exit_status = 1;
      return finish(run, cli.json);
    }
    // The record opens with the host, the start in RFC 3339 with Z and no entries; apply_plan is
    // handed the log for the changes it makes.
    log.emplace(where->path, where->numbered, FixRecord{run.host, format_rfc3339(start, "Z"), {}});
  }

  bool all_ok = true;
  for (const auto& id : cli.checks) {
    auto before = check_status(id);
    auto plan = plan_fix(id);
    if (!plan) continue;  // the command line takes check ids only
    CheckView view = view_of(*plan);
    view.status = before;
    bool ok;
    if (!cli.apply) {
      // A dry run is right when all that is needed can be done: with no change planned the check
      // must already PASS, and with changes only a manual or refused line counts against it; e.g.
      // a WARN with one change and neither line counts as ok.
      ok = plan->changes.empty() ? before == Status::PASS && !plan->manual && !plan->refused
                                 : !plan->manual && !plan->refused;
    } else {
      bool made = true;
      if (!plan->changes.empty()) {
        // view_of made one ChangeView per planned change in order, so outcome i fills change i;
        // any outcome not done or with an error marks the check as not made.
        auto outcomes = apply_plan(*plan, *log);
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
          view.changes[i].done = outcomes[i].done;
          view.changes[i].error = outcomes[i].error;
          made = made && outcomes[i].done && !outcomes[i].error;
        }
      }
      // Taken after the changes, so a change reported done that leaves the check short of PASS
      // still makes the run exit 1.
      view.status_after = check_status(id);
      ok = made && !plan->manual && !plan->refused && view.status_after == Status::PASS;
    }
    all_ok = all_ok && ok;
    run.checks.push_back(std::move(view));
  }
  // written_path holds what the log wrote; an apply with nothing to change prints no record line.
  if (log) run.record = log->written_path();
  run.exit_status = all_ok ? 0 : 1;
  return finish(run, cli.json);
}

int undo_run(const FixCli& cli) {
  RunView run;
  run.host = host_name();
  run.mode = "undo";
  // The record path is shown even when it cannot be read.
  run.record = *cli.undo;
  auto record = read_record(*cli.undo);
  if (!record) {
    run.errors.push_back(fmt::format("{}: nothing is changed", record.error().message));
    run.exit_status = 1;
    return finish(run, cli.json);
  }
  // A record is undone only on the host it names; nothing is changed when the names differ.
  if (record->host != run.host) {
    run.errors.push_back(fmt::format("{} is the record of the host \"{}\", not of this host \"{}\": nothing is changed",
                                     *cli.undo, record->host, run.host));
    run.exit_status = 1;
    return finish(run, cli.json);
  }
  // Each check's status before the undo, in the order its changes are undone.
  std::map<std::string, std::size_t> place;
  // Walked from the last entry, so the views come in the order the undo goes; only Done and
  // Planned entries get one, and a check's last entry fixes its place. E.g. tuned, udev install,
  // udev reload puts udev at 0 and tuned at 1. Each status is taken before anything is undone.
  for (std::size_t i = record->entries.size(); i-- > 0;) {
    const auto& e = record->entries[i];
    if (e.state != EntryState::Done && e.state != EntryState::Planned) continue;
    if (place.emplace(e.check_id, run.checks.size()).second) {
      CheckView v;
      v.check_id = e.check_id;
      v.status = check_status(e.check_id);
      run.checks.push_back(std::move(v));
    }
  }
  bool all_ok = true;
  // Each outcome names its entry by index, and place finds that entry's check view.
  for (const auto& o : undo_record(*record, *cli.undo)) {
    const RecordEntry& e = record->entries[o.index];
    const Change& c = e.change;
    run.checks[place.at(e.check_id)].changes.push_back(ChangeView{c.what, c.where, c.from, c.to, o.restored, o.error});
    all_ok = all_ok && o.restored && !o.error;
  }
  // The status after is taken once every restore has run, for every listed check.
  for (auto& v : run.checks) v.status_after = check_status(v.check_id);
  run.exit_status = all_ok ? 0 : 1;
  return finish(run, cli.json);
}

}  // namespace

int run_fix_args(const std::vector<std::string>& args) {
  FixParse parsed = parse_fix_cli(args);
  switch (parsed.kind) {
    case FixParse::Kind::Help:
    case FixParse::Kind::Version:
      // Help or version that cannot be written to standard output gives exit status 1.
      if (auto w = platform().write_stdout(parsed.text); !w) return 1;
      return parsed.exit_status();
    case FixParse::Kind::Error:
      print_err(parsed.text);
      return parsed.exit_status();
    case FixParse::Kind::Run:
      break;
  }
  // parse_fix_cli has already refused --undo beside check ids, --apply or --record, so an undo run
  // takes only the record and --json.
  return parsed.cli.undo ? undo_run(parsed.cli) : fix_checks(parsed.cli);
}

int run_fix(int argc, char** argv) {
  // A reader that goes away must not kill a run halfway through its changes.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return run_fix_args(args);
}

}  // namespace corvane
