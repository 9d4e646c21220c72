/*
 * Connects to a host over TCP, turns libssh2 errors into messages, and moves a channel's data.
 * connect_to tries numeric addresses directly and names through a lookup. start opens an exec
 * channel with a 2 MiB window, and exchange then writes input and drains both output streams in
 * non-blocking mode. Writes can be paced by a WritePace sized from the socket's round-trip time.
 * finish must come after exchange, because it blocks until the channel closes and then reads the
 * exit status and signal.
 */
#include "remote/ssh_channel.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform.h"

namespace corvane {
namespace {

// The receive window and largest packet each channel opened by start announces to the server.
constexpr unsigned kWindowSize = 2097152;
constexpr unsigned kPacketSize = 32768;
/// How long a held write waits for the server to grant window back before
/// pacing ends for the channel.
constexpr int kPaceWaitMs = 200;

/// A string libssh2 allocated for the caller.
struct SshString {
  LIBSSH2_SESSION* session = nullptr;
  char* data = nullptr;
  std::size_t size = 0;
  // The string is released through the session that allocated it; a null pointer releases nothing.
  ~SshString() {
    if (data) libssh2_free(session, data);
  }
};

/// Non-blocking mode for the lifetime of this object.
class NonBlocking {
 public:
  // The destructor brings back blocking mode on every return from exchange, so later calls such as
  // finish block as they expect.
  explicit NonBlocking(LIBSSH2_SESSION* s) : s_(s) { libssh2_session_set_blocking(s_, 0); }
  ~NonBlocking() { libssh2_session_set_blocking(s_, 1); }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;

 private:
  LIBSSH2_SESSION* s_;
};

Result<Fd, Error> connect_one(const sockaddr* addr, socklen_t len) {
  Fd fd(::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Error{os_error_text(errno)};
  int on = 1;
  if (::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return Error{os_error_text(errno)};
  if (::connect(fd.get(), addr, len) == 0) return fd;
  // A connect that a signal interrupted goes on in the background, while any other failure is
  // final for this address.
  if (errno != EINTR) return Error{os_error_text(errno)};
  // An interrupted connect goes on in the background; wait for its outcome.
  pollfd p{fd.get(), POLLOUT, 0};
  while (::poll(&p, 1, -1) < 0)
    if (errno != EINTR) return Error{os_error_text(errno)};
  int err = 0;
  socklen_t err_len = sizeof err;
  // Once the socket is writable, SO_ERROR holds the outcome of the connect.
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &err_len) < 0) return Error{os_error_text(errno)};
  if (err != 0) return Error{os_error_text(err)};
  return fd;
}

/// Waits until the socket is ready in the directions libssh2 was blocked
/// on, at most timeout_ms (-1: no limit); returns whether it became ready.
Result<bool, Error> wait_socket(int sock, int directions, int timeout_ms = -1) {
  pollfd p{sock, 0, 0};
  if (directions & LIBSSH2_SESSION_BLOCK_INBOUND) p.events |= POLLIN;
  if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) p.events |= POLLOUT;
  // With no direction reported, the wait defaults to incoming data.
  if (p.events == 0) p.events = POLLIN;
  int n;
  while ((n = ::poll(&p, 1, timeout_ms)) < 0)
    if (errno != EINTR) return Error{os_error_text(errno)};
  // False only when the timeout ran out with the socket still not ready.
  return n > 0;
}

}  // namespace

SshSession::~SshSession() {
  if (s_ == nullptr) return;
  if (attached_) {
    // Blocking mode lets the disconnect message be sent before the session is freed.
    libssh2_session_set_blocking(s_, 1);
    libssh2_session_disconnect(s_, "session closed");
  }
  libssh2_session_free(s_);
}

Error ssh_error(LIBSSH2_SESSION* s) {
  char* msg = nullptr;
  int len = 0;
  int code = libssh2_session_last_error(s, &msg, &len, 0);
  // msg may be null. Code 3 with the text "x" gives "[Session(3)] x".
  return Error{fmt::format("[Session({})] {}", code, std::string_view(msg ? msg : "", msg ? len : 0))};
}

Result<std::vector<SocketAddress>, Error> system_name_lookup(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  // EAI_SYSTEM puts the reason in errno; other codes have their own gai_strerror text.
  if (rc != 0) return Error{rc == EAI_SYSTEM ? os_error_text(errno) : gai_strerror(rc)};
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  std::vector<SocketAddress> addresses;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // Entries too large for sockaddr_storage are skipped rather than copied.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    addresses.push_back(address);
  }
  return addresses;
}

Result<Fd, Error> connect_to(const std::string& host, std::uint16_t port, const NameLookup& lookup) {
  sockaddr_in v4{};
  // A numeric IPv4 or IPv6 literal is connected to directly and never reaches lookup.
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    return connect_one(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
  }
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    return connect_one(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
  }
  auto addresses = lookup(host, port);
  if (!addresses) return Error{"failed to lookup address information: " + addresses.error().message};
  std::optional<Error> last;
  // Addresses are tried in order and the first connection wins. When all fail, the last address's
  // error is reported; an empty list gives the "could not resolve" message.
  for (const SocketAddress& a : *addresses) {
    auto fd = connect_one(reinterpret_cast<const sockaddr*>(&a.storage), a.length);
    if (fd) return fd;
    last = fd.error();
  }
  if (last) return *last;
  return Error{"could not resolve to any addresses"};
}

unsigned long write_pace_limit(std::uint32_t rtt_us) {
  constexpr unsigned long kFloor = 256 * 1024;
  constexpr unsigned long kBytesPerUs = 128;  // 128 MB/s
  // 50 µs gives 6400 bytes, so the 262144 floor applies; 2049 µs gives 262272, above the floor.
  return std::max(kFloor, static_cast<unsigned long>(rtt_us) * kBytesPerUs);
}

std::uint32_t tcp_rtt_us(int sock) {
  tcp_info info{};
  socklen_t len = sizeof info;
  // A failed query gives 0, which write_pace_limit turns into the floor.
  if (::getsockopt(sock, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
  return info.tcpi_rtt;
}

Result<bool, Error> exchange(SshLink link, LIBSSH2_CHANNEL* ch, std::string_view data, Captured& sink,
                             bool to_end, WritePace* pace) {
  LIBSSH2_SESSION* s = link.session;
  NonBlocking nb(s);
  std::array<char, 32768> buf;
  // Also reports the current send window to pace.holds, which raises the largest window seen.
  auto held = [&] { return pace && !data.empty() && pace->holds(libssh2_channel_window_write_ex(ch, nullptr)); };
  while (true) {
    bool progress = false;
    int wanted = 0;  // the directions libssh2 is blocked on
    bool waiting = held();
    // While held, nothing is written this round, but both streams are still read so that the
    // server's window grant can arrive.
    if (!data.empty() && !waiting) {
      ssize_t n = libssh2_channel_write_ex(ch, 0, data.data(), data.size());
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        progress = true;
      } else if (n < 0 && n != LIBSSH2_ERROR_EAGAIN) {
        return ssh_error(s);
      } else {
        // A blocked write notes the socket directions libssh2 needs before anything is waited on.
        wanted |= libssh2_session_block_directions(s);
      }
    }
    bool ended[2] = {false, false};
    for (int stream = 0; stream < 2; ++stream) {
      // Stream 0 is standard output and stream 1 standard error; both are read every round so that
      // a full stream cannot stall the other.
      ssize_t n = libssh2_channel_read_ex(ch, stream, buf.data(), buf.size());
      if (n > 0) {
        (stream == 0 ? sink.out : sink.err).append(buf.data(), static_cast<std::size_t>(n));
        progress = true;
      } else if (n == 0) {
        ended[stream] = true;
      } else if (n != LIBSSH2_ERROR_EAGAIN) {
        return ssh_error(s);
      } else {
        wanted |= libssh2_session_block_directions(s);
      }
    }
    bool eof = libssh2_channel_eof(ch) != 0;
    // The remote end stopped with input left, so it will grant no more window and the write could
    // never finish.
    if (!data.empty() && eof) return false;
    // Without to_end, output still unread is left for a later call.
    if (data.empty() && !to_end) return true;
    // Done only when both streams read nothing in the same round and the channel is at EOF.
    if (data.empty() && ended[0] && ended[1] && eof) return true;
    if (progress || eof) continue;
    // Each read pulls every packet waiting on the socket into libssh2's
    // queue, so reading one stream may have queued data of the other, and
    // a window adjustment may have come in: the socket is only waited on
    // when nothing can go on without it.
    unsigned long queued = 0;
    // Data already received into the read window but not yet read means another round can make
    // progress without the socket.
    libssh2_channel_window_read_ex(ch, &queued, nullptr);
    if (queued > 0) continue;
    if (waiting) {
      // The reads may have taken in a window adjustment already.
      if (!held()) continue;
      // Inbound is added because a window grant arrives as incoming data; the wait lasts at most
      // kPaceWaitMs.
      auto ready = wait_socket(link.sock, wanted | LIBSSH2_SESSION_BLOCK_INBOUND, kPaceWaitMs);
      if (!ready) return ready.error();
      // A timeout with no grant ends pacing on this channel for good, and later rounds write into
      // the window as granted.
      if (!*ready) pace->stop();
      continue;
    }
    // The write has window and libssh2 is not blocked on sending, so it is retried instead of
    // sleeping on the socket.
    if (!data.empty() && !(wanted & LIBSSH2_SESSION_BLOCK_OUTBOUND) && libssh2_channel_window_write_ex(ch, nullptr) > 0)
      continue;
    // No time limit; with no direction noted, this waits for incoming data.
    auto w = wait_socket(link.sock, wanted);
    if (!w) return w.error();
  }
}

Result<Channel, Error> start(LIBSSH2_SESSION* s, const std::string& command) {
  Channel ch(libssh2_channel_open_ex(s, "session", 7, kWindowSize, kPacketSize, nullptr, 0));
  if (!ch) return ssh_error(s);
  // The command string is run as given, so the caller must quote its arguments.
  if (libssh2_channel_process_startup(ch.get(), "exec", 4, command.data(), static_cast<unsigned>(command.size())) !=
      0)
    return ssh_error(s);
  return ch;
}

Result<Ending, Error> finish(LIBSSH2_SESSION* s, LIBSSH2_CHANNEL* ch) {
  // Needs blocking mode, which NonBlocking has brought back by the time exchange returns.
  if (libssh2_channel_wait_closed(ch) != 0) return ssh_error(s);
  Ending end;
  end.code = libssh2_channel_get_exit_status(ch);
  SshString sig{s};
  if (libssh2_channel_get_exit_signal(ch, &sig.data, &sig.size, nullptr, nullptr, nullptr, nullptr) != 0)
    return ssh_error(s);
  // With no signal reported, the signal text stays empty.
  if (sig.data) end.signal.assign(sig.data, sig.size);
  return end;
}

std::string ending_text(const Ending& end) {
  // The code is checked first, so a nonzero code wins over a signal.
  if (end.code != 0) return fmt::format("exited with code {}", end.code);
  if (!end.signal.empty()) return "was killed by signal " + end.signal;
  return "";
}

}  // namespace corvane
