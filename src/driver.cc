/*
 * Runs the audit chosen on the command line. It parses the arguments and prints help, version or a
 * parse error, or else dispatches to one of four paths: a remote run over the given hosts, a
 * listing of all groups, a single check, or a group run. Local audits write a report through a
 * ResultStore and print the results in the chosen format.
 */
#include "driver.h"

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "audit_definition.h"
#include "audit_runner.h"
#include "checks/checks.h"
#include "cli_parser.h"
#include "remote/remote_audit.h"
#include "result_store.h"
#include "result_table.h"
#include "text.h"

namespace corvane {
namespace {

// Flushed at once so that stdout and stderr text come out in the order written.
void print_out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void print_err(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Writes "Error: " and the message to stderr and returns the status, 1 unless the caller passes
// another.
int fatal(const Error& e, int status = 1) {
  print_err(fmt::format("Error: {}\n", e.message));
  return status;
}

// Prints the results and stores them; a failed print still stores them
// (the report file is the record, the table a copy) and then ends the run.
int finish(ResultStore& store, const std::vector<CheckResult>& results, const Cli& cli) {
  auto printed = print_results(store, results, cli.output_format);
  // The store is persisted before the print result is examined; if both fail, only the persist
  // error is reported.
  if (auto r = store.persist_results(results, cli.output_format); !r) return fatal(r.error());
  if (!printed) return fatal(printed.error());
  return 0;
}

std::string check_lines(const CheckList& checks, bool info) {
  std::string out;
  for (const auto& c : checks) {
    if (info)
      out += fmt::format("  {} - {}\n", c->id(), c->description());
    else
      out += fmt::format("  {}\n", c->id());
  }
  return out;
}

int list_all_groups(const Cli& cli) {
  std::string out;
  for (const auto& g : CheckGroup::all()) {
    out += fmt::format("Audit group: {}\n", g.name);
    out += check_lines(g.checks, cli.info);
  }
  print_out(out);
  return 0;
}

// Looks the id up in a fresh registry; an unknown id exits with 1 after listing the available ids.
int single_check(const Cli& cli) {
  CheckList registry = all_checks();
  const CheckBase* check = nullptr;
  for (const auto& c : registry) {
    if (c->id() == *cli.check) {
      check = c.get();
      break;
    }
  }
  if (check == nullptr) {
    print_err(fmt::format("Check ID '{}' not found. Available checks: {}\n", *cli.check,
                          join(available_ids(), ", ")));
    return 1;
  }
  CheckResult result = check->run();
  // With --info the result is not stored, and only the check's id and description are printed.
  if (cli.info) {
    print_out(fmt::format("  {} - {}\n", check->id(), check->description()));
    return 0;
  }
  ResultStore store(report_name(cli.output), current_build());
  if (auto r = store.write_header(); !r) return fatal(r.error());
  return finish(store, {std::move(result)}, cli);
}

int group_run(const Cli& cli) {
  // The positional group wins when it and --check-group are both given.
  const std::string& name = cli.audit_group ? *cli.audit_group : *cli.group;
  std::vector<CheckGroup> groups = CheckGroup::all();
  auto it = groups.begin();
  for (; it != groups.end(); ++it)
    if (it->name == name) break;
  if (it == groups.end()) {
    std::vector<std::string_view> names;
    for (const auto& g : groups) names.push_back(g.name);
    return fatal(Error{fmt::format("Unknown audit group '{}'. Available groups: {}", name, join(names, ", "))});
  }
  // -l is read only on this path, so it lists nothing unless a group name is given.
  if (cli.list_group_checks) {
    print_out(fmt::format("Audit group: {}\n", it->name) + check_lines(it->checks, cli.info));
    return 0;
  }
  // The runner takes the group copy and a new store, and the results are printed through that same
  // store.
  AuditRunner runner(std::move(*it), ResultStore(report_name(cli.output), current_build()));
  auto results = runner.execute();
  if (!results) return fatal(results.error());
  return finish(runner.store(), *results, cli);
}

}  // namespace

int run_driver(int argc, char** argv) {
  // A reader that goes away (`| head`) must not kill the run before the
  // report is written; the failed print is reported instead.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // The program name shapes the usage line; with no argv[0] the command name is used.
  ParseOutcome parsed = parse_cli(args, argc > 0 ? argv[0] : "corvane-audit");
  switch (parsed.kind) {
    case ParseOutcome::Kind::Help:
    case ParseOutcome::Kind::Version:
      print_out(parsed.text);
      return parsed.exit_status();
    case ParseOutcome::Kind::Error:
      print_err(parsed.text);
      return parsed.exit_status();
    case ParseOutcome::Kind::Run:
      break;
  }
  const Cli& cli = parsed.cli;

  // Hosts take precedence: the remote run gets the connection options and the forwarded words, and
  // every local path is skipped.
  if (!cli.hosts.empty()) {
    RemoteRequest request{cli.hosts, cli.port, cli.user, cli.key, cli.output, cli.forwarded};
    auto done = run_remote_audit(request);
    if (done) return 0;
    const RemoteStop& stop = done.error();
    // The message may quote what a host answered.
    std::string message = platform().stderr_is_terminal() ? terminal_safe(stop.message) : stop.message;
    // error_line decides between the "Error: " form of fatal and a plain line; both return the
    // stop's own status.
    if (stop.error_line) return fatal(Error{message}, stop.status);
    print_err(message + "\n");
    return stop.status;
  }
  // -a wins over -c, and -c wins over a group; with none of them a group is required, and its
  // absence exits with 101.
  if (cli.list_all_group_checks) return list_all_groups(cli);
  if (cli.check) return single_check(cli);
  if (!cli.audit_group && !cli.group) {
    print_err("audit group is required\n");
    return 101;
  }
  return group_run(cli);
}

}  // namespace corvane
