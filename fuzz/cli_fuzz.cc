// The audit's command-line parser: NUL-separated words. Every outcome, text
// and parsed field must be the one the audit's earlier parser gave.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_parser.h"
#include "cli_reference.h"

namespace {

// Prints which part disagrees and aborts, so the fuzzer keeps the input as a crash.
void require(bool same, const char* what) {
  if (same) return;
  std::fprintf(stderr, "cli_fuzz: %s differs from the earlier parser\n", what);
  std::abort();
}

}  // namespace

// The input is split at each zero byte, starting from one empty word, so empty input gives one
// empty word and "a\0" gives "a" and ""; both parsers then get the same words and program name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back() += static_cast<char>(data[i]);
  }
  corvane::ParseOutcome now = corvane::parse_cli(args, "corvane-audit");
  corvane::ParseOutcome was = corvane::reference::parse_cli(args, "corvane-audit");
  require(now.kind == was.kind, "the outcome");
  require(now.exit_status() == was.exit_status(), "the exit status");
  require(now.text == was.text, "the text");
  // Parsed fields are compared only for a Run outcome; help, version and error outcomes are held
  // to their kind, exit status and text alone.
  if (now.kind != corvane::ParseOutcome::Kind::Run) return 0;
  const corvane::Cli& a = now.cli;
  const corvane::Cli& b = was.cli;
  require(a.audit_group == b.audit_group && a.group == b.group && a.check == b.check, "the group or check");
  require(a.list_group_checks == b.list_group_checks && a.list_all_group_checks == b.list_all_group_checks &&
              a.info == b.info,
          "a flag");
  require(a.output == b.output && a.output_format == b.output_format, "the output");
  require(a.hosts == b.hosts && a.port == b.port && a.user == b.user && a.key == b.key, "the connection");
  require(a.forwarded == b.forwarded, "the forwarded arguments");
  return 0;
}
