#include "remote/remote_audit.h"

#include <fcntl.h>
#include <libssh2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "fd.h"
#include "paths.h"
#include "platform.h"
#include "remote/known_hosts.h"
#include "remote/remote_command.h"
#include "remote/ssh_channel.h"
#include "result_store.h"
#include "text.h"
#include "utc_time.h"

namespace corvane {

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

namespace {

constexpr std::size_t kCopyBlock = 8192;
constexpr std::string_view kRemoteProgram = "audit_remote_bin";

RemoteStop fatal(const Error& e) { return RemoteStop{1, e.message, true}; }

void print_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void print_err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

/// Text from an audited host as a terminal may show it: escaped when the
/// stream goes to a terminal, else the exact bytes.
std::string for_stream(std::string_view text, bool terminal) {
  return terminal ? terminal_safe(text) : std::string(text);
}

/// What the known-hosts file says about the hosts.
struct HostKeys {
  std::string file;
  std::vector<KnownHostsLine> lines;
};

Result<HostKeys, RemoteStop> load_host_keys() {
  auto path = expand_home("~/.ssh/known_hosts");
  if (!path) return RemoteStop{101, "HOME env var not set", false};
  HostKeys keys{*path, {}};
  auto text = platform().read_file(*path);
  if (!text) {
    if (text.error().not_found()) return keys;
    return fatal(Error{fmt::format("{}: {}", *path, text.error().message())});
  }
  keys.lines = parse_known_hosts(*text);
  return keys;
}

/// Compares the server's host key with the known-hosts lines of the host;
/// refuses the host when they hold no key of its type, another key or a
/// revoked one.
Result<Unit, RemoteStop> check_host_key(LIBSSH2_SESSION* s, const HostKeys& keys, const std::string& host,
                                        const std::string& lookup) {
  std::size_t len = 0;
  int type = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
  const char* key = libssh2_session_hostkey(s, &len, &type);
  if (key == nullptr) return fatal(ssh_error(s));
  switch (judge_host_key(keys.lines, lookup, std::string_view(key, len))) {
    case HostKeyVerdict::Match: return Unit{};
    case HostKeyVerdict::Revoked:
      return fatal(Error{fmt::format("host key of {} is marked as revoked in {}", host, keys.file)});
    case HostKeyVerdict::Mismatch:
      return fatal(Error{fmt::format("host key of {} does not match its entry in {}", host, keys.file)});
    case HostKeyVerdict::NotFound: break;
  }
  return fatal(Error{fmt::format("host {} has no matching key in {}", host, keys.file)});
}

Result<Unit, RemoteStop> log_in(LIBSSH2_SESSION* s, const RemoteRequest& req, const std::string& host) {
  auto plan = choose_login(req.key);
  if (!plan) return RemoteStop{101, plan.error().message, false};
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
    return RemoteStop{1, fmt::format("SSH authentication failed for {}", host), false};
  return Unit{};
}

/// Runs a command to its end and returns what it printed and how it ended.
Result<std::pair<Captured, Ending>, Error> run_command(SshLink link, const std::string& command) {
  auto ch = start(link.session, command);
  if (!ch) return ch.error();
  Captured got;
  auto ran = exchange(link, ch->get(), {}, got, true);
  if (!ran) return ran.error();
  auto end = finish(link.session, ch->get());
  if (!end) return end.error();
  return std::pair{std::move(got), *end};
}

/// Creates the private remote directory with mktemp and returns its path.
Result<std::string, Error> make_remote_dir(SshLink link, const std::string& host) {
  auto ran = run_command(link, std::string(kMakePrivateDir));
  if (!ran) return ran.error();
  const auto& [got, end] = *ran;
  std::string dir(trim(lossy_utf8(got.out)));
  std::string how = ending_text(end);
  if (how.empty() && is_private_dir(dir)) return dir;
  if (how.empty()) how = fmt::format("answered '{}'", dir);
  std::string why(trim(lossy_utf8(got.err)));
  return Error{fmt::format("cannot create a private directory on {}: `{}` {}{}{}", host, kMakePrivateDir, how,
                           why.empty() ? "" : ": ", why)};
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
Result<Unit, Error> upload_self(SshLink link, const std::string& host, const std::string& remote_path) {
  LIBSSH2_SESSION* s = link.session;
  Fd exe(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  if (exe.get() < 0) return Error{os_error_text(errno)};
  struct stat st {};
  if (::fstat(exe.get(), &st) != 0) return Error{os_error_text(errno)};
  Channel ch(libssh2_scp_send64(s, remote_path.c_str(), 0755, st.st_size, 0, 0));
  if (!ch) return ssh_error(s);
  Captured replies;
  bool complete = true;
  WritePace pace(write_pace_limit(tcp_rtt_us(link.sock)));
  std::array<char, kCopyBlock> buf;
  while (complete) {
    ssize_t n = ::read(exe.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{os_error_text(errno)};
    }
    if (n == 0) break;
    auto w =
        exchange(link, ch.get(), std::string_view(buf.data(), static_cast<std::size_t>(n)), replies, false, &pace);
    if (!w) return w.error();
    complete = *w;
  }
  // The protocol's closing NUL, after which scp confirms the file.
  if (complete) {
    auto w = exchange(link, ch.get(), std::string_view("", 1), replies, false, &pace);
    if (!w) return w.error();
    complete = *w;
  }
  if (libssh2_channel_send_eof(ch.get()) != 0 || libssh2_channel_wait_eof(ch.get()) != 0) return ssh_error(s);
  auto end = finish(s, ch.get());
  if (!end) return end.error();
  std::string how = ending_text(*end);
  if (how.empty() && complete) return Unit{};
  // Whatever scp said last is still queued.
  std::array<char, 4096> rest;
  for (int stream = 0; stream < 2; ++stream) {
    std::string& sink = stream == 0 ? replies.out : replies.err;
    ssize_t n;
    while ((n = libssh2_channel_read_ex(ch.get(), stream, rest.data(), rest.size())) > 0)
      sink.append(rest.data(), static_cast<std::size_t>(n));
  }
  if (how.empty()) how = "stopped before the whole file was sent";
  std::string why = scp_said(replies);
  return Error{fmt::format("upload to {} failed: remote scp {}{}{}", host, how, why.empty() ? "" : ": ", why)};
}

/// Uploads the executable into dir, runs it there and relays its error
/// output and ending; returns its standard output.
Result<std::string, Error> run_copy(SshLink link, const std::string& host, const std::string& dir,
                                    const std::vector<std::string>& args) {
  std::string program = fmt::format("{}/{}", dir, kRemoteProgram);
  auto up = upload_self(link, host, program);
  if (!up) return up.error();
  auto ran = run_command(link, remote_command(program, args));
  if (!ran) return ran.error();
  auto& [got, end] = *ran;
  if (!is_valid_utf8(got.out) || !is_valid_utf8(got.err)) return Error{IoError::invalid_utf8().message()};
  bool terminal = platform().stderr_is_terminal();
  if (!got.err.empty()) print_err(fmt::format("{} stderr: {}\n", host, for_stream(got.err, terminal)));
  if (end.code != 0) print_err(fmt::format("Remote audit on {} exited with code {}\n", host, end.code));
  if (!end.signal.empty()) print_err(fmt::format("Remote audit on {} was killed by signal {}\n", host, end.signal));
  return std::move(got.out);
}

/// One host's turn; returns its standard output text.
Result<std::string, RemoteStop> audit_host(const RemoteRequest& req, const std::string& host) {
  auto sock = connect_to(host, req.port);
  if (!sock) return fatal(sock.error());
  SshSession session;
  if (session.get() == nullptr) return fatal(Error{"cannot create an SSH session"});
  LIBSSH2_SESSION* s = session.get();
  auto keys = load_host_keys();
  if (!keys) return keys.error();

  std::string lookup = known_hosts_name(host, req.port);
  // Ask for a host key of a type known_hosts holds for this host, so that an
  // entry of one type is not missed because the server offered another first.
  // libssh2 drops the types it cannot verify; with none left its defaults
  // stay, and the key check below refuses the host.
  std::string prefs = host_key_preference(known_key_types(keys->lines, lookup));
  if (!prefs.empty()) libssh2_session_method_pref(s, LIBSSH2_METHOD_HOSTKEY, prefs.c_str());

  if (session.handshake(sock->get()) != 0) return fatal(ssh_error(s));
  auto checked = check_host_key(s, *keys, host, lookup);
  if (!checked) return checked.error();
  auto login = log_in(s, req, host);
  if (!login) return login.error();

  SshLink link{s, sock->get()};
  auto dir = make_remote_dir(link, host);
  if (!dir) return fatal(dir.error());
  auto out = run_copy(link, host, *dir, req.args);
  // The directory goes also after a failed upload or run, as long as the
  // connection works; the removal is started, its outcome not examined
  // (releasing the channel lets the server finish it), and an earlier error
  // is the one reported.
  auto cleanup = start(s, remove_dir_command(*dir));
  if (!out) return fatal(out.error());
  if (!cleanup) return fatal(cleanup.error());
  return std::move(*out);
}

}  // namespace

Result<Unit, RemoteStop> run_remote_audit(const RemoteRequest& request) {
  SshLibrary library;
  if (!library.ok()) return fatal(Error{"cannot initialise libssh2"});
  std::vector<std::string> collected;
  for (std::size_t i = 0; i < request.hosts.size(); ++i) {
    auto out = audit_host(request, request.hosts[i]);
    if (!out) return out.error();
    collect_output(collected, i == 0, *out);
  }
  std::string joined = join(collected, "\n\n");
  print_out(for_stream(joined, platform().stdout_is_terminal()) + "\n");
  auto written = create_report(report_name(request.output), joined);
  if (!written) return fatal(written.error());
  return Unit{};
}

}  // namespace corvane
