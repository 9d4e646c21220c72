/*
 * Tests the firewall-ports check. They cover the parser for the required port list, the three
 * listing parsers (ufw, firewall-cmd, iptables), the computation of missing ports, and
 * FirewallPortsCheck::run on a FakePlatform. The parser tests are tables of named cases, each fed
 * to one function under a SCOPED_TRACE. The run tests set up /etc/os-release, the
 * REQUIRED_FIREWALL_PORTS variable and one fake front-end program, then check the result and the
 * single command that was run.
 */
#include "checks/firewall_ports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace corvane {
namespace {

using ::testing::Contains;

using Ports = std::vector<Port>;

// ufw listing that mixes every kind of first word the parser must tell apart: plain ports, a bare
// number, a range, an application name, a comma list and (v6) duplicates.
const char kUfwActive[] =
    "Status: active\n"
    "\n"
    "To                         Action      From\n"
    "--                         ------      ----\n"
    "22/tcp                     ALLOW       Anywhere\n"
    "3300/tcp                   ALLOW       Anywhere\n"
    "6789                       ALLOW       10.0.0.0/24\n"
    "6800:7300/tcp              ALLOW       Anywhere\n"
    "OpenSSH                    ALLOW       Anywhere\n"
    "22,80/tcp                  ALLOW       Anywhere\n"
    "22/tcp (v6)                ALLOW       Anywhere (v6)\n"
    "OpenSSH (v6)               ALLOW       Anywhere (v6)\n";

// iptables listing in which 6801 comes from a udp rule, so the protocol does not matter. 6802
// appears only as a source port, so it never counts as open. 6789 is only REJECTed, which is why
// the run test reports it missing.
const char kIptables[] =
    "Chain INPUT (policy ACCEPT)\n"
    "target     prot opt source               destination\n"
    "ACCEPT     tcp  --  0.0.0.0/0            0.0.0.0/0            tcp dpt:22\n"
    "ACCEPT     tcp  --  0.0.0.0/0            0.0.0.0/0            tcp dpts:6800:7300\n"
    "DROP       tcp  --  0.0.0.0/0            0.0.0.0/0            tcp dpt:3300\n"
    "REJECT     tcp  --  0.0.0.0/0            0.0.0.0/0            tcp dpt:6789 reject-with icmp-port-unreachable\n"
    "ACCEPT     udp  --  0.0.0.0/0            0.0.0.0/0            udp dpt:6801\n"
    "ACCEPT     all  --  0.0.0.0/0            0.0.0.0/0            state RELATED,ESTABLISHED\n"
    "ACCEPT     tcp  --  10.0.0.0/8           0.0.0.0/0            tcp spt:6802\n"
    "\n"
    "Chain FORWARD (policy DROP)\n"
    "target     prot opt source               destination\n"
    "\n"
    "Chain OUTPUT (policy ACCEPT)\n"
    "target     prot opt source               destination\n";

// An ID of debian leads the check to query ufw.
const char kDebian[] = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nID=debian\n";
// ID_LIKE naming rhel leads the check to query firewall-cmd.
const char kRocky[] = "NAME=\"Rocky Linux\"\nID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\nVERSION_ID=\"9.3\"\n";

// The expected suggestion always names firewall-cmd, whichever front end was queried, and joins
// ports with commas and no spaces. The output line instead uses ", ".
std::string suggestion_for(const std::string& ports) {
  return "Open the missing ports via `firewall-cmd --add-port=" + ports +
         "/tcp --permanent && firewall-cmd --reload`";
}

// Empty, invalid and out-of-range pieces are dropped one by one rather than failing the whole
// value, so "abc" beside "22" still yields {22}.
TEST(FirewallPorts, ParsesTheRequiredPortList) {
  struct Case {
    const char* name;
    std::string value;
    Ports expected;
  };
  const std::vector<Case> cases = {
      {"empty gives no ports", "", {}},
      {"trimmed pieces, bad ones skipped", " 22 , 80,abc,,70000", {22, 80}},
      {"protocol suffix is not a number", "3300/tcp", {}},
      {"duplicates kept", "22,22", {22, 22}},
      {"order kept", "6800,22", {6800, 22}},
      {"plus sign accepted", "+22", {22}},
      {"minus, lone plus and double plus skipped", "-22,+,++22", {}},
      {"range bounds", "0,65535,65536", {0, 65535}},
      {"leading zeros", "0022", {22}},
      {"no overflow on long digit runs", "99999999999999999999999999,22", {22}},
      // Unicode White_Space (no-break space, ideographic space) is trimmed.
      {"unicode spaces", "\xC2\xA0" "22\xE3\x80\x80", {22}},
      {"inner space", "22 80", {}},
      {"other separators", "22;80,0x16,1e3", {}},
      {"only commas", ",,,", {}},
      {"replacement character", "\xEF\xBF\xBD" "22,23", {23}},
  };
  // The name tags any failure, because EXPECT_EQ inside a loop would not otherwise say which case
  // broke.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_required_ports(c.value), c.expected);
  }
}

// The defaults apply only when the variable is unset or not valid Unicode. A set value that parses
// to nothing gives an empty list, and the run test shows that this empty list passes.
TEST(FirewallPorts, RequiredPortsFallBackOnlyWhenUnsetOrNotUnicode) {
  const Ports defaults = {22, 3300, 6789, 6800, 6801, 6802, 6803};
  // These defaults also fix the all_seven strings in the run test, so changing one means changing
  // the other.
  EXPECT_EQ(DEFAULT_REQUIRED_PORTS, defaults);
  EXPECT_EQ(required_ports_from(EnvValue{}), defaults);
  // The whole value is ignored here, even its readable "22" prefix.
  EXPECT_EQ(required_ports_from(EnvValue{EnvValue::State::NotUnicode, "22\xff"}), defaults);
  EXPECT_EQ(required_ports_from(EnvValue{EnvValue::State::Set, ""}), Ports{});
  EXPECT_EQ(required_ports_from(EnvValue{EnvValue::State::Set, "abc"}), Ports{});
  EXPECT_EQ(required_ports_from(EnvValue{EnvValue::State::Set, "80"}), Ports{80});
}

// Only the first whitespace-separated word of each line is parsed, as a number optionally followed
// by "/" and anything. An empty number or one above 65535 yields nothing.
TEST(FirewallPorts, ParsesUfwStatus) {
  struct Case {
    const char* name;
    std::string text;
    Ports expected;
  };
  const std::vector<Case> cases = {
      // Headers, "--", applications, ranges and lists give nothing; (v6) rules count again.
      {"active listing", kUfwActive, {22, 3300, 6789, 22}},
      {"inactive", "Status: inactive", {}},
      {"bare number and trailing slash", "80 ALLOW IN Anywhere\n443/ ALLOW Anywhere\n", {80, 443}},
      {"out of range", "65536/tcp ALLOW Anywhere\n", {}},
      {"empty before slash", "/tcp ALLOW Anywhere\n", {}},
      // Only the first word is looked at.
      {"port later in the line", "Anywhere ALLOW 22/tcp\n", {}},
      {"crlf", "22/tcp ALLOW Anywhere\r\n3300/udp ALLOW Anywhere\r\n", {22, 3300}},
      {"invalid utf-8 replaced", "\xEF\xBF\xBD" "22/tcp ALLOW\n22\xEF\xBF\xBD/tcp ALLOW\n", {}},
      {"blank lines", "\n \n\t\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_ufw_ports(c.text), c.expected);
  }
}

// Words are split on any whitespace, newlines included. Any protocol suffix counts, and ranges and
// non-numeric words are skipped.
TEST(FirewallPorts, ParsesFirewallCmdListPorts) {
  struct Case {
    const char* name;
    std::string text;
    Ports expected;
  };
  const std::vector<Case> cases = {
      {"ports and a range", "3300/tcp 6789/tcp 6800-7300/tcp", {3300, 6789}},
      {"udp counts", "53/udp 22/tcp", {53, 22}},
      {"words across lines", "22/tcp\n\t3300/tcp  \n", {22, 3300}},
      {"sctp and bare numbers", "9000/sctp 80", {9000, 80}},
      {"nothing open", "", {}},
      {"error text", "FirewallD is not running", {}},
      {"too large", "70000/tcp", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_firewalld_ports(c.text), c.expected);
  }
}

// A line needs at least four words and an ACCEPT or DROP target as its first word. The first dpt:
// word then decides the port. Multiport and counter-shifted lines give nothing.
TEST(FirewallPorts, ParsesIptablesListing) {
  struct Case {
    const char* name;
    std::string text;
    Ports expected;
  };
  const std::vector<Case> cases = {
      // ACCEPT and DROP count, REJECT, dpts:, spt: and chain headings do not.
      {"full listing", kIptables, {22, 3300, 6801}},
      {"drop line", "DROP tcp -- 0.0.0.0/0 0.0.0.0/0 tcp dpt:3300", {3300}},
      {"range", "ACCEPT tcp -- 0.0.0.0/0 0.0.0.0/0 tcp dpts:6800:7300", {}},
      {"udp", "ACCEPT udp -- 0.0.0.0/0 0.0.0.0/0 udp dpt:6789", {6789}},
      {"fewer than four words", "ACCEPT tcp dpt:22", {}},
      {"exactly four words", "ACCEPT tcp -- dpt:22", {22}},
      // The first dpt: word decides, even when it does not parse.
      {"first dpt decides", "ACCEPT tcp -- 0.0.0.0/0 0.0.0.0/0 tcp dpt:abc dpt:22", {}},
      {"source port before destination port", "ACCEPT tcp -- 0.0.0.0/0 0.0.0.0/0 tcp spt:1024 dpt:22", {22}},
      {"target is case-sensitive", "accept tcp -- 0.0.0.0/0 0.0.0.0/0 tcp dpt:22", {}},
      {"other targets", "LOG tcp -- 0.0.0.0/0 0.0.0.0/0 tcp dpt:22 LOG flags 0 level 4\n"
                        "f2b-sshd tcp -- 0.0.0.0/0 0.0.0.0/0 tcp dpt:22\n", {}},
      {"multiport", "ACCEPT tcp -- 0.0.0.0/0 0.0.0.0/0 multiport dports 22,3300", {}},
      {"out of range", "ACCEPT tcp -- 0.0.0.0/0 0.0.0.0/0 tcp dpt:70000", {}},
      {"plus sign", "ACCEPT tcp -- 0.0.0.0/0 0.0.0.0/0 tcp dpt:+22", {22}},
      {"counters view shifts words", "    0     0 ACCEPT tcp -- * * 0.0.0.0/0 0.0.0.0/0 tcp dpt:22", {}},
      {"permission error", "iptables v1.8.9 (nf_tables): Could not fetch rule set generation id: "
                           "Permission denied (you must be root)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_iptables_ports(c.text), c.expected);
  }
}

// Each required entry is dropped if it occurs anywhere in the open list. For example, {22, 22, 80}
// against {80} keeps both 22s in their original order. Duplicates in the open list change nothing.
TEST(FirewallPorts, MissingPortsKeepRequiredOrderAndDuplicates) {
  EXPECT_EQ(missing_ports({6800, 22}, {}), (Ports{6800, 22}));
  EXPECT_EQ(missing_ports({22, 22, 80}, {80}), (Ports{22, 22}));
  EXPECT_EQ(missing_ports({22, 3300}, {3300, 22, 22}), Ports{});
  EXPECT_EQ(missing_ports({}, {22}), Ports{});
  EXPECT_EQ(missing_ports({0, 65535}, {65535}), Ports{0});
}

// The check picks one front end from the distribution family, queries it once, and reports WARN
// with the missing ports or PASS when none are missing.
TEST(FirewallPorts, RunQueriesOneFrontEndAndReportsMissingPorts) {
  // all_seven is the output form and all_seven_csv is the suggestion form of the default list.
  const std::string all_seven = "22, 3300, 6789, 6800, 6801, 6802, 6803";
  const std::string all_seven_csv = "22,3300,6789,6800,6801,6802,6803";
  // Setting not_unicode stores the value as not valid Unicode, which sends required_ports_from
  // back to the defaults.
  struct Env {
    std::string value;
    bool not_unicode = false;
  };
  struct Case {
    const char* name;
    std::optional<std::string> os_release;  // nullopt: file missing
    std::optional<Env> env;                 // nullopt: unset
    std::string program;                    // the front end set up, "" for none
    FakeProgram listing;
    std::vector<std::string> command;       // the one command expected
    Status status;
    std::string output;
    std::string suggestion;
  };
  // Each run is expected to issue exactly one of these three command lines.
  const std::vector<std::string> ufw = {"ufw", "status"};
  const std::vector<std::string> firewalld = {"firewall-cmd", "--list-ports"};
  const std::vector<std::string> iptables = {"iptables", "-L", "-n"};
  const std::vector<Case> cases = {
      // The range is not expanded, and 22 is not listed.
      {"rhel defaults", kRocky, std::nullopt, "firewall-cmd", prints("3300/tcp 6789/tcp 6800-7300/tcp\n"), firewalld,
       Status::WARN, "Missing ports: 22, 6800, 6801, 6802, 6803", suggestion_for("22,6800,6801,6802,6803")},
      {"rhel all open", kRocky, std::nullopt, "firewall-cmd",
       prints("22/tcp 3300/tcp 6789/tcp 6800/tcp 6801/tcp 6802/tcp 6803/tcp\n"), firewalld, Status::PASS,
       "All required ports are open", ""},
      // No fallback to another front end; the suggestion still names firewall-cmd.
      {"debian without ufw", kDebian, std::nullopt, "iptables", prints(kIptables), ufw, Status::WARN,
       "Missing ports: " + all_seven, suggestion_for(all_seven_csv)},
      {"debian ufw active", kDebian, Env{"22,3300,6789"}, "ufw", prints(kUfwActive), ufw, Status::PASS,
       "All required ports are open", ""},
      {"debian ufw inactive", kDebian, Env{"22, 3300"}, "ufw", prints("Status: inactive\n"), ufw, Status::WARN,
       "Missing ports: 22, 3300", suggestion_for("22,3300")},
      {"unknown family uses iptables", std::nullopt, Env{"22,3300,6789,6801"}, "iptables", prints(kIptables),
       iptables, Status::WARN, "Missing ports: 6789", suggestion_for("6789")},
      {"unrecognised distribution uses iptables", "ID=\"opensuse-leap\"\nID_LIKE=\"suse opensuse\"\n",
       Env{"22"}, "iptables", prints(kIptables), iptables, Status::PASS, "All required ports are open", ""},
      {"empty value does not fall back", kDebian, Env{""}, "", {}, ufw, Status::PASS,
       "All required ports are open", ""},
      {"wholly invalid value", kDebian, Env{"3300/tcp"}, "", {}, ufw, Status::PASS,
       "All required ports are open", ""},
      {"not unicode falls back", kRocky, Env{"22\xff", true}, "", {}, firewalld, Status::WARN,
       "Missing ports: " + all_seven, suggestion_for(all_seven_csv)},
      {"duplicates", kRocky, Env{"22,22"}, "firewall-cmd", prints("3300/tcp"), firewalld, Status::WARN,
       "Missing ports: 22, 22", suggestion_for("22,22")},
      {"required order", kRocky, Env{"6800,22"}, "firewall-cmd", prints(""), firewalld, Status::WARN,
       "Missing ports: 6800, 22", suggestion_for("6800,22")},
      {"odd value", kRocky, Env{" 22 , 80,abc,,70000,-1,+443"}, "firewall-cmd", prints("80/tcp"), firewalld,
       Status::WARN, "Missing ports: 22, 443", suggestion_for("22,443")},
      // Exit status is ignored; standard output is still parsed.
      {"non-zero exit", kRocky, Env{"22"}, "firewall-cmd", prints("22/tcp", 252, "warning"), firewalld,
       Status::PASS, "All required ports are open", ""},
      {"error on stderr only", kRocky, Env{"22"}, "firewall-cmd", prints("", 252, "FirewallD is not running\n"),
       firewalld, Status::WARN, "Missing ports: 22", suggestion_for("22")},
      {"cannot start", kRocky, Env{"22"}, "firewall-cmd", unstartable(EACCES), firewalld, Status::WARN,
       "Missing ports: 22", suggestion_for("22")},
      {"invalid utf-8 in the listing", kDebian, Env{"22,80"}, "ufw",
       prints("Status: active\n22\xff/tcp ALLOW Anywhere\n80/tcp ALLOW Anywhere\n"), ufw, Status::WARN,
       "Missing ports: 22", suggestion_for("22")},
  };
  // A fresh FakePlatform for each case keeps files, programs and recorded commands from leaking
  // between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    ScopedPlatform scope(fake);
    // A missing file gives an unknown family, and the check then uses iptables.
    if (c.os_release) fake.add_file("/etc/os-release", *c.os_release);
    if (c.env) fake.set_env("REQUIRED_FIREWALL_PORTS", c.env->value, c.env->not_unicode);
    // When no program is registered, the command is still expected to be attempted. For example,
    // with an empty required list ufw is still run and the result passes.
    if (!c.program.empty()) fake.add_program(c.program, c.listing);
    CheckResult r = FirewallPortsCheck().run();
    EXPECT_EQ(r.check_id, "firewall-ports");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.suggestion, c.suggestion);
    // Exactly one command proves there is no fallback to a second front end when the first yields
    // nothing or fails.
    EXPECT_EQ(fake.commands_run, std::vector<std::vector<std::string>>{c.command});
    // The variable must be read in every case, including those where it is unset and the defaults
    // apply.
    EXPECT_THAT(fake.env_read, Contains("REQUIRED_FIREWALL_PORTS"));
  }
}

// Scale test. 200,000 application lines give no ports, and 6803 is open, so the 500,000 required
// copies of 6803 all drop out. Only the trailing 22 is reported.
TEST(FirewallPorts, MegabytesOfListingAndEnvironment) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  fake.add_file("/etc/os-release", kDebian);
  // Header lines like these must yield no ports before the real rule is reached.
  std::string listing = "Status: active\n\nTo Action From\n-- ------ ----\n";
  for (int i = 0; i < 200000; ++i) listing += "OpenSSH                    ALLOW       Anywhere\n";
  listing += "6803/tcp ALLOW Anywhere\n";
  fake.add_program("ufw", prints(listing));
  std::string ports;
  // Each piece ends with a comma, so 22 is appended last as the only port that is not open.
  for (int i = 0; i < 500000; ++i) ports += "6803,";
  ports += "22";
  fake.set_env("REQUIRED_FIREWALL_PORTS", ports);
  CheckResult r = FirewallPortsCheck().run();
  EXPECT_EQ(r.status, Status::WARN);
  EXPECT_EQ(r.output, "Missing ports: 22");
  EXPECT_EQ(r.suggestion, suggestion_for("22"));
}

}  // namespace
}  // namespace corvane
