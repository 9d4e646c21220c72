#include "remote_audit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace corvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Args = std::vector<std::string>;

TEST(RemoteAudit, ForwardedArgsDropHostPortUserAndKeyWithTheirValues) {
  struct Case {
    Args in;
    Args out;
    const char* what;
  };
  std::vector<Case> cases = {
      // The documented example.
      {{"-H", "a", "-P", "2222", "ceph", "-f", "json"}, {"ceph", "-f", "json"}, "short forms"},
      {{"--host", "a", "--port", "22", "--user", "admin", "--key", "/k/id", "-c", "swap-off"},
       {"-c", "swap-off"}, "long forms"},
      {{"-u", "root", "-k", "/k/id", "-o", "r.tsv"}, {"-o", "r.tsv"}, "user and key"},
      // Attached values are not examined.
      {{"--user=admin", "-Hhost", "--port=2222", "-kkey"}, {"--user=admin", "-Hhost", "--port=2222", "-kkey"},
       "attached forms pass"},
      // Of several hosts after one -H only the first goes with it.
      {{"-H", "a", "b", "ceph"}, {"b", "ceph"}, "second host word stays"},
      // The value is whatever follows, even an option.
      {{"-k", "-f", "json"}, {"json"}, "value that looks like an option"},
      // A trailing option without a value is dropped alone.
      {{"ceph", "-P"}, {"ceph"}, "trailing option"},
      {{}, {}, "nothing"},
      // Near misses are forwarded.
      {{"-h", "--hosts", "-p", "--KEY"}, {"-h", "--hosts", "-p", "--KEY"}, "other words"},
  };
  for (const auto& c : cases) EXPECT_EQ(forwarded_args(c.in), c.out) << c.what;
}

TEST(RemoteAudit, RemoteCommandQuotesWhatTheShellWouldChange) {
  struct Case {
    Args args;
    std::string command;
    const char* what;
  };
  std::vector<Case> cases = {
      {{}, "/d/bin", "no arguments"},
      // Letters, digits and -_./=:,+% stay bare.
      {{"--check", "swap-off", "-o", "/tmp/a_b.tsv", "--x=1:2,3+4%"}, "/d/bin --check swap-off -o /tmp/a_b.tsv --x=1:2,3+4%",
       "safe words"},
      {{""}, "/d/bin ''", "empty argument"},
      {{"two words"}, "/d/bin 'two words'", "space"},
      // A quote closes, is escaped, and reopens.
      {{"it's"}, "/d/bin 'it'\\''s'", "single quote"},
      {{"'"}, "/d/bin ''\\'''", "only a quote"},
      {{"$(rm -rf /)", "a;b", "`id`", "x&y", "*", "~", "a\nb", "\"q\""},
       "/d/bin '$(rm -rf /)' 'a;b' '`id`' 'x&y' '*' '~' 'a\nb' '\"q\"'", "shell syntax"},
      // Non-ASCII is quoted too.
      {{"caf\xc3\xa9"}, "/d/bin 'caf\xc3\xa9'", "utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(remote_command("/d/bin", c.args), c.command) << c.what;
}

TEST(RemoteAudit, CollectedOutputsDropTheHeaderOfLaterHostsOnly) {
  struct Case {
    std::vector<std::string> outputs;  // per host, in order
    std::vector<std::string> collected;
    const char* what;
  };
  std::vector<Case> cases = {
      // The first host is taken whole, header and empty text included.
      {{"h\ta\nr\t1\n"}, {"h\ta\nr\t1\n"}, "first whole"},
      {{""}, {""}, "first empty"},
      // A later host with a header and a data line: the lines after the first, LF-joined, no final LF.
      {{"h\ta\nr\t1\n", "h\ta\nr\t2\nr\t3\n"}, {"h\ta\nr\t1\n", "r\t2\nr\t3"}, "header dropped"},
      {{"x", "h\ta\r\nr\t2\r\n"}, {"x", "r\t2"}, "crlf line ends"},
      {{"x", ""}, {"x"}, "later empty adds nothing"},
      // Not a header: fewer than two lines, or a tab missing in either.
      {{"x", "h\ta\n"}, {"x", "h\ta\n"}, "one line"},
      {{"x", "h\ta\nplain\n"}, {"x", "h\ta\nplain\n"}, "no tab in second"},
      {{"x", "plain\nr\t1\n"}, {"x", "plain\nr\t1\n"}, "no tab in first"},
      // Only the first line goes, even when the second looks like a header too.
      {{"x", "h\ta\nh\ta\nr\t1"}, {"x", "h\ta\nr\t1"}, "one line dropped"},
      {{"x", "\n"}, {"x", "\n"}, "one empty line"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> collected;
    for (std::size_t i = 0; i < c.outputs.size(); ++i) collect_output(collected, i == 0, c.outputs[i]);
    EXPECT_EQ(collected, c.collected) << c.what;
  }
}

TEST(RemoteAudit, PrivateDirectoryMustHaveMktempsShape) {
  struct Case {
    std::string path;
    bool ok;
  };
  std::vector<Case> cases = {
      {"/tmp/corvane-audit.AbCdE12345", true},
      {"/tmp/corvane-audit.XXXXXXXXXX", true},
      {"/tmp/corvane-audit.AbCdE1234", false},    // too short
      {"/tmp/corvane-audit.AbCdE123456", false},  // too long
      {"/tmp/corvane-audit.AbCdE 2345", false},   // a space
      {"/tmp/corvane-audit.../etc/ab", false},
      {"/var/corvane-audit.AbCdE12345", false},
      {"", false},
      {"mktemp: failed to create directory", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_private_dir(c.path), c.ok) << c.path;
}

TEST(RemoteAudit, KnownHostsLinesAndNames) {
  EXPECT_EQ(known_hosts_name("db1", 22), "db1");
  EXPECT_EQ(known_hosts_name("db1", 2222), "[db1]:2222");
  EXPECT_EQ(known_hosts_name("::1", 0), "[::1]:0");

  auto entries = split_known_hosts(
      "# comment\n"
      "\n"
      "  \t\n"
      "db1,10.0.0.1 ssh-ed25519 AAAAC3Nz comment\n"
      "|1|c2FsdA==|aGFzaA== ecdsa-sha2-nistp256 AAAAE2Vj\r\n"
      "@revoked * ssh-rsa AAAAB3Nz\n"
      "@cert-authority *.example ssh-ed25519 AAAAC3Nz\n"
      "@future db1 ssh-ed25519 AAAA\n"
      "   [db2]:2222 ssh-rsa AAAAB3Nz");
  using M = KnownHostsEntry::Marker;
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].marker, M::None);
  EXPECT_EQ(entries[0].line, "db1,10.0.0.1 ssh-ed25519 AAAAC3Nz comment");
  // The CR of a CRLF line end is not part of the line.
  EXPECT_EQ(entries[1].line, "|1|c2FsdA==|aGFzaA== ecdsa-sha2-nistp256 AAAAE2Vj");
  EXPECT_EQ(entries[2].marker, M::Revoked);
  EXPECT_EQ(entries[2].line, "* ssh-rsa AAAAB3Nz");
  EXPECT_EQ(entries[3].marker, M::CertAuthority);
  EXPECT_EQ(entries[4].marker, M::Other);
  EXPECT_EQ(entries[5].marker, M::None);
  EXPECT_EQ(entries[5].line, "[db2]:2222 ssh-rsa AAAAB3Nz");

  EXPECT_EQ(known_hosts_key_field("* ssh-rsa AAAAB3Nz"), "AAAAB3Nz");
  EXPECT_EQ(known_hosts_key_field("h\tssh-rsa  AAAAB3Nz comment here"), "AAAAB3Nz");
  EXPECT_EQ(known_hosts_key_field("h ssh-rsa"), "");
  EXPECT_EQ(known_hosts_key_field(""), "");
}

TEST(RemoteAudit, HostKeyPreferenceFollowsKnownHostsTypes) {
  struct Case {
    std::vector<std::string> types;
    std::string prefs;
  };
  std::vector<Case> cases = {
      {{}, ""},
      {{"ssh-ed25519"}, "ssh-ed25519"},
      // RSA keys verify with SHA-2 signatures first.
      {{"ssh-rsa"}, "rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
      {{"ecdsa-sha2-nistp384", "ssh-ed25519", "ecdsa-sha2-nistp384"}, "ecdsa-sha2-nistp384,ssh-ed25519"},
      // Types libssh2 cannot verify are left out.
      {{"", "sk-ssh-ed25519@openssh.com"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(host_key_preference(c.types), c.prefs);
}

TEST(RemoteAudit, LoginChoiceKeyFileDefaultKeyOrAgent) {
  using K = LoginPlan::Kind;
  struct Case {
    std::optional<std::string> key;
    bool home;
    int pub_state;  // 0 missing, 1 present, else the errno of its metadata read
    std::optional<LoginPlan> plan;
    std::string stop;
    const char* what;
  };
  std::vector<Case> cases = {
      // The key is used as typed, without "~" expansion.
      {"/k/id", true, 1, LoginPlan{K::KeyFile, "/k/id.pub", "/k/id"}, "", "key given"},
      {"~/id", true, 1, LoginPlan{K::KeyFile, "~/id.pub", "~/id"}, "", "key not expanded"},
      {std::nullopt, true, 1, LoginPlan{K::KeyFile, "/home/op/.ssh/id_rsa.pub", "/home/op/.ssh/id_rsa"}, "",
       "default key"},
      {std::nullopt, true, 0, LoginPlan{K::Agent, "", ""}, "", "agent"},
      {std::nullopt, true, EACCES, std::nullopt,
       "cannot test for the key file /home/op/.ssh/id_rsa.pub: Permission denied (os error 13)", "test fails"},
      {std::nullopt, false, 1, std::nullopt, "HOME env var not set", "no HOME"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    ScopedPlatform scoped(fake);
    if (c.home) fake.set_env("HOME", "/home/op");
    if (c.pub_state == 1) fake.add_file("/home/op/.ssh/id_rsa.pub", "ssh-rsa AAAA op\n");
    if (c.pub_state > 1) fake.add_stat_error("/home/op/.ssh/id_rsa.pub", c.pub_state);
    auto got = choose_login(c.key);
    if (c.plan) {
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(*got, *c.plan);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message, c.stop);
    }
    if (c.key) {
      // HOME is not consulted and nothing is tested when the key is given.
      EXPECT_THAT(fake.env_read, IsEmpty());
      EXPECT_THAT(fake.stats, IsEmpty());
    } else if (c.home) {
      // Only the public key file is tested.
      EXPECT_THAT(fake.stats, ElementsAre("/home/op/.ssh/id_rsa.pub"));
    }
  }
}

}  // namespace
}  // namespace corvane
