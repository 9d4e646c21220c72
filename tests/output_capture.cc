// Runs one corvane-audit binary over the fixture hosts of the host tests
// and writes everything it printed and stored into a directory, one file per
// output, for tests/compare_outputs.sh to hold against another build's.
//
//   output_capture AUDIT_BINARY OUT_DIR

#include <cstdio>
#include <string>
#include <vector>

#include "fixture_host.h"
#include "report_fixture_fleet.h"

using namespace corvane::testing;

namespace {

// The fleet of the report host tests, and one node whose tool prints the
// bytes a JSON writer has to escape or keep: quotes, backslashes, '/',
// control bytes, DEL, a tab and non-ASCII text.
std::vector<Node> nodes() {
  std::vector<Node> list = fleet();
  Node odd{"stor6"};
  odd.tuned = "odd\"quote\\back/slash \x01\x1f\x7f\tt\xc3\xa9l\xc3\xa9 \xe2\x86\xb3 \xf0\x9f\x92\xbe";
  list.push_back(odd);
  return list;
}

struct Run {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<std::string> files;  // report files the run leaves in the working directory
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: output_capture AUDIT_BINARY OUT_DIR\n");
    return 2;
  }
  if (!FixtureHost::supported()) {
    std::fprintf(stderr, "output_capture: fixture hosts need root, unshare and overlayfs\n");
    return 77;
  }
  const std::string audit = argv[1], out = argv[2];
  const std::vector<Run> runs = {
      {"table", {"ceph", "-o", "report.tsv"}, {}, {"report.tsv"}},
      {"table-colour", {"ceph", "-o", "report.tsv"}, {"CLICOLOR_FORCE=1"}, {"report.tsv"}},
      {"json", {"ceph", "-f", "json", "-o", "report.json"}, {}, {"report.json"}},
      {"samba-json", {"samba", "-f", "json", "-o", "samba.json"}, {}, {"samba.json"}},
      {"one-check", {"--check", "ceph-tuned-adm", "-o", "one.tsv"}, {}, {"one.tsv"}},
      {"one-check-json", {"--check", "ceph-tuned-adm", "-f", "json", "-o", "one.json"}, {}, {"one.json"}},
      {"unknown-check", {"--check", "no-such-check", "-o", "none.tsv"}, {}, {}},
  };
  for (const auto& node : nodes()) {
    for (const auto& run : runs) {
      FixtureHost host;
      ceph_node(host, node);
      std::vector<std::string> command = {"/usr/bin/env", "-i", "PATH=" + host.tool_dir(), "HOME=/root",
                                          "LANG=C.UTF-8"};
      command.insert(command.end(), run.env.begin(), run.env.end());
      command.push_back(audit);
      command.insert(command.end(), run.args.begin(), run.args.end());
      ProgramRun r = run_program(host.namespace_command(command), current_environment(), host.work_dir(), 300);
      const std::string base = out + "/" + node.name + "/" + run.name;
      write_whole(base + ".stdout", r.out);
      write_whole(base + ".stderr", r.err);
      write_whole(base + ".status", std::to_string(r.status) + "\n");
      for (const auto& f : run.files) write_whole(base + "." + f, host.read_work_file(f));
      std::string listing;
      for (const auto& f : host.work_files()) listing += f + "\n";
      write_whole(base + ".files", listing);
    }
  }
  return 0;
}
