/*
 * Parses known_hosts text into KnownHostsLine records and answers host lookups against them.
 * parse_known_hosts splits each line into fields with next_field and decodes the key with
 * decode_base64. host_field_matches tests a host field either by HMAC-SHA1 of a hashed name or
 * through a comma list of match_pattern patterns. judge_host_key and known_key_types work on the
 * parsed lines and a name built by known_hosts_name, and host_key_preference turns the types found
 * into a method list.
 */
#include "remote/known_hosts.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fmt/format.h>

#include "text.h"

namespace corvane {
namespace {

constexpr std::string_view kBlank = " \t";

/// Splits off the next blank-separated field of rest.
std::string_view next_field(std::string_view& rest) {
  // Skips leading blanks; when only blanks remain, rest is emptied and an empty field marks the
  // end. Example: rest "  ab cd" gives "ab" and leaves " cd". The field is a view into the
  // caller's text, which must outlive it.
  std::size_t start = rest.find_first_not_of(kBlank);
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  std::size_t end = rest.find_first_of(kBlank);
  std::string_view field = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  return field;
}

// Folds only ASCII letters, so other bytes compare exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool hashed_name_matches(std::string_view field, std::string_view name) {
  // Callers pass only fields that start with "|1|"; what follows is a salt and a hash split at the
  // next bar. Both must decode to 20 bytes, the size of a SHA-1 output, or the field matches no
  // name.
  field.remove_prefix(3);  // "|1|"
  std::size_t bar = field.find('|');
  if (bar == std::string_view::npos) return false;
  auto salt = decode_base64(field.substr(0, bar));
  auto hash = decode_base64(field.substr(bar + 1));
  if (!salt || !hash || salt->size() != 20 || hash->size() != 20) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // HMAC-SHA1 keyed by the salt over the name's bytes as given; nothing is case-folded here, so
  // the name must already be lower-case.
  if (HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
           reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest, &len) == nullptr)
    return false;
  return std::string_view(reinterpret_cast<const char*>(digest), len) == *hash;
}

/// The type name at the start of a public key blob ("" when malformed).
std::string_view blob_type(std::string_view blob) {
  // A blob starts with a 4-byte big-endian length followed by that many bytes of type name: bytes
  // 0,0,0,7 then "ssh-rsa" give length 7 and type "ssh-rsa". A length that runs past the blob
  // yields "".
  if (blob.size() < 4) return {};
  std::size_t len = 0;
  for (int i = 0; i < 4; ++i) len = len << 8 | static_cast<unsigned char>(blob[i]);
  if (len > blob.size() - 4) return {};
  return blob.substr(4, len);
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else return std::nullopt;
    // bits keeps only its low 24 bits; each character adds 6 and a byte is emitted once 8 are
    // pending. Example: "Zm8" adds 18 bits, emits two bytes and leaves 2 bits unused.
    bits = (bits << 6 | static_cast<unsigned>(v)) & 0xFFFFFF;
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  // Six or more leftover bits means one character stood alone in its group and cannot make a byte:
  // "Z" leaves count at 6.
  if (count >= 6) return std::nullopt;  // one character left over
  return out;
}

std::vector<KnownHostsLine> parse_known_hosts(std::string_view text) {
  std::vector<KnownHostsLine> out;
  std::size_t number = 0;
  // number advances for every line, skipped ones included, so it stays the line's 1-based place in
  // the file.
  for (auto raw : split_lines(text)) {
    ++number;
    std::string_view rest = raw;
    std::string_view first = next_field(rest);
    if (first.empty() || first[0] == '#') continue;
    KnownHostsLine line;
    line.number = number;
    // A first field starting with '@' must be a known marker or the whole line is dropped; after a
    // marker, the host field is the next field.
    if (first[0] == '@') {
      if (first == "@revoked")
        line.marker = KnownHostsLine::Marker::Revoked;
      else if (first == "@cert-authority")
        line.marker = KnownHostsLine::Marker::CertAuthority;
      else
        continue;
      first = next_field(rest);
    }
    std::string_view type = next_field(rest);
    std::string_view key = next_field(rest);
    // Anything after the key field, such as a comment, is ignored.
    if (first.empty() || type.empty() || key.empty()) continue;
    auto blob = decode_base64(key);
    // Keys that decode to nothing are dropped as well, so every kept line holds a non-empty blob.
    if (!blob || blob->empty()) continue;
    line.hosts = std::string(first);
    line.key_type = std::string(type);
    line.key = std::move(*blob);
    out.push_back(std::move(line));
  }
  return out;
}

std::string known_hosts_name(std::string_view host, std::uint16_t port) {
  // Port 22 uses the bare host and any other port the bracketed form; lower-casing comes after
  // formatting: "Db1.Example" on 2222 gives "[db1.example]:2222".
  std::string name = port == 22 ? std::string(host) : fmt::format("[{}]:{}", host, port);
  return to_lower_ascii(name);
}

bool match_pattern(std::string_view pattern, std::string_view text) {
  // Backtracking to the last `*`: linear in practice, never exponential.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  // star holds the position of the last '*' and resume the text position its run began at; on a
  // mismatch the star takes one more character and matching restarts just after it. Example: "a*c"
  // on "abc": the star first matches nothing, 'c' fails against 'b', then the star takes 'b' and
  // 'c' matches.
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool host_field_matches(std::string_view field, std::string_view name) {
  // A hashed field counts as one name, so a comma after it does not start a list.
  if (starts_with(field, "|1|")) return hashed_name_matches(field, name);
  bool positive = false;
  for (auto sub : split_all(field, ',')) {
    bool negated = starts_with(sub, "!");
    if (negated) sub.remove_prefix(1);
    if (!match_pattern(sub, name)) continue;
    // A matching negation rejects at once, even after an earlier positive match; a list made only
    // of negations never sets positive.
    if (negated) return false;
    positive = true;
  }
  return positive;
}

HostKeyVerdict judge_host_key(const std::vector<KnownHostsLine>& lines, std::string_view name,
                              std::string_view key_blob) {
  using M = KnownHostsLine::Marker;
  // A malformed server blob gives type "", which no parsed line's key_type equals, because empty
  // type fields are dropped during parsing.
  std::string_view type = blob_type(key_blob);
  bool other_key = false;
  bool match = false;
  for (const auto& l : lines) {
    if (l.marker == M::CertAuthority || !host_field_matches(l.hosts, name)) continue;
    if (l.marker == M::Revoked) {
      // A revoked key returns at once whatever the line order, so a revocation listed after a
      // matching entry still wins.
      if (l.key == key_blob) return HostKeyVerdict::Revoked;
      continue;
    }
    // A line is compared only when both its type field and the type inside its stored blob equal
    // the server key's type; a line of another type therefore leaves NotFound rather than
    // Mismatch.
    if (l.key_type != type || blob_type(l.key) != type) continue;
    if (l.key == key_blob)
      match = true;
    else
      other_key = true;
  }
  // One matching line is enough, even when other lines for the host hold other keys of the same
  // type.
  if (match) return HostKeyVerdict::Match;
  return other_key ? HostKeyVerdict::Mismatch : HostKeyVerdict::NotFound;
}

std::vector<std::string> known_key_types(const std::vector<KnownHostsLine>& lines, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.marker == KnownHostsLine::Marker::None && host_field_matches(l.hosts, name)) out.push_back(l.key_type);
  return out;
}

std::string host_key_preference(const std::vector<std::string>& key_types) {
  std::vector<std::string_view> methods;
  // Adds a method only once, keeping the position where it first appeared.
  auto add = [&](std::string_view m) {
    for (auto have : methods)
      if (have == m) return;
    methods.push_back(m);
  };
  // Types not listed, including "" and unknown names, add nothing.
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

}  // namespace corvane
