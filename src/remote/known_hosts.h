#pragma once
// The known_hosts file as OpenSSH reads it: host patterns with `*`, `?` and
// `!`, comma lists, `[host]:port` names, hashed `|1|` names, the @revoked
// and @cert-authority markers, and the verdict on a server's host key.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// One host-key line of a known_hosts file.
struct KnownHostsLine {
  enum class Marker { None, Revoked, CertAuthority };
  Marker marker = Marker::None;
  std::size_t number = 0;  ///< 1-based line number in the file
  std::string hosts;       ///< the host field: a pattern list or one hashed name
  std::string key_type;    ///< the key type field, e.g. "ssh-ed25519"
  std::string key;         ///< the decoded public key blob
};

/// The host-key lines of a file in file order; comments, blank lines, lines
/// with an unknown marker, too few fields or a key that is not base64 are left out.
std::vector<KnownHostsLine> parse_known_hosts(std::string_view text);

/// The name a host is looked up by: the host for port 22, else "[host]:port",
/// with ASCII letters lower-cased as ssh does with host names.
std::string known_hosts_name(std::string_view host, std::uint16_t port);

/// Whether text matches a pattern of `*` (any run) and `?` (any one byte),
/// ASCII letters compared without regard to case.
bool match_pattern(std::string_view pattern, std::string_view text);

/// Whether a host field names this (lower-cased) lookup name: a hashed name
/// `|1|salt|hash` by its HMAC-SHA1, else a comma list of patterns in which
/// one match is needed and a matching `!pattern` excludes the name.
bool host_field_matches(std::string_view field, std::string_view name);

/// The decoded bytes of standard base64 (padding optional); nullopt when malformed.
std::optional<std::string> decode_base64(std::string_view text);

/// What the file says of a server's host key (its blob, as the server sent it).
enum class HostKeyVerdict {
  Match,     ///< a plain line for the host holds this key
  Mismatch,  ///< the host's lines of this key type hold other keys only
  NotFound,  ///< no plain line for the host has a key of this type
  Revoked,   ///< an @revoked line for the host holds this key
};
HostKeyVerdict judge_host_key(const std::vector<KnownHostsLine>& lines, std::string_view name,
                              std::string_view key_blob);

/// The key types of the plain lines naming the host, in file order.
std::vector<std::string> known_key_types(const std::vector<KnownHostsLine>& lines, std::string_view name);

/// The host-key method preference for these known-hosts key types (file
/// order, duplicates and unknown types dropped; "ssh-rsa" allows the SHA-2
/// signatures first); "" when none is usable.
std::string host_key_preference(const std::vector<std::string>& key_types);

}  // namespace corvane
