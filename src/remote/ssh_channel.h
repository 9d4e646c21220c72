#pragma once
// The libssh2 side of a remote audit: owners of the library, sessions,
// channels and agent handles, the TCP connection, and the one loop that
// moves a channel's data: writing its input while reading both of its
// output streams, so that neither stream can stall the other.

#include <libssh2.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fd.h"
#include "result.h"

namespace corvane {

/// libssh2_init/libssh2_exit around the whole run.
class SshLibrary {
 public:
  SshLibrary() : rc_(libssh2_init(0)) {}
  ~SshLibrary() {
    if (rc_ == 0) libssh2_exit();
  }
  SshLibrary(const SshLibrary&) = delete;
  SshLibrary& operator=(const SshLibrary&) = delete;
  /// Whether libssh2 started.
  bool ok() const { return rc_ == 0; }

 private:
  int rc_;
};

/// A libssh2 session. It says goodbye to the server only once a handshake
/// has given it the socket: before that libssh2 would send to descriptor 0.
class SshSession {
 public:
  SshSession() : s_(libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr)) {}
  ~SshSession();
  SshSession(const SshSession&) = delete;
  SshSession& operator=(const SshSession&) = delete;
  /// The session, or null when libssh2 could not make one.
  LIBSSH2_SESSION* get() const { return s_; }
  /// The SSH handshake on a connected socket.
  int handshake(int sock) {
    attached_ = true;
    return libssh2_session_handshake(s_, sock);
  }

 private:
  LIBSSH2_SESSION* s_;
  bool attached_ = false;
};

struct ChannelFree {
  void operator()(LIBSSH2_CHANNEL* c) const { libssh2_channel_free(c); }
};
/// An owned channel.
using Channel = std::unique_ptr<LIBSSH2_CHANNEL, ChannelFree>;

struct AgentFree {
  void operator()(LIBSSH2_AGENT* a) const {
    libssh2_agent_disconnect(a);
    libssh2_agent_free(a);
  }
};
/// An owned agent handle, disconnected when it goes.
using Agent = std::unique_ptr<LIBSSH2_AGENT, AgentFree>;

/// "[Session(N)] message" for the session's last error.
Error ssh_error(LIBSSH2_SESSION* s);

/// One socket address of a looked-up host.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

/// How a host name becomes socket addresses: the addresses in the order to
/// try, or the lookup's reason for having none (getaddrinfo's text).
using NameLookup = std::function<Result<std::vector<SocketAddress>, Error>(const std::string& host, std::uint16_t port)>;

/// The system's lookup: getaddrinfo(3) for TCP, any address family.
Result<std::vector<SocketAddress>, Error> system_name_lookup(const std::string& host, std::uint16_t port);

/// A TCP connection to the first address of (host, port) that accepts one,
/// with TCP_NODELAY set: the handshake's small packets must not wait for
/// delayed acknowledgements. A numeric address is used as it is; a name
/// goes through lookup.
Result<Fd, Error> connect_to(const std::string& host, std::uint16_t port,
                             const NameLookup& lookup = system_name_lookup);

/// What a channel sent on its two streams.
struct Captured {
  std::string out;
  std::string err;
};

/// A session and its socket, for the channel operations.
struct SshLink {
  LIBSSH2_SESSION* session;
  int sock;
};

/// Flow control for a long write: keeps at most `limit` bytes sent that the
/// server has not granted back yet. OpenSSH's sshd appends every packet it
/// receives to the channel's buffer and grows that buffer by copying it, so
/// a client that keeps the whole window (2 MiB) filled makes the server copy
/// megabytes per 8 KiB packet; on loopback that made a one-host audit with
/// its 7 MiB upload take 1.5 s instead of 0.3 s. A server that grants nothing back before more
/// than `limit` is outstanding is allowed to: when a wait for a grant finds
/// none, pacing ends for the channel and the window is used as granted.
class WritePace {
 public:
  explicit WritePace(unsigned long limit) : limit_(limit) {}

  /// Whether a write must wait, given the channel's remaining send window:
  /// what is outstanding is measured from the largest window seen.
  bool holds(unsigned long window) {
    if (window > largest_) largest_ = window;
    return active_ && largest_ - window >= limit_;
  }
  /// The server granted nothing while held: use the window as granted.
  void stop() { active_ = false; }
  bool active() const { return active_; }

 private:
  unsigned long limit_;
  unsigned long largest_ = 0;
  bool active_ = true;
};

/// The outstanding-bytes limit for a link with this round-trip time: at
/// least 256 KiB, and never less than 128 MB/s can carry in one round trip,
/// so that a long link's throughput stays what the window allows.
unsigned long write_pace_limit(std::uint32_t rtt_us);

/// The smoothed round-trip time of a connected TCP socket in microseconds,
/// 0 when the kernel does not tell.
std::uint32_t tcp_rtt_us(int sock);

/// Writes data to the channel's input while reading both of its streams
/// into sink, in non-blocking mode; with to_end it then reads on until both
/// streams end. Writes wait while pace (when given) holds them. Returns
/// false when the remote end finished before all of data was taken, as a
/// remote scp that exits does (it then grants no more window, and a
/// blocking write would wait for ever).
Result<bool, Error> exchange(SshLink link, LIBSSH2_CHANNEL* ch, std::string_view data, Captured& sink,
                             bool to_end, WritePace* pace = nullptr);

/// A session channel running this command.
Result<Channel, Error> start(LIBSSH2_SESSION* s, const std::string& command);

/// How a remote command ended.
struct Ending {
  int code = 0;
  std::string signal;  ///< the signal name when one killed it
};

/// Waits for the channel to close and reports how its command ended.
Result<Ending, Error> finish(LIBSSH2_SESSION* s, LIBSSH2_CHANNEL* ch);

/// "exited with code N" or "was killed by signal S"; "" for a clean end.
std::string ending_text(const Ending& end);

}  // namespace corvane
