#include "report/report_driver.h"

#include <fmt/format.h>
#include <string>
#include <vector>

#include "report/input/expected_hosts.h"
#include "report/model/fleet_builder.h"
#include "report/model/history.h"
#include "report/output/html_view.h"
#include "report/input/history_listing.h"
#include "report/input/read_inputs.h"
#include "report/output/json_view.h"
#include "report/output/junit_view.h"
#include "report/output/output_files.h"
#include "report/output/prometheus_view.h"
#include "report/report_cli.h"
#include "report/output/terminal_view.h"
#include "report/input/waivers.h"
#include "platform.h"
#include "check_result.h"
#include "text.h"

namespace corvane::report {
namespace {

// The exit status when standard output could not be written.
constexpr int kNotWritten = 3;

// Standard error is the last word: a failed write of it has nowhere to be told.
void print_error(const std::string& text) { (void)platform().write_stderr(text); }

Result<std::vector<Waiver>, std::string> load_waivers(const std::string& path) {
  auto text = platform().read_input(path, kMaxWaiverBytes);
  if (!text)
    return describe(path, InputError{text.error().kind == IoError::Kind::TooLarge ? "larger than 1 MiB"
                                                                                   : text.error().message(),
                                     std::nullopt, std::nullopt});
  auto parsed = parse_waivers(text->bytes);
  if (!parsed) return describe(path, parsed.error());
  return std::move(*parsed);
}

// The outputs this command line asks for; a further output is one more line.
// The view goes to standard output unless an output file names it ("-", /dev/stdout).
std::vector<FileOutput> requested_outputs(const ReportCli& cli, FileOutput view) {
  std::vector<FileOutput> outputs;
  if (cli.junit)
    outputs.push_back({*cli.junit, RenderInto([level = cli.fail_on](const Fleet& f, OutputSink& sink) {
                         return render_junit(f, level, sink);
                       })});
  if (cli.prometheus)
    outputs.push_back({*cli.prometheus, RenderInto([](const Fleet& f, OutputSink& sink) { return render_prometheus(f, sink); })});
  if (cli.html)
    outputs.push_back({*cli.html, RenderInto([](const Fleet& f, OutputSink& sink) { return render_html(f, sink); })});
  bool to_stdout = false;
  for (const auto& o : outputs) to_stdout = to_stdout || standard_stream(o.path) == StandardStream::Output;
  if (!to_stdout) outputs.push_back(std::move(view));
  return outputs;
}

Result<std::vector<std::string>, std::string> load_expected_hosts(const std::string& path) {
  auto text = platform().read_input(path, kMaxExpectedHostsBytes);
  if (!text)
    return describe(path, InputError{text.error().kind == IoError::Kind::TooLarge
                                         ? fmt::format("larger than {} MiB", kMaxExpectedHostsBytes >> 20)
                                         : text.error().message(),
                                     std::nullopt, std::nullopt});
  auto parsed = parse_expected_hosts(text->bytes);
  if (!parsed) return describe(path, parsed.error());
  return std::move(*parsed);
}

}  // namespace

int run_report(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  ReportParse parsed = parse_report_cli(args);
  switch (parsed.kind) {
    case ReportParse::Kind::Help:
    case ReportParse::Kind::Version:
      if (auto w = platform().write_stdout(parsed.text); !w) {
        print_error(fmt::format("Error: {}\n", w.error().message()));
        return kNotWritten;
      }
      return parsed.exit_status();
    case ReportParse::Kind::Error:
      // A usage error quotes the argument as given.
      print_error(platform().stderr_is_terminal() ? escape_visible(parsed.text) : parsed.text);
      return parsed.exit_status();
    case ReportParse::Kind::Run:
      break;
  }
  const ReportCli& cli = parsed.cli;
  std::vector<std::string> errors;
  // Error messages quote input (file names, texts from the nodes and the waiver file).
  auto stop = [&errors](int status = 2) {
    bool terminal = platform().stderr_is_terminal();
    for (const auto& e : errors) print_error(fmt::format("Error: {}\n", terminal ? escape_visible(e) : e));
    return status;
  };

  std::vector<Waiver> waivers;
  bool waivers_failed = false;
  if (cli.waivers) {
    auto loaded = load_waivers(*cli.waivers);
    if (loaded) {
      waivers = std::move(*loaded);
    } else {
      errors.push_back(loaded.error());
      waivers_failed = true;
    }
    if (!errors.empty() && !cli.keep_going) return stop();
  }
  std::vector<std::string> expected;
  bool expected_failed = false;
  if (cli.expect_hosts) {
    auto loaded = load_expected_hosts(*cli.expect_hosts);
    if (loaded) {
      expected = std::move(*loaded);
    } else {
      errors.push_back(loaded.error());
      expected_failed = true;
    }
    if (!errors.empty() && !cli.keep_going) return stop();
  }
  ReadOutcome current = read_inputs(cli.paths, cli.host, cli.keep_going);
  errors.insert(errors.end(), current.errors.begin(), current.errors.end());
  if (!errors.empty() && !cli.keep_going) return stop();
  // A host the collector expected and no input names is not audited, never absent.
  if (cli.expect_hosts) add_missing_hosts(current.set, expected, *cli.expect_hosts, platform().now());
  std::size_t unshown = current.unbound;
  std::optional<RunSet> old;
  if (!cli.diff.empty()) {
    ReadOutcome before = read_inputs(cli.diff, cli.host, cli.keep_going);
    errors.insert(errors.end(), before.errors.begin(), before.errors.end());
    if (!errors.empty() && !cli.keep_going) return stop();
    unshown += before.unbound;
    old = std::move(before.set);
  }
  Fleet fleet = build_fleet(std::move(current.set), old, waivers, platform().now());
  if (!cli.history.empty()) {
    auto stored = list_history(cli.history);
    if (!stored) {
      errors.push_back(stored.error());
      if (!cli.keep_going) return stop();
      ++unshown;
    }
    // Runs are read one after another, so memory follows the view, not the history.
    HistoryFold fold(fleet, current_run_time(fleet));
    for (auto& run : stored ? *stored : std::vector<StoredRun>{}) {
      if (!fold.takes(run.time)) {
        fold.leave_out();
        continue;
      }
      auto files = stored_run_files(run);
      if (!files) {
        errors.push_back(files.error());
        if (!cli.keep_going) return stop();
        ++unshown;
        continue;
      }
      ReadOutcome earlier = read_inputs(*files, cli.host, cli.keep_going, true);
      errors.insert(errors.end(), earlier.errors.begin(), earlier.errors.end());
      if (!errors.empty() && !cli.keep_going) return stop();
      unshown += earlier.unbound;
      fold.add(std::move(earlier.set), run.time, run.path, waivers);
    }
    fold.finish(fleet);
  }
  // With --keep-going a bad input is a row of its host; only inputs that
  // name no host are missing from the view, and they still fail the run.
  const bool complete = unshown == 0 && !waivers_failed && !expected_failed;
  FileOutput view{std::string(kStandardOutput),
                  RenderInto([json = cli.json](const Fleet& f, OutputSink& sink) -> Result<Unit> {
                    if (json) return render_fleet_json(f, sink);
                    // Host texts reach a terminal escaped; a pipe or file gets them as they
                    // are, but for host names, which show one way everywhere.
                    if (platform().stdout_is_terminal())
                      render_terminal(terminal_safe_fleet(f), terminal_width(), colour_enabled(), sink);
                    else
                      render_terminal(visible_host_names(f), terminal_width(), colour_enabled(), sink);
                    return Unit{};
                  })};
  // Output files only when every input is in the view; the view in any case.
  std::vector<FileOutput> outputs = complete ? requested_outputs(cli, std::move(view)) : std::vector{view};
  if (auto written = write_outputs(outputs, fleet); !written) {
    errors.push_back(written.error().message);
    return stop(written.error().status);
  }
  bool gate = gate_fails(fleet, cli.fail_on);
  if (!errors.empty()) {
    int status = stop();
    if (gate) return 1;
    return complete ? 0 : status;
  }
  return gate ? 1 : 0;
}

}  // namespace corvane::report
