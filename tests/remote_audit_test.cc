// Remote audits against a real OpenSSH server on loopback: host-key checks,
// logins, upload and cleanup, relayed output, argument forwarding and the
// ways a run stops.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "sshd_harness.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kA = "127.0.0.1";
const std::string kB = "127.0.0.2";

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

/// Single-quotes a text for the fake remote scripts.
std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

/// Where runs stop when mktemp is made to fail: right after the login.
std::string stopped_after_login(const std::string& host) {
  return "Error: cannot create a private directory on " + host +
         ": `mktemp -d /tmp/corvane-audit.XXXXXXXXXX` exited with code 1: mktemp: failed to create directory via "
         "template '/tmp/corvane-audit.XXXXXXXXXX': No space left on device\n";
}

bool gone_soon(const std::string& path) {
  for (int i = 0; i < 250 && exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return !exists(path);
}

class RemoteAuditSsh : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!SshdHarness::supported(&why)) GTEST_SKIP() << why;
    sshd_ = std::make_unique<SshdHarness>();
    // Uploads of the stripped copy take a fraction of the time.
    binary_ = sshd_->stripped_copy(CORVANE_AUDIT_BIN);
    sshd_->write_known_hosts(known(kA) + known(kB));
  }

  SshdHarness& sshd() { return *sshd_; }
  std::string port() { return std::to_string(sshd_->port()); }
  std::string known(const std::string& address, const std::string& type = "ed25519") {
    return sshd_->known_hosts_line(address, type) + "\n";
  }
  /// Remote output of a host: the fake prints this text on standard output.
  void remote_prints(const std::string& address, const std::string& text) {
    std::string file = sshd_->work() + "/stdout-" + address;
    write_file(file, text);
    sshd_->fake_remote(address, "cat " + sh_quote(file) + "\n");
  }
  /// -H for each host, -P port, -k the Ed25519 key, -o combined.tsv, then more.
  std::vector<std::string> args(const std::vector<std::string>& hosts, const std::vector<std::string>& more = {}) {
    std::vector<std::string> out;
    for (const auto& h : hosts) out.insert(out.end(), {"-H", h});
    out.insert(out.end(), {"-P", port(), "-k", sshd_->ed25519_key().private_path, "-o", "combined.tsv"});
    out.insert(out.end(), more.begin(), more.end());
    return out;
  }
  ProgramRun audit(const std::vector<std::string>& a, const std::vector<std::string>& env = {}) {
    return sshd_->run_client(binary_, a, env);
  }
  std::string combined_path() { return sshd_->work() + "/combined.tsv"; }

  std::unique_ptr<SshdHarness> sshd_;
  std::string binary_;
};

TEST_F(RemoteAuditSsh, CollectsOutputsOfHostsInOrder) {
  struct Case {
    std::string a_prints;  // what the remote run prints on 127.0.0.1
    std::string b_prints;  // and on 127.0.0.2
    std::vector<std::string> hosts;
    std::string printed;
    const char* what;
  };
  std::vector<Case> cases = {
      // One host: its text whole, then the final line feed.
      {"head\tA\nrow\t1\n", "", {kA}, "head\tA\nrow\t1\n\n", "one host"},
      // Both start with a header and a data line holding tabs: the second's header goes.
      {"head\tA\nrow\t1\n", "head\tA\nrow\t2\nrow\t3\n", {kA, kB}, "head\tA\nrow\t1\n\n\nrow\t2\nrow\t3\n",
       "merge"},
      // An empty first host still counts, so the output begins with two line
      // feeds; an empty later host (the first address again) adds nothing.
      {"", "head\tA\nrow\t2\n", {kA, kB, kA}, "\n\nrow\t2\n", "empty hosts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    remote_prints(kA, c.a_prints);
    remote_prints(kB, c.b_prints);
    const auto& hosts = c.hosts;
    ::unlink(combined_path().c_str());
    ProgramRun r = audit(args(hosts));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.printed);
    // The file holds the same text without the final line feed.
    EXPECT_EQ(read_file(combined_path()), c.printed.substr(0, c.printed.size() - 1));
  }
}

TEST_F(RemoteAuditSsh, UploadsItselfIntoAPrivateDirectoryAndRemovesIt) {
  // The binary as built, unstripped, runs remotely; --info makes it print
  // one line and write no report.
  ProgramRun r = sshd().run_client(CORVANE_AUDIT_BIN, args({kA}, {"--check", "swap-off", "--info"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("  swap-off - "));
  EXPECT_EQ(r.err, "");

  // mktemp, scp into the directory, the run there, rm -rf of it.
  auto c = sshd().commands();
  ASSERT_EQ(c.size(), 5u) << ::testing::PrintToString(c);
  EXPECT_EQ(c[0], "mktemp -d /tmp/corvane-audit.XXXXXXXXXX");
  auto start = c[1].find("/tmp/corvane-audit.");
  ASSERT_NE(start, std::string::npos) << c[1];
  std::string dir = c[1].substr(start, std::string("/tmp/corvane-audit.").size() + 10);
  EXPECT_THAT(c[1], StartsWith("scp -t "));
  EXPECT_EQ(c[2], dir + "/audit_remote_bin -o combined.tsv --check swap-off --info");
  // Byte for byte the running executable, mode 0755.
  EXPECT_EQ(c[3], "upload ok " + dir + "/audit_remote_bin 755");
  EXPECT_EQ(c[4], "rm -rf " + dir);
  EXPECT_TRUE(gone_soon(dir)) << dir;
  EXPECT_EQ(read_file(combined_path()), r.out.substr(0, r.out.size() - 1));
}

TEST_F(RemoteAuditSsh, ForwardsArgumentsIntact) {
  std::string argv_file = sshd().work() + "/argv";
  sshd().fake_remote(kA, "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " + sh_quote(argv_file) + "\n");
  std::string odd = "it's \"quoted\" $(touch /tmp/corvane-pwned) `id`; rm -rf x & y\t|z\nnext";
  std::string report = "my report; $(id).tsv";
  ProgramRun r = audit({"-H", kA, "--port=" + port(), "-k", sshd().ed25519_key().private_path, "--user=root",
                        "-f", odd, "-o", report, "ceph"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected;
  for (const auto& a : {std::string("-f"), odd, std::string("-o"), report, std::string("ceph")}) expected += a + '\0';
  EXPECT_EQ(read_file(argv_file), expected);
  EXPECT_FALSE(exists("/tmp/corvane-pwned"));
  EXPECT_TRUE(exists(sshd().work() + "/" + report));
}

TEST_F(RemoteAuditSsh, ForwardsNoHostPortUserOrKeyInAnyForm) {
  // Each host records the arguments its copy was started with.
  auto recorded = [&](const std::string& h) { return sshd().work() + "/argv-" + h; };
  for (const auto& h : {kA, kB})
    sshd().fake_remote(h, "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " + sh_quote(recorded(h)) + "\n");
  std::string p = port();
  std::string key = sshd().ed25519_key().private_path;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> forwarded;
    const char* what;
    std::vector<std::string> hosts = {kA, kB};
  };
  std::vector<Case> cases = {
      // The README example, with this server's port and key.
      {{"-H", kA, kB, "-u", "root", "-P", p, "-k", key, "ceph"}, {"ceph"}, "README example"},
      {{"--host", kA, kB, "--port", p, "--user", "root", "--key", key, "--", "samba"}, {"--", "samba"}, "long forms"},
      {{"--host=" + kA, kB, "--port=" + p, "--user=root", "--key=" + key, "-o", "r.tsv", "ceph"},
       {"-o", "r.tsv", "ceph"}, "long attached forms"},
      {{"-H" + kA, "-H=" + kB, "-P" + p, "-uroot", "-k" + key, "-f", "json", "ceph"}, {"-f", "json", "ceph"},
       "short attached forms"},
      {{"-iH", kA, "-lP", p, "-k", key, "-c", "swap-off"}, {"-i", "-l", "-c", "swap-off"}, "clusters", {kA}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& h : {kA, kB}) ::unlink(recorded(h).c_str());
    ProgramRun r = audit(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string expected;
    for (const auto& a : c.forwarded) expected += a + '\0';
    for (const auto& h : c.hosts) EXPECT_EQ(read_file(recorded(h)), expected) << h;
    if (c.hosts.size() == 1) {
      EXPECT_FALSE(exists(recorded(kB)));
    }
  }
}

TEST_F(RemoteAuditSsh, HostTextIsEscapedOnATerminalAndExactElsewhere) {
  sshd().fake_remote(kA,
                     "printf 'head\\tA\\n\\033]0;owned\\007row\\t1\\rPASS\\033[2J\\r\\n'\n"
                     "printf '\\033]52;c;ZXZpbA==\\007 \\302\\233 forged\\n' >&2\n");
  std::string out = "head\tA\n\x1b]0;owned\x07row\t1\rPASS\x1b[2J\r\n";
  std::string err = "\x1b]52;c;ZXZpbA==\x07 \xc2\x9b forged\n";
  // Through pipes: the exact bytes.
  ProgramRun piped = audit(args({kA}));
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, out + "\n");
  EXPECT_EQ(piped.err, "127.0.0.1 stderr: " + err + "\n");
  EXPECT_EQ(read_file(combined_path()), out);
  // On a terminal: the controls escaped, the report file still exact.
  ::unlink(combined_path().c_str());
  ProgramRun shown = sshd().run_client_on_terminal(binary_, args({kA}));
  ASSERT_EQ(shown.status, 0) << shown.out;
  EXPECT_EQ(shown.out,
            "127.0.0.1 stderr: \\x1b]52;c;ZXZpbA==\\x07 \\u009b forged\n\n"
            "head\tA\n\\x1b]0;owned\\x07row\t1\\x0dPASS\\x1b[2J\r\n\n");
  EXPECT_EQ(read_file(combined_path()), out);
}

TEST_F(RemoteAuditSsh, RemovesThePrivateDirectoryAfterAFailedUploadOrRun) {
  struct Case {
    std::string failing;
    std::string script;
    std::string err;
    const char* what;
  };
  std::vector<Case> cases = {
      {"scp", "echo never\n",
       "Error: upload to 127.0.0.1 failed: remote scp exited with code 127: sh: 1: scp: not found\n", "upload fails"},
      {"", "printf 'bad \\377 byte\\n'\n", "Error: stream did not contain valid UTF-8\n", "run fails"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sshd().set_failing("scp", c.failing == "scp");
    sshd().fake_remote(kA, c.script);
    std::size_t before = sshd().commands().size();
    ProgramRun r = audit(args({kA}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    auto cmds = sshd().commands();
    ASSERT_GT(cmds.size(), before + 1);
    std::string all = ::testing::PrintToString(cmds);
    auto at = cmds[before + 1].find("/tmp/corvane-audit.");
    ASSERT_NE(at, std::string::npos) << all;
    std::string dir = cmds[before + 1].substr(at, std::string("/tmp/corvane-audit.").size() + 10);
    EXPECT_EQ(cmds.back(), "rm -rf " + dir) << all;
    EXPECT_TRUE(gone_soon(dir)) << dir;
  }
  sshd().set_failing("scp", false);
}

TEST_F(RemoteAuditSsh, LogsInWithKeyFilesOrTheAgentsFirstIdentity) {
  struct Case {
    std::vector<std::string> key_args;  // -k and its value, or nothing
    bool default_key;                   // ~/.ssh/id_rsa installed
    std::optional<std::vector<KeyPair>> agent;
    std::string err;       // the error of a failed login; "" when logged in
    std::string accepted;  // for a login, what sshd's log says of the key
    const char* what;
  };
  const auto& rsa = sshd().rsa_key();
  const auto& ed = sshd().ed25519_key();
  const auto& stranger = sshd().stranger_key();
  std::vector<Case> cases = {
      // RSA keys must sign with SHA-2 for a current OpenSSH.
      {{"-k", rsa.private_path}, false, std::nullopt, "", "ssh2: RSA", "rsa key file"},
      {{"-k", ed.private_path}, false, std::nullopt, "", "ssh2: ED25519", "ed25519 key file"},
      // No -k: ~/.ssh/id_rsa when its .pub exists, and the agent is not asked.
      {{}, true, std::vector<KeyPair>{stranger}, "", "ssh2: RSA", "default key"},
      // No key file at all: the agent's first identity.
      {{}, false, std::vector<KeyPair>{ed, stranger}, "", "ssh2: ED25519", "agent"},
      // The agent's second identity would be accepted but is never tried.
      {{}, false, std::vector<KeyPair>{stranger, ed},
       "Error: [Session(-18)] Username/PublicKey combination invalid\n", "", "agent first identity only"},
      {{}, false, std::vector<KeyPair>{}, "Error: no identities found in the ssh agent\n", "", "empty agent"},
      {{}, false, std::nullopt, "Error: [Session(-39)] no auth sock variable\n", "", "no agent"},
      // A key the server does not know: the login reports an error.
      {{"-k", stranger.private_path}, false, std::nullopt,
       "Error: [Session(-18)] Username/PublicKey combination invalid\n", "", "wrong key"},
      // A key file that cannot be read.
      {{"-k", sshd().work() + "/no-such-key"}, false, std::nullopt,
       "Error: [Session(-16)] Unable to open public key file\n", "", "missing key file"},
  };
  // Each case stops right after the login, before any upload.
  sshd().set_failing("mktemp", true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink((sshd().home() + "/.ssh/id_rsa").c_str());
    ::unlink((sshd().home() + "/.ssh/id_rsa.pub").c_str());
    if (c.default_key) sshd().install_default_key(rsa);
    std::vector<std::string> env;
    if (c.agent) env.push_back("SSH_AUTH_SOCK=" + sshd().start_agent(*c.agent));
    std::vector<std::string> a = {"-H", kA, "-P", port(), "-o", "combined.tsv"};
    a.insert(a.end(), c.key_args.begin(), c.key_args.end());
    ::unlink(combined_path().c_str());
    std::size_t mark = sshd().log_size();
    ProgramRun r = audit(a, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(combined_path()));
    if (c.err.empty()) {
      EXPECT_EQ(r.err, stopped_after_login(kA));
      EXPECT_TRUE(sshd().wait_log(mark, "Accepted publickey for root from 127.0.0.1 port")) << sshd().log(mark);
      EXPECT_THAT(sshd().log(mark), HasSubstr(c.accepted));
    } else {
      EXPECT_EQ(r.err, c.err);
      ASSERT_TRUE(sshd().wait_log(mark, "Disconnected from")) << sshd().log(mark);
      EXPECT_THAT(sshd().log(mark), Not(HasSubstr("Accepted publickey")));
    }
  }
}

TEST_F(RemoteAuditSsh, ChecksHostKeysBeforeAnyLogin) {
  struct Case {
    std::string known_hosts;
    std::string refusal;  // "" when the host is accepted, else the message after "Error: "
    const char* what;
    std::string host = kA;
  };
  std::string file = sshd().home() + "/.ssh/known_hosts";
  std::string p = port();
  std::string ed = sshd().host_key("ed25519");
  std::vector<Case> cases = {
      {known(kA), "", "plain entry"},
      {sshd().hashed_known_hosts_line(kA, "ed25519") + "\n", "", "hashed entry"},
      // Only an RSA or ECDSA key is known: that type is asked for, whatever the server prefers.
      {sshd().hashed_known_hosts_line(kA, "rsa") + "\n", "", "rsa entry only"},
      {known(kA, "ecdsa"), "", "ecdsa entry only"},
      // Lines libssh2 cannot parse, and @cert-authority lines, are skipped.
      {"garbage\n[" + kA + "]:" + p + " ssh-ed25519 !!!\n" + "\r\n" + known(kA), "", "unparsable lines first"},
      {"127.0.0.9,[" + kA + "]:" + p + " " + ed + " comment\n", "", "host list"},
      {"# nothing\n", "host 127.0.0.1 has no matching key in " + file, "no entry"},
      {known(kB), "host 127.0.0.1 has no matching key in " + file, "other host only"},
      // A plain entry stands for port 22 only.
      {kA + " " + ed + "\n", "host 127.0.0.1 has no matching key in " + file, "entry without port"},
      {"@cert-authority [" + kA + "]:" + p + " " + ed + "\n", "host 127.0.0.1 has no matching key in " + file,
       "cert-authority only"},
      {"[" + kA + "]:" + p + " " + sshd().other_host_key() + "\n",
       "host key of 127.0.0.1 does not match its entry in " + file, "changed key"},
      {"@revoked * " + ed + "\n" + known(kA), "host key of 127.0.0.1 is marked as revoked in " + file, "revoked"},
      // @revoked counts for the hosts it names only.
      {"@revoked [" + kB + "]:" + p + " " + ed + "\n" + known(kA), "", "revoked for another host"},
      {"@revoked [127.0.0.?]:" + p + " " + ed + "\n" + known(kA),
       "host key of 127.0.0.1 is marked as revoked in " + file, "revoked by pattern"},
      {"[127.0.0.*]:" + p + ",!" + "[" + kB + "]:" + p + " " + ed + "\n", "", "wildcard pattern"},
      {"[127.0.0.*]:" + p + ",!" + "[" + kA + "]:" + p + " " + ed + "\n",
       "host 127.0.0.1 has no matching key in " + file, "negated pattern"},
      // A name is looked up and checked as the name, without regard to case.
      {"[localhost]:" + p + " " + ed + "\n", "", "name", "localhost"},
      {"[LocalHost]:" + p + " " + ed + "\n", "", "name in capitals", "LOCALHOST"},
      {"[" + kA + "]:" + p + " " + sshd().other_host_key() + "\n" + known(kA), "", "second entry of the host"},
      {known(kA), "host localhost has no matching key in " + file, "name not covered by its address", "localhost"},
  };
  // Each accepted case stops right after the login, before any upload.
  sshd().set_failing("mktemp", true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sshd().write_known_hosts(c.known_hosts);
    std::size_t mark = sshd().log_size();
    ::unlink(combined_path().c_str());
    ProgramRun r = audit(args({c.host}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(combined_path()));
    if (c.refusal.empty()) {
      EXPECT_EQ(r.err, stopped_after_login(c.host));
      EXPECT_TRUE(sshd().wait_log(mark, "Accepted publickey")) << sshd().log(mark);
    } else {
      EXPECT_EQ(r.err, "Error: " + c.refusal + "\n");
      // The server saw the connection end without any login request.
      ASSERT_TRUE(sshd().wait_log(mark, "Disconnected from 127.0.0.1 port")) << sshd().log(mark);
      EXPECT_THAT(sshd().log(mark), Not(HasSubstr("userauth-request")));
    }
  }
  // Without a file at all, too.
  ::unlink(file.c_str());
  ProgramRun r = audit(args({kA}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: host 127.0.0.1 has no matching key in " + file + "\n");
}

TEST_F(RemoteAuditSsh, RelaysRemoteErrorOutputAndEndings) {
  struct Case {
    std::string script;
    int status;
    std::string out;
    std::string err;
    const char* what;
    std::string failing = "";  // a remote command made to fail
  };
  std::string big(3000000, 'e');
  std::vector<Case> cases = {
      // A non-zero remote exit is reported, the local run still ends with 0.
      {"echo out; echo boom >&2; exit 3\n", 0, "out\n\n",
       "127.0.0.1 stderr: boom\n\nRemote audit on 127.0.0.1 exited with code 3\n", "exit code"},
      {"echo partial; kill -KILL $$\n", 0, "partial\n\n", "Remote audit on 127.0.0.1 was killed by signal KILL\n",
       "signal"},
      // More error output than the channel window, written before any standard output.
      {"head -c 3000000 /dev/zero | tr '\\0' e >&2; echo done\n", 0, "done\n\n",
       "127.0.0.1 stderr: " + big + "\n", "3 MB of stderr"},
      {"printf 'bad \\377 byte\\n'\n", 1, "", "Error: stream did not contain valid UTF-8\n", "invalid UTF-8"},
      // Without scp on the host every write may still succeed: its exit status tells.
      {"echo never\n", 1, "", "Error: upload to 127.0.0.1 failed: remote scp exited with code 127: sh: 1: scp: not found\n",
       "no scp", "scp"},
      {"echo never\n", 1, "", stopped_after_login(kA), "mktemp fails", "mktemp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sshd().fake_remote(kA, c.script);
    for (const char* cmd : {"scp", "mktemp"}) sshd().set_failing(cmd, c.failing == cmd);
    ::unlink(combined_path().c_str());
    ProgramRun r = audit(args({kA}));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.err == c.err) << r.err.substr(0, 300);
    EXPECT_EQ(exists(combined_path()), c.status == 0);
  }
}

TEST_F(RemoteAuditSsh, RealRemoteFailureIsRelayed) {
  // The remote copy cannot write its report: the relative directory exists
  // only in the local working directory, not in the remote one (root's home).
  std::string sub = "corvane-remote-test-only";
  ASSERT_FALSE(exists("/root/" + sub));
  ASSERT_EQ(::mkdir((sshd().work() + "/" + sub).c_str(), 0755), 0);
  ProgramRun r = audit({"-H", kA, "-P", port(), "-k", sshd().ed25519_key().private_path, "--check", "swap-off",
                        "-o", sub + "/out.tsv"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "127.0.0.1 stderr: Error: No such file or directory (os error 2)\n\n"
            "Remote audit on 127.0.0.1 exited with code 1\n");
  EXPECT_EQ(r.out, "\n");
  EXPECT_EQ(read_file(sshd().work() + "/" + sub + "/out.tsv"), "");
}

TEST_F(RemoteAuditSsh, StopsWithoutPrintingOrWriting) {
  struct Case {
    std::vector<std::string> args;
    bool home;
    int status;
    std::string err_prefix;
    const char* what;
  };
  std::string key = sshd().ed25519_key().private_path;
  std::vector<Case> cases = {
      // The second host refuses: nothing of the first is printed or written.
      {args({kA, "127.0.0.3"}), true, 1, "Error: Connection refused (os error 111)\n", "second host refuses"},
      // A port suffix is not split off: the whole text is looked up as a name.
      {args({kA + ":" + port()}), true, 1, "Error: failed to lookup address information: ", "host:port"},
      {args({""}), true, 1, "Error: failed to lookup address information: ", "empty host"},
      {{"-H", kA, "-P", "65536", "-k", key}, true, 2, "error: ", "port out of range"},
      {args({kA}), false, 101, "HOME env var not set\n", "missing HOME"},
      {{"-H", kA, "-P", port(), "-k", sshd().work(), "-o", "combined.tsv"}, true, 1,
       "Error: [Session(-16)] ", "key path is a directory"},
      {{"-H", kA, "-P", port(), "-u", "nobody-here", "-k", key, "-o", "combined.tsv"}, true, 1,
       "Error: [Session(-18)] ", "unknown user"},
  };
  remote_prints(kA, "head\tA\nrow\t1\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(combined_path().c_str());
    ProgramRun r;
    if (c.home) {
      r = audit(c.args);
    } else {
      std::vector<std::string> argv = {binary_};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      r = run_program(argv, {"PATH=/usr/bin:/bin"}, sshd().work());
    }
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.err, StartsWith(c.err_prefix));
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(combined_path()));
  }
}

}  // namespace
}  // namespace corvane::testing
