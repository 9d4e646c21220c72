#pragma once
// Audits remote hosts over SSH: uploads this executable, runs it there with
// the forwarded audit options, relays what it reports and gathers the outputs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace corvane {

/// What the remote audit takes from the command line.
struct RemoteRequest {
  std::vector<std::string> hosts;  ///< in command-line order
  std::uint16_t port = 22;
  std::optional<std::string> user;
  std::optional<std::string> key;
  std::optional<std::string> output;
  std::vector<std::string> args;  ///< the process arguments after the program name
};

/// Runs the remote audit and returns the process exit status; diagnostics
/// (including the "Error: " line of a fatal error) go to standard error.
int run_remote_audit(const RemoteRequest& request);

/// The arguments without -H/--host, -P/--port, -u/--user, -k/--key and the
/// one argument following each of them.
std::vector<std::string> forwarded_args(const std::vector<std::string>& args);

/// One word for a POSIX shell: unchanged when made only of safe characters,
/// else in single quotes (an inner quote written as '\'').
std::string shell_quote(std::string_view arg);

/// The program path followed by each argument quoted, each after one space.
std::string remote_command(std::string_view program, const std::vector<std::string>& args);

/// Adds one host's standard output to the collected texts: the first host's
/// whole; for a later host nothing when empty, the lines after the first when
/// the first two lines both hold a tab, else the whole text.
void collect_output(std::vector<std::string>& collected, bool first_host, std::string_view out);

/// True when mktemp's answer is a directory "/tmp/corvane-audit." followed by
/// ten letters or digits.
bool is_private_dir(std::string_view path);

/// The known-hosts lookup name: the host for port 22, else "[host]:port".
std::string known_hosts_name(std::string_view host, std::uint16_t port);

/// A known-hosts line with its marker split off; comments and blank lines
/// are not entries.
struct KnownHostsEntry {
  enum class Marker { None, Revoked, CertAuthority, Other };
  Marker marker = Marker::None;
  std::string line;  ///< the line without the marker word
};

/// The entries of a known-hosts file, in file order.
std::vector<KnownHostsEntry> split_known_hosts(std::string_view text);

/// The base64 key field of a known-hosts line ("" when it has none).
std::string_view known_hosts_key_field(std::string_view line);

/// The host-key method preference for these known-hosts key types (file
/// order, duplicates and unknown types dropped; "ssh-rsa" allows the SHA-2
/// signatures first); "" when none is usable.
std::string host_key_preference(const std::vector<std::string>& key_types);

/// How a host is logged in to.
struct LoginPlan {
  enum class Kind { KeyFile, Agent };
  Kind kind = Kind::Agent;
  std::string public_key;   ///< key files for Kind::KeyFile
  std::string private_key;
  friend bool operator==(const LoginPlan&, const LoginPlan&) = default;
};

/// A stop with status 101 and this message line.
struct LoginStop {
  std::string message;
};

/// The key given, else ~/.ssh/id_rsa when ~/.ssh/id_rsa.pub exists, else the agent.
Result<LoginPlan, LoginStop> choose_login(const std::optional<std::string>& key);

}  // namespace corvane
