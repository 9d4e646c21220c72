#include "remote_audit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh2.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "fd.h"
#include "paths.h"
#include "platform.h"
#include "result_store.h"
#include "text.h"
#include "utc_time.h"

namespace corvane {

// ---------------------------------------------------------------------------
// Pure pieces

std::vector<std::string> forwarded_args(const std::vector<std::string>& args) {
  static constexpr std::array<std::string_view, 8> kDropped = {
      "-H", "--host", "-P", "--port", "-u", "--user", "-k", "--key"};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool dropped = false;
    for (auto d : kDropped) dropped = dropped || args[i] == d;
    if (dropped) {
      ++i;  // and its value, when there is one
      continue;
    }
    out.push_back(args[i]);
  }
  return out;
}

std::string shell_quote(std::string_view arg) {
  auto safe = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_./=:,+%").find(c) != std::string_view::npos;
  };
  bool plain = !arg.empty();
  for (char c : arg) plain = plain && safe(c);
  if (plain) return std::string(arg);
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string remote_command(std::string_view program, const std::vector<std::string>& args) {
  std::string out(program);
  for (const auto& a : args) {
    out += ' ';
    out += shell_quote(a);
  }
  return out;
}

void collect_output(std::vector<std::string>& collected, bool first_host, std::string_view out) {
  if (first_host) {
    collected.emplace_back(out);
    return;
  }
  auto lines = split_lines(out);
  if (lines.empty()) return;
  auto has_tab = [](std::string_view l) { return l.find('\t') != std::string_view::npos; };
  if (lines.size() >= 2 && has_tab(lines[0]) && has_tab(lines[1])) {
    collected.push_back(join(std::vector<std::string_view>(lines.begin() + 1, lines.end()), "\n"));
    return;
  }
  collected.emplace_back(out);
}

bool is_private_dir(std::string_view path) {
  constexpr std::string_view kPrefix = "/tmp/corvane-audit.";
  if (!starts_with(path, kPrefix) || path.size() != kPrefix.size() + 10) return false;
  for (char c : path.substr(kPrefix.size())) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

std::string known_hosts_name(std::string_view host, std::uint16_t port) {
  if (port == 22) return std::string(host);
  return fmt::format("[{}]:{}", host, port);
}

std::vector<KnownHostsEntry> split_known_hosts(std::string_view text) {
  std::vector<KnownHostsEntry> out;
  for (auto raw : split_lines(text)) {
    std::size_t start = raw.find_first_not_of(" \t");
    if (start == std::string_view::npos || raw[start] == '#') continue;
    std::string_view line = raw.substr(start);
    KnownHostsEntry entry;
    if (line[0] == '@') {
      std::size_t end = line.find_first_of(" \t");
      std::string_view marker = line.substr(0, end);
      if (marker == "@revoked")
        entry.marker = KnownHostsEntry::Marker::Revoked;
      else if (marker == "@cert-authority")
        entry.marker = KnownHostsEntry::Marker::CertAuthority;
      else
        entry.marker = KnownHostsEntry::Marker::Other;
      line = end == std::string_view::npos ? std::string_view() : line.substr(end);
      std::size_t rest = line.find_first_not_of(" \t");
      line = rest == std::string_view::npos ? std::string_view() : line.substr(rest);
    }
    entry.line = std::string(line);
    out.push_back(std::move(entry));
  }
  return out;
}

std::string_view known_hosts_key_field(std::string_view line) {
  std::size_t pos = 0;
  for (int field = 0; field < 3; ++field) {
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string_view::npos) return {};
    std::size_t end = line.find_first_of(" \t", pos);
    if (field == 2) return line.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (end == std::string_view::npos) return {};
    pos = end;
  }
  return {};
}

std::string host_key_preference(const std::vector<std::string>& key_types) {
  std::vector<std::string_view> methods;
  auto add = [&](std::string_view m) {
    for (auto have : methods)
      if (have == m) return;
    methods.push_back(m);
  };
  for (const auto& t : key_types) {
    if (t == "ssh-rsa") {
      add("rsa-sha2-512");
      add("rsa-sha2-256");
      add("ssh-rsa");
    } else if (t == "ssh-ed25519" || t == "ecdsa-sha2-nistp256" || t == "ecdsa-sha2-nistp384" ||
               t == "ecdsa-sha2-nistp521" || t == "ssh-dss") {
      add(t);
    }
  }
  return join(methods, ",");
}

Result<LoginPlan, LoginStop> choose_login(const std::optional<std::string>& key) {
  if (key) return LoginPlan{LoginPlan::Kind::KeyFile, *key + ".pub", *key};
  auto pub = expand_home("~/.ssh/id_rsa.pub");
  if (!pub) return LoginStop{"HOME env var not set"};
  auto meta = platform().stat(*pub);
  if (!meta) {
    if (meta.error().not_found()) return LoginPlan{};
    return LoginStop{fmt::format("cannot test for the key file {}: {}", *pub, meta.error().message())};
  }
  auto priv = expand_home("~/.ssh/id_rsa");
  if (!priv) return LoginStop{"HOME env var not set"};
  return LoginPlan{LoginPlan::Kind::KeyFile, *pub, *priv};
}

// ---------------------------------------------------------------------------
// The SSH client

namespace {

constexpr unsigned kWindowSize = 2097152;
constexpr unsigned kPacketSize = 32768;
constexpr std::size_t kCopyBlock = 8192;
constexpr std::string_view kMakeDir = "mktemp -d /tmp/corvane-audit.XXXXXXXXXX";
constexpr std::string_view kRemoteProgram = "audit_remote_bin";

/// How a host's turn ends the run early: the text for standard error and the status.
struct Exit {
  int status = 1;
  std::string message;
};

Exit fatal(const Error& e) { return Exit{1, fmt::format("Error: {}\n", e.message)}; }

void print_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void print_err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

/// libssh2_init/libssh2_exit around the whole run.
class Library {
 public:
  Library() : rc_(libssh2_init(0)) {}
  ~Library() {
    if (rc_ == 0) libssh2_exit();
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  bool ok() const { return rc_ == 0; }

 private:
  int rc_;
};

/// A libssh2 session. It says goodbye to the server only once a handshake
/// has given it the socket: before that libssh2 would send to descriptor 0.
class Session {
 public:
  Session() : s_(libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr)) {}
  ~Session() {
    if (s_ == nullptr) return;
    if (attached_) {
      libssh2_session_set_blocking(s_, 1);
      libssh2_session_disconnect(s_, "session closed");
    }
    libssh2_session_free(s_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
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

/// Owners of the channels, known-hosts lists and agent handles.
struct ChannelFree {
  void operator()(LIBSSH2_CHANNEL* c) const { libssh2_channel_free(c); }
};
using Channel = std::unique_ptr<LIBSSH2_CHANNEL, ChannelFree>;

struct KnownHostsFree {
  void operator()(LIBSSH2_KNOWNHOSTS* k) const { libssh2_knownhost_free(k); }
};
using KnownHosts = std::unique_ptr<LIBSSH2_KNOWNHOSTS, KnownHostsFree>;

struct AgentFree {
  void operator()(LIBSSH2_AGENT* a) const {
    libssh2_agent_disconnect(a);
    libssh2_agent_free(a);
  }
};
using Agent = std::unique_ptr<LIBSSH2_AGENT, AgentFree>;

/// A string libssh2 allocated for the caller.
struct SshString {
  LIBSSH2_SESSION* session = nullptr;
  char* data = nullptr;
  std::size_t size = 0;
  ~SshString() {
    if (data) libssh2_free(session, data);
  }
};

/// "[Session(N)] message" for the session's last error.
Error ssh_error(LIBSSH2_SESSION* s) {
  char* msg = nullptr;
  int len = 0;
  int code = libssh2_session_last_error(s, &msg, &len, 0);
  return Error{fmt::format("[Session({})] {}", code, std::string_view(msg ? msg : "", msg ? len : 0))};
}

Result<Fd, Error> connect_one(const sockaddr* addr, socklen_t len) {
  Fd fd(::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Error{os_error_text(errno)};
  if (::connect(fd.get(), addr, len) == 0) return fd;
  if (errno != EINTR) return Error{os_error_text(errno)};
  // An interrupted connect goes on in the background; wait for its outcome.
  pollfd p{fd.get(), POLLOUT, 0};
  while (::poll(&p, 1, -1) < 0)
    if (errno != EINTR) return Error{os_error_text(errno)};
  int err = 0;
  socklen_t err_len = sizeof err;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &err_len) < 0) return Error{os_error_text(errno)};
  if (err != 0) return Error{os_error_text(err)};
  return fd;
}

/// The first address of (host, port) that accepts a TCP connection.
Result<Fd, Error> connect_to(const std::string& host, std::uint16_t port) {
  sockaddr_in v4{};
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
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) {
    std::string why = rc == EAI_SYSTEM ? os_error_text(errno) : gai_strerror(rc);
    return Error{"failed to lookup address information: " + why};
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  std::optional<Error> last;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    auto fd = connect_one(a->ai_addr, a->ai_addrlen);
    if (fd) return fd;
    last = fd.error();
  }
  if (last) return *last;
  return Error{"could not resolve to any addresses"};
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string knownhost_type_name(int typemask) {
  switch (typemask & LIBSSH2_KNOWNHOST_KEY_MASK) {
    case LIBSSH2_KNOWNHOST_KEY_SSHRSA: return "ssh-rsa";
    case LIBSSH2_KNOWNHOST_KEY_SSHDSS: return "ssh-dss";
    case LIBSSH2_KNOWNHOST_KEY_ECDSA_256: return "ecdsa-sha2-nistp256";
    case LIBSSH2_KNOWNHOST_KEY_ECDSA_384: return "ecdsa-sha2-nistp384";
    case LIBSSH2_KNOWNHOST_KEY_ECDSA_521: return "ecdsa-sha2-nistp521";
    case LIBSSH2_KNOWNHOST_KEY_ED25519: return "ssh-ed25519";
    default: return "";
  }
}

int knownhost_key_bits(int hostkey_type) {
  switch (hostkey_type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default: return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
  }
}

/// What the known-hosts file says about one host.
struct HostKeys {
  std::string file;
  KnownHosts entries;                 // the lines naming this host
  std::vector<std::string> types;     // their key types, in file order
  std::vector<std::string> revoked;   // base64 keys of @revoked lines, whatever host they name
};

/// Reads the known-hosts file line by line: lines libssh2 cannot parse and
/// @cert-authority lines are skipped, @revoked keys are kept apart.
Result<HostKeys, Exit> load_host_keys(LIBSSH2_SESSION* s, const std::string& lookup) {
  auto path = expand_home("~/.ssh/known_hosts");
  if (!path) return Exit{101, "HOME env var not set\n"};
  HostKeys keys{*path, KnownHosts(libssh2_knownhost_init(s)), {}, {}};
  if (!keys.entries) return fatal(ssh_error(s));
  auto text = platform().read_file(*path);
  if (!text) {
    if (text.error().not_found()) return keys;
    return fatal(Error{fmt::format("{}: {}", *path, text.error().message())});
  }
  for (const auto& entry : split_known_hosts(*text)) {
    if (entry.marker == KnownHostsEntry::Marker::Revoked) {
      auto key = known_hosts_key_field(entry.line);
      if (!key.empty()) keys.revoked.emplace_back(key);
      continue;
    }
    if (entry.marker != KnownHostsEntry::Marker::None) continue;
    // One line at a time, so that a line that names another host or cannot
    // be parsed is left out on its own.
    KnownHosts one(libssh2_knownhost_init(s));
    if (!one) return fatal(ssh_error(s));
    if (libssh2_knownhost_readline(one.get(), entry.line.data(), entry.line.size(),
                                   LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0)
      continue;
    libssh2_knownhost* node = nullptr;
    if (libssh2_knownhost_get(one.get(), &node, nullptr) != 0) continue;
    // Key type 0 matches any entry of the host, and the dummy key none.
    int check = libssh2_knownhost_checkp(one.get(), lookup.c_str(), -1, "AAAA", 4,
                                         LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_BASE64,
                                         nullptr);
    if (check != LIBSSH2_KNOWNHOST_CHECK_MISMATCH) continue;
    if (libssh2_knownhost_readline(keys.entries.get(), entry.line.data(), entry.line.size(),
                                   LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0)
      continue;
    keys.types.push_back(knownhost_type_name(node->typemask));
  }
  return keys;
}

/// Compares the server's host key with the known-hosts entries; refuses the
/// host when it has none, a different key or a revoked one.
Result<Unit, Exit> check_host_key(LIBSSH2_SESSION* s, const HostKeys& keys, const std::string& host,
                                  const std::string& lookup) {
  std::size_t len = 0;
  int type = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
  const char* key = libssh2_session_hostkey(s, &len, &type);
  if (key == nullptr) return fatal(ssh_error(s));
  std::string encoded = base64(std::string_view(key, len));
  for (const auto& r : keys.revoked)
    if (r == encoded)
      return fatal(Error{fmt::format("host key of {} is marked as revoked in {}", host, keys.file)});
  int check = libssh2_knownhost_checkp(
      keys.entries.get(), lookup.c_str(), -1, key, len,
      LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | knownhost_key_bits(type), nullptr);
  switch (check) {
    case LIBSSH2_KNOWNHOST_CHECK_MATCH: return Unit{};
    case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
      return fatal(Error{fmt::format("host key of {} does not match its entry in {}", host, keys.file)});
    case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND:
      return fatal(Error{fmt::format("host {} has no matching key in {}", host, keys.file)});
    default: return fatal(ssh_error(s));
  }
}

Result<Unit, Exit> log_in(LIBSSH2_SESSION* s, const RemoteRequest& req, const std::string& host) {
  auto plan = choose_login(req.key);
  if (!plan) return Exit{101, plan.error().message + "\n"};
  std::string user = req.user.value_or("root");
  auto user_len = static_cast<unsigned>(user.size());
  if (plan->kind == LoginPlan::Kind::KeyFile) {
    // "" rather than no passphrase: libssh2 would hand a null one to OpenSSL.
    if (libssh2_userauth_publickey_fromfile_ex(s, user.c_str(), user_len, plan->public_key.c_str(),
                                               plan->private_key.c_str(), "") != 0)
      return fatal(ssh_error(s));
  } else {
    Agent agent(libssh2_agent_init(s));
    if (!agent) return fatal(ssh_error(s));
    if (libssh2_agent_connect(agent.get()) != 0) return fatal(ssh_error(s));
    if (libssh2_agent_list_identities(agent.get()) != 0) return fatal(ssh_error(s));
    libssh2_agent_publickey* identity = nullptr;
    int rc = libssh2_agent_get_identity(agent.get(), &identity, nullptr);
    if (rc < 0) return fatal(ssh_error(s));
    if (rc == 1) return fatal(Error{"no identities found in the ssh agent"});
    if (libssh2_agent_userauth(agent.get(), user.c_str(), identity) != 0) return fatal(ssh_error(s));
  }
  if (!libssh2_userauth_authenticated(s))
    return Exit{1, fmt::format("SSH authentication failed for {}\n", host)};
  return Unit{};
}

/// Non-blocking mode for the lifetime of this object.
class NonBlocking {
 public:
  explicit NonBlocking(LIBSSH2_SESSION* s) : s_(s) { libssh2_session_set_blocking(s_, 0); }
  ~NonBlocking() { libssh2_session_set_blocking(s_, 1); }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;

 private:
  LIBSSH2_SESSION* s_;
};

/// Waits until the socket is ready in the direction libssh2 is blocked on.
Result<Unit, Error> wait_socket(LIBSSH2_SESSION* s, int sock) {
  int dir = libssh2_session_block_directions(s);
  pollfd p{sock, 0, 0};
  if (dir & LIBSSH2_SESSION_BLOCK_INBOUND) p.events |= POLLIN;
  if (dir & LIBSSH2_SESSION_BLOCK_OUTBOUND) p.events |= POLLOUT;
  if (p.events == 0) p.events = POLLIN;
  while (::poll(&p, 1, -1) < 0)
    if (errno != EINTR) return Error{os_error_text(errno)};
  return Unit{};
}

struct Captured {
  std::string out;
  std::string err;
};

/// Reads standard output and standard error of a channel together to their
/// ends, so that neither can fill the window while the other is awaited.
Result<Captured, Error> drain(LIBSSH2_SESSION* s, int sock, LIBSSH2_CHANNEL* ch) {
  NonBlocking nb(s);
  Captured got;
  std::array<char, 32768> buf;
  while (true) {
    bool progress = false;
    bool ended[2] = {false, false};
    for (int stream = 0; stream < 2; ++stream) {
      std::string& sink = stream == 0 ? got.out : got.err;
      ssize_t n = libssh2_channel_read_ex(ch, stream, buf.data(), buf.size());
      if (n > 0) {
        sink.append(buf.data(), static_cast<std::size_t>(n));
        progress = true;
      } else if (n == 0) {
        ended[stream] = true;
      } else if (n != LIBSSH2_ERROR_EAGAIN) {
        return ssh_error(s);
      }
    }
    if (ended[0] && ended[1] && libssh2_channel_eof(ch)) return got;
    if (progress || libssh2_channel_eof(ch)) continue;
    // Each read pulls every packet waiting on the socket into libssh2's
    // queue, so reading one stream may have queued data of the other: the
    // socket is only waited on when nothing is queued.
    unsigned long queued = 0;
    libssh2_channel_window_read_ex(ch, &queued, nullptr);
    if (queued > 0) continue;
    auto w = wait_socket(s, sock);
    if (!w) return w.error();
  }
}

Result<Channel, Error> open_session_channel(LIBSSH2_SESSION* s) {
  Channel ch(libssh2_channel_open_ex(s, "session", 7, kWindowSize, kPacketSize, nullptr, 0));
  if (!ch) return ssh_error(s);
  return ch;
}

Result<Channel, Error> start(LIBSSH2_SESSION* s, const std::string& command) {
  auto ch = open_session_channel(s);
  if (!ch) return ch;
  if (libssh2_channel_process_startup(ch->get(), "exec", 4, command.data(),
                                      static_cast<unsigned>(command.size())) != 0)
    return ssh_error(s);
  return ch;
}

/// How a remote command ended.
struct Ending {
  int code = 0;
  std::string signal;  ///< the signal name when one killed it
};

Result<Ending, Error> finish(LIBSSH2_SESSION* s, LIBSSH2_CHANNEL* ch) {
  if (libssh2_channel_wait_closed(ch) != 0) return ssh_error(s);
  Ending end;
  end.code = libssh2_channel_get_exit_status(ch);
  SshString sig{s};
  if (libssh2_channel_get_exit_signal(ch, &sig.data, &sig.size, nullptr, nullptr, nullptr, nullptr) != 0)
    return ssh_error(s);
  if (sig.data) end.signal.assign(sig.data, sig.size);
  return end;
}

/// Creates the private remote directory with mktemp and returns its path.
Result<std::string, Error> make_remote_dir(LIBSSH2_SESSION* s, int sock, const std::string& host) {
  auto ch = start(s, std::string(kMakeDir));
  if (!ch) return ch.error();
  auto got = drain(s, sock, ch->get());
  if (!got) return got.error();
  auto end = finish(s, ch->get());
  if (!end) return end.error();
  std::string dir(trim(lossy_utf8(got->out)));
  if (end->code == 0 && end->signal.empty() && is_private_dir(dir)) return dir;
  std::string why(trim(lossy_utf8(got->err)));
  std::string how = end->code != 0 ? fmt::format("exited with code {}", end->code)
                    : !end->signal.empty() ? "was killed by signal " + end->signal
                                           : fmt::format("answered '{}'", dir);
  return Error{fmt::format("cannot create a private directory on {}: `{}` {}{}{}", host, kMakeDir, how,
                           why.empty() ? "" : ": ", why)};
}

/// Reads whatever is queued for the channel, on both streams, without
/// waiting (the session is in non-blocking mode).
Result<Unit, Error> read_queued(LIBSSH2_SESSION* s, LIBSSH2_CHANNEL* ch, Captured& sink) {
  std::array<char, 4096> buf;
  while (true) {
    bool got = false;
    for (int stream = 0; stream < 2; ++stream) {
      ssize_t n = libssh2_channel_read_ex(ch, stream, buf.data(), buf.size());
      if (n > 0) {
        (stream == 0 ? sink.out : sink.err).append(buf.data(), static_cast<std::size_t>(n));
        got = true;
      } else if (n < 0 && n != LIBSSH2_ERROR_EAGAIN) {
        return ssh_error(s);
      }
    }
    unsigned long queued = 0;
    libssh2_channel_window_read_ex(ch, &queued, nullptr);
    if (!got && queued == 0) return Unit{};
  }
}

/// Writes all of data to stream 0 (the session is in non-blocking mode).
/// Returns false when the remote end finished first, as a remote scp that
/// exits does: it then stops granting window space, and a blocking write
/// would wait for ever. What the remote sent meanwhile goes to replies.
Result<bool, Error> write_all(LIBSSH2_SESSION* s, int sock, LIBSSH2_CHANNEL* ch, std::string_view data,
                              Captured& replies) {
  while (!data.empty()) {
    ssize_t n = libssh2_channel_write_ex(ch, 0, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && n != LIBSSH2_ERROR_EAGAIN) return ssh_error(s);
    if (!(libssh2_session_block_directions(s) & LIBSSH2_SESSION_BLOCK_OUTBOUND)) {
      // Out of window: empty the channel's queue so that an end shows, and
      // retry at once when the reads took in more window.
      auto r = read_queued(s, ch, replies);
      if (!r) return r.error();
      if (libssh2_channel_eof(ch)) return false;
      if (libssh2_channel_window_write_ex(ch, nullptr) > 0) continue;
    }
    auto w = wait_socket(s, sock);
    if (!w) return w.error();
  }
  return true;
}

/// What a remote scp said, for an error message: its error output, else its
/// protocol replies without their status bytes.
std::string scp_said(const Captured& replies) {
  std::string text = lossy_utf8(replies.err.empty() ? replies.out : replies.err);
  std::erase_if(text, [](char c) { return c == '\0' || c == '\1' || c == '\2'; });
  return std::string(trim(text));
}

/// Streams the running executable to remote_path over SCP in 8192-byte
/// blocks and checks that the remote scp took it.
Result<Unit, Error> upload_self(LIBSSH2_SESSION* s, int sock, const std::string& host,
                                const std::string& remote_path) {
  Fd exe(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  if (exe.get() < 0) return Error{os_error_text(errno)};
  struct stat st {};
  if (::fstat(exe.get(), &st) != 0) return Error{os_error_text(errno)};
  Channel ch(libssh2_scp_send64(s, remote_path.c_str(), 0755, st.st_size, 0, 0));
  if (!ch) return ssh_error(s);
  Captured replies;
  bool complete = true;
  {
    NonBlocking nb(s);
    std::array<char, kCopyBlock> buf;
    while (complete) {
      ssize_t n = ::read(exe.get(), buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error{os_error_text(errno)};
      }
      if (n == 0) break;
      auto w = write_all(s, sock, ch.get(), std::string_view(buf.data(), static_cast<std::size_t>(n)), replies);
      if (!w) return w.error();
      complete = *w;
    }
    // The protocol's closing NUL, after which scp confirms the file.
    if (complete) {
      auto w = write_all(s, sock, ch.get(), std::string_view("", 1), replies);
      if (!w) return w.error();
      complete = *w;
    }
  }
  if (libssh2_channel_send_eof(ch.get()) != 0 || libssh2_channel_wait_eof(ch.get()) != 0) return ssh_error(s);
  auto end = finish(s, ch.get());
  if (!end) return end.error();
  if (end->code == 0 && end->signal.empty() && complete) return Unit{};
  // Whatever scp said last is still queued.
  std::array<char, 4096> buf;
  for (int stream = 0; stream < 2; ++stream) {
    std::string& sink = stream == 0 ? replies.out : replies.err;
    ssize_t n;
    while ((n = libssh2_channel_read_ex(ch.get(), stream, buf.data(), buf.size())) > 0)
      sink.append(buf.data(), static_cast<std::size_t>(n));
  }
  std::string how = end->code != 0        ? fmt::format("exited with code {}", end->code)
                    : !end->signal.empty() ? "was killed by signal " + end->signal
                                           : "stopped before the whole file was sent";
  std::string why = scp_said(replies);
  return Error{fmt::format("upload to {} failed: remote scp {}{}{}", host, how, why.empty() ? "" : ": ", why)};
}

/// One host's turn; returns its standard output text.
Result<std::string, Exit> audit_host(const RemoteRequest& req, const std::string& host,
                                     const std::vector<std::string>& args) {
  auto sock = connect_to(host, req.port);
  if (!sock) return fatal(sock.error());
  Session session;
  if (session.get() == nullptr) return fatal(Error{"cannot create an SSH session"});
  LIBSSH2_SESSION* s = session.get();

  std::string lookup = known_hosts_name(host, req.port);
  auto keys = load_host_keys(s, lookup);
  if (!keys) return keys.error();
  // Ask for a host key of a type known_hosts holds for this host, so that an
  // entry of one type is not missed because the server offered another first.
  // libssh2 drops the types it cannot verify; with none left its defaults
  // stay, and the key check below refuses the host.
  std::string prefs = host_key_preference(keys->types);
  if (!prefs.empty()) libssh2_session_method_pref(s, LIBSSH2_METHOD_HOSTKEY, prefs.c_str());

  if (session.handshake(sock->get()) != 0) return fatal(ssh_error(s));
  auto checked = check_host_key(s, *keys, host, lookup);
  if (!checked) return checked.error();

  auto login = log_in(s, req, host);
  if (!login) return login.error();

  auto dir = make_remote_dir(s, sock->get(), host);
  if (!dir) return fatal(dir.error());
  std::string program = fmt::format("{}/{}", *dir, kRemoteProgram);
  auto up = upload_self(s, sock->get(), host, program);
  if (!up) return fatal(up.error());

  auto run = start(s, remote_command(program, args));
  if (!run) return fatal(run.error());
  auto got = drain(s, sock->get(), run->get());
  if (!got) return fatal(got.error());
  if (!is_valid_utf8(got->out) || !is_valid_utf8(got->err))
    return fatal(Error{IoError::invalid_utf8().message()});
  if (!got->err.empty()) print_err(fmt::format("{} stderr: {}\n", host, got->err));
  auto end = finish(s, run->get());
  if (!end) return fatal(end.error());
  if (end->code != 0) print_err(fmt::format("Remote audit on {} exited with code {}\n", host, end->code));
  if (!end->signal.empty())
    print_err(fmt::format("Remote audit on {} was killed by signal {}\n", host, end->signal));
  run.value().reset();

  // Removing the directory is started, its outcome not examined (releasing
  // the channel lets the server finish it).
  auto cleanup = start(s, "rm -rf " + shell_quote(*dir));
  if (!cleanup) return fatal(cleanup.error());
  return std::move(got->out);
}

}  // namespace

int run_remote_audit(const RemoteRequest& request) {
  Library library;
  if (!library.ok()) {
    print_err("Error: cannot initialise libssh2\n");
    return 1;
  }
  std::vector<std::string> args = forwarded_args(request.args);
  std::vector<std::string> collected;
  for (std::size_t i = 0; i < request.hosts.size(); ++i) {
    auto out = audit_host(request, request.hosts[i], args);
    if (!out) {
      print_err(out.error().message);
      return out.error().status;
    }
    collect_output(collected, i == 0, *out);
  }
  std::string joined = join(collected, "\n\n");
  print_out(joined + "\n");
  auto written = create_report(report_name(request.output), joined);
  if (!written) {
    print_err(fmt::format("Error: {}\n", written.error().message));
    return 1;
  }
  return 0;
}

}  // namespace corvane
