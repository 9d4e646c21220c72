#pragma once
// Audits remote hosts over SSH, one after the other: checks each host's key,
// logs in, uploads this executable into a private directory, runs it there
// with the forwarded arguments, relays what it reports, removes the
// directory, and prints and stores the collected outputs.

#include <cstdint>
#include <optional>
#include <string>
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
  std::vector<std::string> args;  ///< the arguments for the remote copies
};

/// How a remote audit ends early: the exit status and the message line
/// (without its line feed), an "Error: " line when error_line is set.
struct RemoteStop {
  int status = 1;
  std::string message;
  bool error_line = true;
};

/// Runs the remote audit. Relayed remote diagnostics go to standard error as
/// they come, the collected outputs to standard output at the end.
Result<Unit, RemoteStop> run_remote_audit(const RemoteRequest& request);

/// How a host is logged in to.
struct LoginPlan {
  enum class Kind { KeyFile, Agent };
  Kind kind = Kind::Agent;
  std::string public_key;  ///< key files for Kind::KeyFile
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
