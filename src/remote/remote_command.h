#pragma once
// The commands a remote audit runs on a host, and what it makes of their
// outputs: shell quoting, the private directory's shape, the collected texts.

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// The mktemp command that makes the private remote directory.
inline constexpr std::string_view kMakePrivateDir = "mktemp -d /tmp/corvane-audit.XXXXXXXXXX";

/// One word for a POSIX shell: unchanged when made only of safe characters,
/// else in single quotes (an inner quote written as '\'').
std::string shell_quote(std::string_view arg);

/// The program path followed by each argument quoted, each after one space.
std::string remote_command(std::string_view program, const std::vector<std::string>& args);

/// True when mktemp's answer is a directory "/tmp/corvane-audit." followed by
/// ten letters or digits.
bool is_private_dir(std::string_view path);

/// The command that removes the private directory.
std::string remove_dir_command(std::string_view dir);

/// Adds one host's standard output to the collected texts: the first host's
/// whole; for a later host nothing when empty, the lines after the first when
/// the first two lines both hold a tab, else the whole text.
void collect_output(std::vector<std::string>& collected, bool first_host, std::string_view out);

}  // namespace corvane
