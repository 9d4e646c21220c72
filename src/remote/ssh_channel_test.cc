#include "remote/ssh_channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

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

TEST(SshChannel, ConnectsWithoutNagleDelay) {
  Listener l;
  ASSERT_TRUE(l.fd.valid());
  for (std::string host : {"127.0.0.1", "localhost"}) {
    auto sock = connect_to(host, l.port);
    ASSERT_TRUE(sock) << sock.error().message;
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(::getsockopt(sock->get(), IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    EXPECT_EQ(on, 1) << host;
  }
}

TEST(SshChannel, ConnectErrors) {
  std::uint16_t closed = 0;
  {
    Listener l;  // a port that was free a moment ago, closed again
    closed = l.port;
  }
  auto refused = connect_to("127.0.0.1", closed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Connection refused (os error 111)");
  auto unknown = connect_to("no-such-host.invalid", 22);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message.rfind("failed to lookup address information: ", 0), 0u) << unknown.error().message;
}

TEST(SshChannel, EndingTexts) {
  EXPECT_EQ(ending_text(Ending{0, ""}), "");
  EXPECT_EQ(ending_text(Ending{3, ""}), "exited with code 3");
  EXPECT_EQ(ending_text(Ending{0, "KILL"}), "was killed by signal KILL");
  // A code wins over a signal.
  EXPECT_EQ(ending_text(Ending{1, "TERM"}), "exited with code 1");
}

}  // namespace
}  // namespace corvane
