#include "remote/ssh_channel.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "sshd_harness.h"

namespace corvane {
namespace {

/// A listening loopback socket on a free port.
struct Listener {
  Fd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  std::uint16_t port = 0;
  Listener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd.get(), 4) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
      fd.reset();
    port = ntohs(a.sin_port);
  }
};

SocketAddress loopback(std::uint16_t port) {
  SocketAddress address;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(port);
  v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.length = sizeof(sockaddr_in);
  return address;
}

/// A port that was free a moment ago, closed again.
std::uint16_t closed_port() {
  Listener l;
  return l.port;
}

/// A name lookup that answers from a table, as an /etc/hosts would, and
/// records what it was asked: no name reaches the system's resolver.
struct TableLookup {
  std::map<std::string, std::vector<SocketAddress>> table;
  std::vector<std::string> asked;
  NameLookup lookup() {
    return [this](const std::string& host, std::uint16_t) -> Result<std::vector<SocketAddress>, Error> {
      asked.push_back(host);
      auto it = table.find(host);
      if (it == table.end()) return Error{gai_strerror(EAI_NONAME)};
      return it->second;
    };
  }
};

TEST(SshChannel, ConnectsWithoutNagleDelay) {
  Listener l;
  ASSERT_TRUE(l.fd.valid());
  TableLookup names;
  names.table["node1.lan"] = {loopback(l.port)};
  for (std::string host : {"127.0.0.1", "node1.lan"}) {
    auto sock = connect_to(host, l.port, names.lookup());
    ASSERT_TRUE(sock) << sock.error().message;
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(::getsockopt(sock->get(), IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    EXPECT_EQ(on, 1) << host;
  }
  // A numeric address is never looked up.
  EXPECT_EQ(names.asked, std::vector<std::string>{"node1.lan"});
}

TEST(SshChannel, TriesEachAddressOfAName) {
  Listener l;
  ASSERT_TRUE(l.fd.valid());
  std::uint16_t closed = closed_port();
  TableLookup names;
  names.table["second-answers"] = {loopback(closed), loopback(l.port)};
  auto sock = connect_to("second-answers", 22, names.lookup());
  ASSERT_TRUE(sock) << sock.error().message;
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  ASSERT_EQ(::getpeername(sock->get(), reinterpret_cast<sockaddr*>(&peer), &len), 0);
  EXPECT_EQ(ntohs(peer.sin_port), l.port);
}

TEST(SshChannel, ConnectErrors) {
  std::uint16_t closed = closed_port();
  TableLookup names;
  names.table["all-refuse"] = {loopback(closed), loopback(closed)};
  names.table["no-addresses"] = {};
  struct Case {
    std::string host;
    std::string error;
  };
  const Case cases[] = {
      {"127.0.0.1", "Connection refused (os error 111)"},
      {"all-refuse", "Connection refused (os error 111)"},  // the last address's error
      {"no-such-host.invalid", "failed to lookup address information: Name or service not known"},
      {"no-addresses", "could not resolve to any addresses"},
  };
  for (const auto& c : cases) {
    auto sock = connect_to(c.host, closed, names.lookup());
    ASSERT_FALSE(sock) << c.host;
    EXPECT_EQ(sock.error().message, c.error) << c.host;
  }
}

TEST(SshChannel, SystemLookupReadsTheHostsFile) {
  // "localhost" is answered from /etc/hosts, without a query to any server.
  auto found = system_name_lookup("localhost", 22);
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_FALSE(found->empty());
  for (const auto& a : *found) {
    EXPECT_TRUE(a.storage.ss_family == AF_INET || a.storage.ss_family == AF_INET6);
    std::uint16_t port = a.storage.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_port
                                                        : reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_port;
    EXPECT_EQ(ntohs(port), 22);
  }
}

TEST(SshChannel, EndingTexts) {
  EXPECT_EQ(ending_text(Ending{0, ""}), "");
  EXPECT_EQ(ending_text(Ending{3, ""}), "exited with code 3");
  EXPECT_EQ(ending_text(Ending{0, "KILL"}), "was killed by signal KILL");
  // A code wins over a signal.
  EXPECT_EQ(ending_text(Ending{1, "TERM"}), "exited with code 1");
}

TEST(WritePace, HoldsWhileTooMuchIsOutstanding) {
  // Each row: the remaining send window seen, and whether a write waits.
  struct Step {
    unsigned long window;
    bool holds;
  };
  const Step steps[] = {
      {0, false},     // nothing granted yet: nothing outstanding
      {1000, false},  // the grant
      {950, false},   {901, false},
      {900, true},     // 100 outstanding
      {880, true},     // a write of a libssh2 send in progress
      {1000, false},   // granted back
      {2000, false},   // a larger grant raises the base
      {1900, true},
  };
  WritePace pace(100);
  for (const auto& step : steps) EXPECT_EQ(pace.holds(step.window), step.holds) << step.window;
  pace.stop();
  EXPECT_FALSE(pace.active());
  EXPECT_FALSE(pace.holds(0));
}

TEST(WritePace, LimitCoversTheRoundTrip) {
  struct Row {
    std::uint32_t rtt_us;
    unsigned long limit;
  };
  const Row rows[] = {
      {0, 262144},          // unknown
      {50, 262144},         // loopback
      {2048, 262144},       // the floor still covers it
      {2049, 262272},       // from here the round trip decides
      {50000, 6400000},     // a long link
  };
  for (const auto& row : rows) EXPECT_EQ(write_pace_limit(row.rtt_us), row.limit) << row.rtt_us;
}

/// A logged-in session on the test server.
struct TestSession {
  SshLibrary library;
  Fd sock;
  SshSession session;
  explicit TestSession(const testing::SshdHarness& sshd) {
    auto s = connect_to("127.0.0.1", static_cast<std::uint16_t>(sshd.port()));
    if (!s) return;
    sock = std::move(*s);
    const auto& key = sshd.ed25519_key();
    if (session.handshake(sock.get()) != 0 ||
        libssh2_userauth_publickey_fromfile_ex(session.get(), "root", 4, key.public_path.c_str(),
                                               key.private_path.c_str(), "") != 0)
      sock.reset();
  }
  bool ok() const { return sock.valid() && libssh2_userauth_authenticated(session.get()); }
};

/// Writes data in 8192-byte blocks to a remote `cat > path` as the upload
/// does; returns the remote file's content.
std::string write_through(const testing::SshdHarness& sshd, WritePace& pace, const std::string& data,
                          const std::string& name) {
  TestSession t(sshd);
  EXPECT_TRUE(t.ok());
  if (!t.ok()) return "";
  std::string path = sshd.work() + "/" + name;
  auto ch = start(t.session.get(), "cat > " + path);
  EXPECT_TRUE(ch) << ch.error().message;
  if (!ch) return "";
  SshLink link{t.session.get(), t.sock.get()};
  Captured got;
  for (std::size_t at = 0; at < data.size(); at += 8192) {
    auto w = exchange(link, ch->get(), std::string_view(data).substr(at, 8192), got, false, &pace);
    EXPECT_TRUE(w && *w) << (w ? "remote end finished early" : w.error().message);
    if (!w || !*w) return "";
  }
  EXPECT_EQ(libssh2_channel_send_eof(ch->get()), 0);
  EXPECT_EQ(libssh2_channel_wait_eof(ch->get()), 0);
  auto end = finish(t.session.get(), ch->get());
  EXPECT_TRUE(end && ending_text(*end).empty()) << (end ? ending_text(*end) : end.error().message) << got.err;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WritePace, RealServerGetsEveryByteWithAndWithoutItsGrants) {
  std::string why;
  if (!testing::SshdHarness::supported(&why)) GTEST_SKIP() << why;
  testing::SshdHarness sshd;
  std::string data(3 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 5);

  // sshd grants window back long before 256 KiB are outstanding: pacing
  // stays on for the whole write.
  WritePace paced(write_pace_limit(0));
  EXPECT_TRUE(write_through(sshd, paced, data, "paced") == data);
  EXPECT_TRUE(paced.active());

  // Below what sshd waits for before it grants anything, a held write
  // finds no grant: pacing ends and the write goes on with the window.
  WritePace too_small(16384);
  EXPECT_TRUE(write_through(sshd, too_small, data, "fallback") == data);
  EXPECT_FALSE(too_small.active());
}

}  // namespace
}  // namespace corvane
