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

// The errors met so far. A report stops at the first unless --keep-going;
// with it, an error that leaves something out of the view (an input that
// names no host, an unread waiver or expected-hosts file) still fails the
// run, and the output files are not written.
class ErrorLog {
 public:
  explicit ErrorLog(bool keep_going) : keep_going_(keep_going) {}

  /// Records one error.
  void add(std::string message) { messages_.push_back(std::move(message)); }

  /// Records one step's errors, left_out of them missing from the view;
  /// true when the report stops here.
  bool stops(std::vector<std::string> found, std::size_t left_out = 0) {
    for (auto& m : found) add(std::move(m));
    left_out_ += left_out;
    return !messages_.empty() && !keep_going_;
  }
  bool stops(std::string found, std::size_t left_out) {
    return stops(std::vector<std::string>{std::move(found)}, left_out);
  }

  /// True when no error was met.
  bool empty() const { return messages_.empty(); }
  /// True when every input is in the view.
  bool complete() const { return left_out_ == 0; }

  /// Prints every error and returns status. Error messages quote input (file
  /// names, texts from the nodes and the waiver file).
  int print(int status = 2) const {
    bool terminal = platform().stderr_is_terminal();
    for (const auto& e : messages_) print_error(fmt::format("Error: {}\n", terminal ? escape_visible(e) : e));
    return status;
  }

 private:
  bool keep_going_;
  std::vector<std::string> messages_;
  std::size_t left_out_ = 0;
};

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

// Reads a file of the operator's whole, within limit, into out with parse;
// false when the report stops at its error (named with the file and line),
// which leaves that file's part out of the view.
template <class T, class Parse>
bool load(const std::string& path, std::size_t limit, Parse parse, T& out, ErrorLog& errors) {
  auto text = platform().read_input(path, limit);
  if (!text) return !errors.stops(describe(path, read_error(text.error(), limit)), 1);
  auto parsed = parse(text->bytes);
  if (!parsed) return !errors.stops(describe(path, parsed.error()), 1);
  out = std::move(*parsed);
  return true;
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
  ErrorLog errors(cli.keep_going);

  std::vector<Waiver> waivers;
  if (cli.waivers && !load(*cli.waivers, kMaxWaiverBytes, parse_waivers, waivers, errors)) return errors.print();
  std::vector<std::string> expected;
  if (cli.expect_hosts && !load(*cli.expect_hosts, kMaxExpectedHostsBytes, parse_expected_hosts, expected, errors))
    return errors.print();
  ReadOutcome current = read_inputs(cli.paths, cli.host, cli.keep_going);
  if (errors.stops(std::move(current.errors), current.unbound)) return errors.print();
  // A host the collector expected and no input names is not audited, never absent.
  if (cli.expect_hosts) add_missing_hosts(current.set, expected, *cli.expect_hosts, platform().now());
  std::optional<RunSet> old;
  if (!cli.diff.empty()) {
    ReadOutcome before = read_inputs(cli.diff, cli.host, cli.keep_going);
    if (errors.stops(std::move(before.errors), before.unbound)) return errors.print();
    old = std::move(before.set);
  }
  Fleet fleet = build_fleet(std::move(current.set), old, waivers, platform().now());
  if (!cli.history.empty()) {
    auto stored = list_history(cli.history);
    if (!stored && errors.stops(stored.error(), 1)) return errors.print();
    std::vector<EarlierRun> earlier;
    if (stored)
      for (const auto& run : *stored) earlier.push_back({run.time, run.path});
    auto read = [&](std::size_t i) -> EarlierRead {
      const StoredRun& run = (*stored)[i];
      // A run directory is read as one, so that its marker of a run that
      // did not end is read with it.
      auto files = run.kind == StoredRun::Kind::Directory
                       ? Result<std::vector<std::string>, std::string>(std::vector<std::string>{run.path})
                       : stored_run_files(run);
      if (!files) return {std::nullopt, errors.stops(files.error(), 1)};
      ReadOutcome got = read_inputs(*files, cli.host, cli.keep_going, true);
      if (errors.stops(std::move(got.errors), got.unbound)) return {std::nullopt, true};
      return {std::move(got.set), false};
    };
    if (!fold_history(fleet, earlier, read, waivers)) return errors.print();
  }
  // With --keep-going a bad input is a row of its host; only inputs that
  // name no host are missing from the view, and they still fail the run.
  const bool complete = errors.complete();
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
    errors.add(written.error().message);
    return errors.print(written.error().status);
  }
  bool gate = gate_fails(fleet, cli.fail_on);
  if (!errors.empty()) {
    int status = errors.print();
    if (gate) return 1;
    return complete ? 0 : status;
  }
  return gate ? 1 : 0;
}

}  // namespace corvane::report
