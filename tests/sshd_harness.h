#pragma once
// A private OpenSSH server for the remote-audit tests: one sshd listening on
// 127.0.0.1 and 127.0.0.2 at a free port, with generated host keys, an
// authorized_keys file, a temporary HOME for the client, and ssh-agents on
// request. Every command a client asks for goes through a wrapper that logs
// it, checks an uploaded program against the expected binary and can swap
// it for a scripted fake before it runs. Needs root; tests skip otherwise.

#include <sys/types.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace corvane::testing {

/// A client key pair on disk.
struct KeyPair {
  std::string private_path;
  std::string public_path;
  std::string public_line;  ///< "type base64 comment"
};

/// The sshd and its surroundings; everything is removed on destruction.
class SshdHarness {
 public:
  /// Starts sshd.
  SshdHarness();
  ~SshdHarness();
  SshdHarness(const SshdHarness&) = delete;
  SshdHarness& operator=(const SshdHarness&) = delete;

  /// True when this can run here (root, sshd, ssh-keygen, ssh-agent); else why not.
  static bool supported(std::string* why);

  /// A stripped copy of a binary (the same program, far less to upload), or
  /// the binary itself when strip is not available.
  std::string stripped_copy(const std::string& binary) const;

  /// The port sshd listens on (on 127.0.0.1 and 127.0.0.2).
  int port() const { return port_; }
  /// The client's HOME.
  const std::string& home() const { return home_; }
  /// A scratch directory for the test's own files (the client's working directory).
  const std::string& work() const { return work_; }

  /// Client keys: authorized RSA and Ed25519 keys, and an Ed25519 key the server does not know.
  const KeyPair& rsa_key() const { return rsa_; }
  const KeyPair& ed25519_key() const { return ed25519_; }
  const KeyPair& stranger_key() const { return stranger_; }

  /// The server's public host key of this type ("ed25519", "ecdsa", "rsa") as "type base64".
  std::string host_key(const std::string& type) const;
  /// An Ed25519 public key the server does not have, as "type base64".
  std::string other_host_key() const { return other_host_key_; }
  /// "[address]:port type base64" for this host key type.
  std::string known_hosts_line(const std::string& address, const std::string& type) const;
  /// The same entry with its host name hashed as ssh-keygen -H writes it.
  std::string hashed_known_hosts_line(const std::string& address, const std::string& type) const;
  /// Replaces $HOME/.ssh/known_hosts.
  void write_known_hosts(const std::string& content) const;
  /// Installs a key as $HOME/.ssh/id_rsa and id_rsa.pub.
  void install_default_key(const KeyPair& key) const;

  /// Starts a fresh ssh-agent holding these keys in this order (stopping any
  /// earlier one) and returns its socket path.
  std::string start_agent(const std::vector<KeyPair>& keys);

  /// A /bin/sh script body that replaces the uploaded program for runs on
  /// this server address; "" runs the real upload again.
  void fake_remote(const std::string& address, const std::string& script_body) const;
  /// Makes a remote command fail or work again: "scp" as if not installed
  /// (exit 127), "mktemp" as on a full disk (exit 1).
  void set_failing(const std::string& command, bool failing) const;

  /// Every command clients asked to run, in order, with "upload ok PATH MODE"
  /// or "upload differs PATH" lines after the program runs.
  std::vector<std::string> commands() const;
  /// The sshd log from byte offset `from`.
  std::string log(std::size_t from = 0) const;
  /// The current length of the sshd log.
  std::size_t log_size() const;
  /// Waits up to timeout_s for the log after `from` to contain text.
  bool wait_log(std::size_t from, const std::string& text, int timeout_s = 10) const;

  /// Runs the binary as a client (and the one its uploads are compared
  /// with): HOME, PATH and LANG set, plus extra_env.
  ProgramRun run_client(const std::string& binary, const std::vector<std::string>& args,
                        const std::vector<std::string>& extra_env = {}) const;
  /// The same with standard output and standard error on one new
  /// pseudo-terminal (no output translation); all it showed is in out.
  ProgramRun run_client_on_terminal(const std::string& binary, const std::vector<std::string>& args) const;

 private:
  void start_sshd();
  std::vector<std::string> client_env(const std::string& binary, const std::vector<std::string>& extra_env) const;
  KeyPair client_key(const std::string& name, const std::string& type);

  std::string root_;
  std::string home_;
  std::string work_;
  int port_ = 0;
  pid_t sshd_ = -1;
  pid_t agent_ = -1;
  int agent_count_ = 0;
  KeyPair rsa_, ed25519_, stranger_;
  std::string other_host_key_;
};

}  // namespace corvane::testing
