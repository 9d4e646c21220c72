/*
 * Exercises parse_cli through its outputs: the Cli fields of a run, the forwarded words and how
 * they parse again, the exact error texts with exit status 2, and the help and version texts. Each
 * table-driven test loops over its cases under a trace that names the case, so a failure points to
 * it. The expected value lists follow the group definitions and the check registry in their order,
 * so adding a group or a check changes these strings.
 */
#include "cli_parser.h"

#include <gtest/gtest.h>

#include <functional>

namespace corvane {
namespace {

using Kind = ParseOutcome::Kind;

// Every error text ends with this hint line.
constexpr const char* kHint = "\nFor more information, try '--help'.\n";
// Follows an invalid or missing group value, and appears in help after both group forms.
constexpr const char* kGroups = "  [possible values: ceph, proxmox-ceph, samba]\n";
constexpr const char* kChecks =
    "  [possible values: ceph-tuned-adm, udev_write_cache_check, write_cache_check, cpu-tuning, "
    "disk-io-scheduler, swap-off, ntp-sync, selinux-status, firewall-ports, hugepages, hba-firmware, "
    "samba-version, ctdb-rados-helper]\n";

// A full path as the program name lets HelpText confirm that the usage line drops the directory.
ParseOutcome parse(std::vector<std::string> args) { return parse_cli(args, "/usr/local/bin/corvane-audit"); }

// With no arguments the parse is still a run and every field keeps its Cli initializer; whether a
// group is needed is decided later by the driver.
TEST(CliParser, DefaultsWhenNothingGiven) {
  ParseOutcome r = parse({});
  ASSERT_EQ(r.kind, Kind::Run);
  EXPECT_FALSE(r.cli.audit_group);
  EXPECT_FALSE(r.cli.group);
  EXPECT_FALSE(r.cli.check);
  EXPECT_FALSE(r.cli.output);
  EXPECT_EQ(r.cli.output_format, "table");
  EXPECT_TRUE(r.cli.hosts.empty());
  EXPECT_EQ(r.cli.port, 22);
  EXPECT_FALSE(r.cli.user);
  EXPECT_FALSE(r.cli.key);
  EXPECT_FALSE(r.cli.list_group_checks || r.cli.list_all_group_checks || r.cli.info);
}

// Each case must parse to a run, and it checks only the fields it names.
TEST(CliParser, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(const Cli&)> expect;
    const char* what;
  };
  // The cases cover the separate, attached, "=" and clustered forms of each kind of option.
  std::vector<Case> cases = {
      {{"ceph"}, [](const Cli& c) { EXPECT_EQ(c.audit_group, "ceph"); }, "positional group"},
      {{"-g", "samba"}, [](const Cli& c) { EXPECT_EQ(c.group, "samba"); }, "short group"},
      {{"--check-group=proxmox-ceph"}, [](const Cli& c) { EXPECT_EQ(c.group, "proxmox-ceph"); }, "long attached"},
      {{"-gsamba"}, [](const Cli& c) { EXPECT_EQ(c.group, "samba"); }, "short attached"},
      {{"-g=samba"}, [](const Cli& c) { EXPECT_EQ(c.group, "samba"); }, "short attached after ="},
      {{"--check", "swap-off"}, [](const Cli& c) { EXPECT_EQ(c.check, "swap-off"); }, "long check"},
      {{"-cwrite_cache_check"}, [](const Cli& c) { EXPECT_EQ(c.check, "write_cache_check"); }, "underscore id"},
      {{"-l", "-a", "-i"},
       [](const Cli& c) { EXPECT_TRUE(c.list_group_checks && c.list_all_group_checks && c.info); },
       "separate flags"},
      {{"-lai"},
       [](const Cli& c) { EXPECT_TRUE(c.list_group_checks && c.list_all_group_checks && c.info); },
       "clustered flags"},
      {{"-lcntp-sync"},
       [](const Cli& c) {
         // In "-lcntp-sync" the cluster stops being flags at c, which takes the rest of the word
         // as its value.
         EXPECT_TRUE(c.list_group_checks);
         EXPECT_EQ(c.check, "ntp-sync");
       },
       "flag then option with attached value"},
      {{"-o", "report.tsv", "-f", "json"},
       [](const Cli& c) {
         EXPECT_EQ(c.output, "report.tsv");
         EXPECT_EQ(c.output_format, "json");
       },
       "output and format"},
      {{"--output="}, [](const Cli& c) { EXPECT_EQ(c.output, ""); }, "empty attached value"},
      {{"-f", "JSON"}, [](const Cli& c) { EXPECT_EQ(c.output_format, "JSON"); }, "any format text"},
      {{"-o", "-"}, [](const Cli& c) { EXPECT_EQ(c.output, "-"); }, "a lone dash is a value"},
      {{"-H", "a", "b", "-H", "c"},
       [](const Cli& c) { EXPECT_EQ(c.hosts, (std::vector<std::string>{"a", "b", "c"})); },
       "hosts collect across occurrences"},
      {{"-H", "host1", "ceph"},
       [](const Cli& c) {
         // The host list takes every following word that is not an option, so a group must come
         // before -H.
         EXPECT_EQ(c.hosts, (std::vector<std::string>{"host1", "ceph"}));
         EXPECT_FALSE(c.audit_group);
       },
       "a word after the hosts is one more host"},
      {{"--host=a,b", "-f", "json"},
       [](const Cli& c) {
         // The attached form takes one value with its commas kept, and the next option still
         // parses normally.
         EXPECT_EQ(c.hosts, (std::vector<std::string>{"a,b"}));
         EXPECT_EQ(c.output_format, "json");
       },
       "hosts are not split at commas"},
      {{"-P", "2222", "-u", "admin", "-k", "/k/id"},
       [](const Cli& c) {
         // User and key take any text; only the port is parsed as a number.
         EXPECT_EQ(c.port, 2222);
         EXPECT_EQ(c.user, "admin");
         EXPECT_EQ(c.key, "/k/id");
       },
       "ssh options"},
      {{"-P", "0"}, [](const Cli& c) { EXPECT_EQ(c.port, 0); }, "port 0"},
      {{"--port=65535"}, [](const Cli& c) { EXPECT_EQ(c.port, 65535); }, "highest port"},
      {{"--", "samba"}, [](const Cli& c) { EXPECT_EQ(c.audit_group, "samba"); }, "positional after --"},
      {{"samba", "-g", "ceph"},
       [](const Cli& c) {
         // The positional and --check-group fill separate fields; the driver prefers the
         // positional when both are set.
         EXPECT_EQ(c.audit_group, "samba");
         EXPECT_EQ(c.group, "ceph");
       },
       "both group forms kept"},
  };
  // The parser's text is printed with the failure when a case unexpectedly does not run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ParseOutcome r = parse(c.args);
    ASSERT_EQ(r.kind, Kind::Run) << r.text;
    c.expect(r.cli);
  }
}

// Every use of -H, -P, -u or -k, in any form, leaves together with the values it took, and all
// other words stay exactly as given.
TEST(CliParser, ForwardsAllButTheConnectionOptions) {
  using Args = std::vector<std::string>;
  struct Case {
    Args in;
    Args forwarded;
    const char* what;
  };
  // In a cluster only the connection letter and its value leave: "-iH a b" keeps "-i" and "-liP
  // 2222" keeps "-li". "-Hi" goes whole because its i is the host value. The "-lx" case fails to
  // parse, so it only states that nothing is forwarded.
  std::vector<Case> cases = {
      // The README example: every host value after -H goes with it.
      {{"-H", "node1", "node2", "-u", "root", "ceph"}, {"ceph"}, "hosts and user"},
      {{"-H", "a", "b", "c", "-f", "json", "-H", "d"}, {"-f", "json"}, "several -H, several hosts"},
      {{"--host", "a", "--port", "22", "--user", "admin", "--key", "/k/id", "-c", "swap-off"}, {"-c", "swap-off"},
       "long forms"},
      {{"--host=a", "--port=2222", "--user=admin", "--key=/k/id", "ceph"}, {"ceph"}, "long attached forms"},
      {{"-Ha", "-P2222", "-uadmin", "-k/k/id", "ceph"}, {"ceph"}, "short attached forms"},
      {{"-H=a", "b", "-P=2222", "ceph"}, {"ceph"}, "short attached after ="},
      {{"--host=a", "b", "-f", "json"}, {"-f", "json"}, "long attached host, then more hosts"},
      // A word after the hosts is one more host, and goes with them.
      {{"-H", "a", "ceph"}, {}, "group word taken as a host"},
      // Clusters keep their other letters and what those took.
      {{"-iH", "a", "b", "-o", "r"}, {"-i", "-o", "r"}, "flag then host"},
      {{"-iHa"}, {"-i"}, "flag then attached host"},
      {{"-liP", "2222", "-lx"}, {}, "error: not a run"},
      {{"-liP", "2222", "ceph"}, {"-li", "ceph"}, "two flags then port"},
      {{"-ik", "/k/id", "-H", "h"}, {"-i"}, "flag then key"},
      {{"-icswap-off", "-H", "h"}, {"-icswap-off"}, "flag then check with its value"},
      {{"-ic", "swap-off", "-H", "h"}, {"-ic", "swap-off"}, "flag then check, value apart"},
      {{"-Hi", "-u", "x"}, {}, "a letter after -H is its value"},
      // Everything else exactly as given.
      {{"-H", "h", "-o", "my report.tsv", "-f", "json", "--", "samba"}, {"-o", "my report.tsv", "-f", "json", "--", "samba"},
       "other options and --"},
      {{"-H", "h", "--output=-"}, {"--output=-"}, "attached value of another option"},
      {{}, {}, "nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ParseOutcome r = parse(c.in);
    // A non-run outcome is allowed only for a case that expects nothing forwarded, and the
    // remaining checks are skipped for it.
    if (r.kind != Kind::Run) {
      EXPECT_TRUE(c.forwarded.empty()) << r.text;
      continue;
    }
    // Compared against the exact words in their given order.
    EXPECT_EQ(r.cli.forwarded, c.forwarded);
    // A remote copy parses the forwarded words to the same audit, with no host.
    ParseOutcome remote = parse(r.cli.forwarded);
    // The forwarded words hold no connection option, so parsing them again must be a run that
    // forwards them unchanged.
    ASSERT_EQ(remote.kind, Kind::Run) << remote.text;
    EXPECT_TRUE(remote.cli.hosts.empty());
    EXPECT_EQ(remote.cli.forwarded, r.cli.forwarded);
    EXPECT_EQ(remote.cli.audit_group, r.cli.audit_group);
    EXPECT_EQ(remote.cli.check, r.cli.check);
    EXPECT_EQ(remote.cli.output, r.cli.output);
    EXPECT_EQ(remote.cli.info, r.cli.info);
  }
}

// Each case must fail with status 2 and produce this exact text. That text includes the
// possible-values line where the argument has a value list, and it ends with the hint.
TEST(CliParser, ErrorTexts) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  // Some cases mark where the grammar draws lines. "-P -1" counts as a missing value although "-o
  // -" is accepted. "--info=yes" is unknown because a flag takes no attached value, and "--nope=1"
  // is reported without its value. "-ii" is a repeat inside one cluster, and a second positional
  // word is unexpected rather than a second group.
  std::vector<Case> cases = {
      // unknown group name, positional and option forms
      {{"Ceph"}, std::string("error: invalid value 'Ceph' for '[CHECK_GROUP]'\n") + kGroups + kHint},
      {{"--check-group", "x"}, std::string("error: invalid value 'x' for '--check-group <CHECK_GROUP>'\n") + kGroups + kHint},
      // unknown check id lists all thirteen in registry order
      {{"-c", "swap_off"}, std::string("error: invalid value 'swap_off' for '--check <CHECK>'\n") + kChecks + kHint},
      // bad ports have no fixed set
      {{"-P", "70000"}, std::string("error: invalid value '70000' for '--port <PORT>'\n") + kHint},
      {{"--port=22x"}, std::string("error: invalid value '22x' for '--port <PORT>'\n") + kHint},
      {{"--port="}, std::string("error: invalid value '' for '--port <PORT>'\n") + kHint},
      // unknown options and extra words
      {{"--nope"}, std::string("error: unexpected argument '--nope' found\n") + kHint},
      {{"--nope=1"}, std::string("error: unexpected argument '--nope' found\n") + kHint},
      {{"-x"}, std::string("error: unexpected argument '-x' found\n") + kHint},
      {{"-lx"}, std::string("error: unexpected argument '-x' found\n") + kHint},
      {{"ceph", "samba"}, std::string("error: unexpected argument 'samba' found\n") + kHint},
      {{"--info=yes"}, std::string("error: unexpected argument '--info=yes' found\n") + kHint},
      // missing values
      {{"--output"}, std::string("error: a value is required for '--output <FILE>' but none was supplied\n") + kHint},
      {{"-c"}, std::string("error: a value is required for '--check <CHECK>' but none was supplied\n") + kChecks + kHint},
      {{"-g", "-l"},
       std::string("error: a value is required for '--check-group <CHECK_GROUP>' but none was supplied\n") + kGroups + kHint},
      {{"-H"}, std::string("error: a value is required for '--host <HOST>...' but none was supplied\n") + kHint},
      {{"-P", "-1"}, std::string("error: a value is required for '--port <PORT>' but none was supplied\n") + kHint},
      // repeats
      {{"--check", "hugepages", "-c", "swap-off"},
       std::string("error: the argument '--check <CHECK>' cannot be used multiple times\n") + kHint},
      {{"-i", "--info"}, std::string("error: the argument '--info' cannot be used multiple times\n") + kHint},
      {{"-ii"}, std::string("error: the argument '--info' cannot be used multiple times\n") + kHint},
      {{"-f", "json", "-f", "table"},
       std::string("error: the argument '--format <FORMAT>' cannot be used multiple times\n") + kHint},
      // arguments that are not UTF-8
      {{"ceph", "-o", "rep\xff.tsv"}, std::string("error: invalid UTF-8 was detected in one or more arguments\n") + kHint},
  };
  // The trace prints the case's words, since these cases carry no name.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ParseOutcome r = parse(c.args);
    EXPECT_EQ(r.kind, Kind::Error);
    EXPECT_EQ(r.exit_status(), 2);
    EXPECT_EQ(r.text, c.text);
  }
}

TEST(CliParser, VersionAndHelp) {
  // The version is still printed after other valid words such as a group.
  for (auto args : std::vector<std::vector<std::string>>{{"-V"}, {"--version"}, {"ceph", "-V"}}) {
    ParseOutcome r = parse(args);
    EXPECT_EQ(r.kind, Kind::Version);
    EXPECT_EQ(r.exit_status(), 0);
    EXPECT_EQ(r.text, "corvane-audit 2.2.0\n");
  }
  // An error before --help wins; --help before an error wins.
  EXPECT_EQ(parse({"--nope", "--help"}).kind, Kind::Error);
  EXPECT_EQ(parse({"-h", "--nope"}).kind, Kind::Help);
  // A stopping letter inside a cluster ends the parse there as well.
  EXPECT_EQ(parse({"-lh"}).kind, Kind::Help);
}

TEST(CliParser, HelpText) {
  // Options are padded to the 31 characters of "-g, --check-group <CHECK_GROUP>" plus two spaces.
  // Each right column is the help, the possible values and the default, joined by single spaces.
  const std::string expected =
      "Read\u2011only audit tool for Corvane rule set\n"
      "\n"
      "Usage: corvane-audit [OPTIONS] [CHECK_GROUP]\n"
      "\n"
      "Arguments:\n"
      "  [CHECK_GROUP]  Positional argument for the check group [possible values: ceph, proxmox-ceph, samba]\n"
      "\n"
      "Options:\n"
      "  -g, --check-group <CHECK_GROUP>  Flag to run a single check group by name [possible values: ceph, "
      "proxmox-ceph, samba]\n"
      "  -c, --check <CHECK>              [possible values: ceph-tuned-adm, udev_write_cache_check, "
      "write_cache_check, cpu-tuning, disk-io-scheduler, swap-off, ntp-sync, selinux-status, firewall-ports, "
      "hugepages, hba-firmware, samba-version, ctdb-rados-helper]\n"
      "  -l, --list-group-checks          List all available checks for a check group\n"
      "  -a, --list-all-group-checks      List all checks with their descriptions\n"
      "  -i, --info                       Show more info such as descriptions (requires --info)\n"
      "  -o, --output <FILE>              Optional path for the output file.  If omitted a timestamped name is "
      "used\n"
      "  -f, --format <FORMAT>            Output format for the report (table, json).  Default is "
      "human\u2011friendly table [default: table]\n"
      "  -H, --host <HOST>...             One or more remote hosts to run the audit against\n"
      "  -P, --port <PORT>                SSH port (default 22) [default: 22]\n"
      "  -u, --user <USER>                SSH username (defaults to current OS user if omitted)\n"
      "  -k, --key <KEY_FILE>             Path to private SSH key for authentication\n"
      "  -h, --help                       Print help\n"
      "  -V, --version                    Print version\n";
  ParseOutcome r = parse({"--help"});
  EXPECT_EQ(r.kind, Kind::Help);
  EXPECT_EQ(r.exit_status(), 0);
  // Compared whole, so any change to the table's wording, order or value lists shows up here.
  EXPECT_EQ(r.text, expected);
  // The usage line names the executable as invoked, without its directory.
  EXPECT_NE(parse_cli({"-h"}, "./audit-tool").text.find("Usage: audit-tool [OPTIONS] [CHECK_GROUP]\n"),
            std::string::npos);
}

}  // namespace
}  // namespace corvane
