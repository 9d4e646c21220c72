/*
 * Tests the known_hosts parser and matchers on a sample file whose line numbers double as expected
 * answers. our_lines turns a lookup name into the set of line numbers that host_field_matches
 * accepts, and the lookups table gives the expected set for each name. When ssh-keygen is
 * installed, the same file is searched with ssh-keygen -F and its reported line numbers must
 * agree. Further tests check parsing, lookup names, patterns, hashed names, verdicts, base64 and
 * the host-key preference with fixed cases.
 */
#include "remote/known_hosts.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "test_support.h"
#include "text.h"

namespace corvane {
namespace {

using Marker = KnownHostsLine::Marker;

// Two Ed25519 public keys and the hashed names ssh-keygen -H wrote for
// "localhost", "[127.0.0.1]:2222" and "node1.lan" with the first.
const std::string kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIC0JA0cZqvCikp9wulZ28d+Z9W68k6pfrQ9twDHbC8hA";
const std::string kOther = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGPLLHiq0De1biE2cfXdkBoDb95bAuGMrOarPQjU/E0f";
const std::string kHashedLocalhost = "|1|jwftgbJ5Qpxtu5+C8/Bl+EK53bA=|Tn8hWVgSdNYP9RsFod4d6iHEnQM=";
const std::string kHashedPort = "|1|7OSsOvPG1CcJVh9QUqiSZxDcpGc=|22RZbnaC4JfQGCpjwMtSLj3PoiA=";
const std::string kHashedNode1 = "|1|DquEcgVPf3JrN7kvBZK1HkHxhc8=|G77Kr80QaljTpLlUSeBa53YWiUM=";

// Decodes the text after the first space of a "type base64" string; the dereference assumes the
// test keys are well-formed.
std::string blob(const std::string& line) { return *decode_base64(line.substr(line.find(' ') + 1)); }

// One file of every form, its lines numbered as ssh-keygen counts them.
std::string sample_file() {
  // The number after each entry is its 1-based place in the file, the value parse_known_hosts
  // stores in number; the comment and the blank line still advance it.
  return "# a comment\n"                                   // 1
         "localhost " + kKey + "\n" +                      // 2
         "*.example.com,!bad.example.com " + kKey + "\n" + // 3
         "node?.lan " + kKey + " comment\n" +              // 4
         "[127.0.0.1]:2222 " + kKey + "\n" +               // 5
         "@revoked other.lan " + kKey + "\n" +             // 6
         "@cert-authority *.ca.lan " + kKey + "\n" +       // 7
         "Mixed.Case.Org " + kKey + "\n" +                 // 8
         "[10.0.0.*]:2200 " + kKey + "\n" +                // 9
         kHashedNode1 + " " + kKey + "\n" +                // 10
         "\n"                                              // 11
         "!only.negated " + kKey + "\n" +                  // 12
         "a.lan,b.lan\t" + kOther + "\n" +                 // 13
         kHashedPort + " " + kKey + "\n" +                 // 14
         "@future node1.lan " + kKey + "\n";               // 15: unknown marker
}

// A lookup name and the set of line numbers expected to match it; an empty set means no line may
// match.
struct Lookup {
  std::string name;  // as the audit looks it up (lower-cased)
  std::set<std::size_t> lines;
  const char* what;
};

const std::vector<Lookup>& lookups() {
  // Built once on first use. The expected sets include the revoked and cert-authority lines,
  // because our_lines ignores markers and ssh-keygen -F lists those lines too.
  static const std::vector<Lookup> table = {
      {"localhost", {2}, "plain name"},
      {"a.example.com", {3}, "wildcard in a list"},
      {"bad.example.com", {}, "negation wins over a match in the same list"},
      {"example.com", {}, "a star needs the dot before it"},
      {"node1.lan", {4, 10}, "question mark and hashed name"},
      {"node10.lan", {}, "question mark is exactly one character"},
      {"[127.0.0.1]:2222", {5, 14}, "bracketed port, plain and hashed"},
      {"127.0.0.1", {}, "a bracketed entry is not the name on port 22"},
      {"other.lan", {6}, "revoked line"},
      {"x.ca.lan", {7}, "cert-authority line"},
      {"mixed.case.org", {8}, "entry in capitals"},
      {"[10.0.0.5]:2200", {9}, "pattern inside brackets"},
      {"only.negated", {}, "a list of negations only never matches"},
      {"b.lan", {13}, "second of a list, tab separated"},
  };
  return table;
}

// Checks only host_field_matches, so markers and keys play no part in the result.
std::set<std::size_t> our_lines(const std::vector<KnownHostsLine>& lines, const std::string& name) {
  std::set<std::size_t> out;
  for (const auto& l : lines)
    if (host_field_matches(l.hosts, name)) out.insert(l.number);
  return out;
}

/// The line numbers ssh-keygen -F reports for name in file; nullopt without ssh-keygen.
std::optional<std::set<std::size_t>> ssh_keygen_lines(const std::string& file, const std::string& name) {
  // Looks only at this fixed path; without an executable there, the comparison is skipped for each
  // name.
  if (::access("/usr/bin/ssh-keygen", X_OK) != 0) return std::nullopt;
  // Runs with only PATH in the environment and "/" as the working directory.
  auto run = testing::run_program({"/usr/bin/ssh-keygen", "-F", name, "-f", file}, {"PATH=/usr/bin:/bin"}, "/", 30);
  const std::string& out = run.out;
  std::set<std::size_t> found;
  // "# Host NAME found: line N [CA|REVOKED]"
  for (auto line : split_lines(out)) {
    auto at = line.find(" found: line ");
    if (!starts_with(line, "# Host ") || at == std::string_view::npos) continue;
    auto words = split_words(line.substr(at + 13));
    if (!words.empty()) found.insert(*parse_unsigned(words[0], 1000));
  }
  return found;
}

TEST(KnownHosts, HostPatternsMatchAsSshKeygenFindsThem) {
  std::string text = sample_file();
  auto lines = parse_known_hosts(text);
  // mkstemp replaces the six X's with a unique suffix and creates the file, so ssh-keygen reads
  // exactly the text the parser got.
  char path[] = "/tmp/corvane-known-hosts.XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  // compared becomes true only if ssh-keygen answered for at least one name; the table checks run
  // either way, and the final skip only marks the test as partial.
  bool compared = false;
  for (const auto& l : lookups()) {
    SCOPED_TRACE(l.what);
    EXPECT_EQ(our_lines(lines, l.name), l.lines) << l.name;
    auto theirs = ssh_keygen_lines(path, l.name);
    if (!theirs) continue;
    compared = true;
    EXPECT_EQ(*theirs, l.lines) << "ssh-keygen -F " << l.name;
  }
  ::unlink(path);
  if (!compared) GTEST_SKIP() << "ssh-keygen not installed: matched against the table only";
}

TEST(KnownHosts, ParsesMarkersFieldsAndLineNumbers) {
  // Comments, blank lines, the unknown marker and lines without a usable
  // key are left out (ssh-keygen -F lists those by name, ssh never uses them).
  auto lines = parse_known_hosts(sample_file() + "broken.lan ssh-ed25519 !!!\nshort.lan ssh-ed25519\n");
  // Of the 17 lines, 12 remain: the comment, the blank line, the @future line, the line whose key
  // has '!' outside the base64 alphabet and the line with no key field are dropped.
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0].number, 2u);
  EXPECT_EQ(lines[0].hosts, "localhost");
  EXPECT_EQ(lines[0].key_type, "ssh-ed25519");
  EXPECT_EQ(lines[0].key, blob(kKey));
  EXPECT_EQ(lines[4].marker, Marker::Revoked);
  EXPECT_EQ(lines[4].hosts, "other.lan");
  EXPECT_EQ(lines[5].marker, Marker::CertAuthority);
  EXPECT_EQ(lines[10].key, blob(kOther));
  EXPECT_EQ(lines[11].number, 14u);
  // CRLF line ends and leading blanks.
  auto crlf = parse_known_hosts("  \t" + kHashedLocalhost + " " + kKey + "\r\n@revoked\t* " + kKey + "\r\n");
  ASSERT_EQ(crlf.size(), 2u);
  EXPECT_EQ(crlf[0].hosts, kHashedLocalhost);
  EXPECT_EQ(crlf[0].key, blob(kKey));
  EXPECT_EQ(crlf[1].marker, Marker::Revoked);
  EXPECT_EQ(crlf[1].hosts, "*");
}

TEST(KnownHosts, LookupNamesAreLowerCased) {
  // Port 0 is not 22, so it is bracketed as well, and "::1" is wrapped unchanged.
  EXPECT_EQ(known_hosts_name("db1", 22), "db1");
  EXPECT_EQ(known_hosts_name("LOCALHOST", 22), "localhost");
  EXPECT_EQ(known_hosts_name("Db1.Example", 2222), "[db1.example]:2222");
  EXPECT_EQ(known_hosts_name("::1", 0), "[::1]:0");
  // Upper-case names find plain and hashed entries alike.
  auto lines = parse_known_hosts(kHashedLocalhost + " " + kKey + "\nNODE1.LAN " + kKey + "\n");
  EXPECT_EQ(our_lines(lines, known_hosts_name("LocalHost", 22)), (std::set<std::size_t>{1}));
  EXPECT_EQ(our_lines(lines, known_hosts_name("Node1.Lan", 22)), (std::set<std::size_t>{2}));
}

TEST(KnownHosts, PatternsAndHashedNames) {
  struct Case {
    std::string pattern;
    std::string text;
    bool match;
  };
  // "a*b*c" on "aXbYbZc" needs the star to retry past the first 'b'; "x.lan.x" fails because
  // pattern and text must end together; the brackets in "[*]:22" are literal characters; "***a"
  // checks a run of stars.
  std::vector<Case> cases = {
      {"*", "", true},           {"*", "anything", true},    {"", "", true},
      {"?", "", false},          {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbYbZ", false},
      {"*.lan", ".lan", true},   {"*.lan", "x.lan.x", false}, {"h?st", "HOST", true},
      {"10.0.0.*", "10.0.0.12", true}, {"[*]:22", "[x]:22", true}, {"***a", "a", true},
  };
  for (const auto& c : cases) EXPECT_EQ(match_pattern(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;

  EXPECT_TRUE(host_field_matches(kHashedLocalhost, "localhost"));
  EXPECT_FALSE(host_field_matches(kHashedLocalhost, "localhost2"));
  // The hash is of the exact (lower-cased) name.
  EXPECT_FALSE(host_field_matches(kHashedLocalhost, "LOCALHOST"));
  // A hashed field is one name, not a list; malformed ones match nothing.
  EXPECT_FALSE(host_field_matches(kHashedLocalhost + ",localhost", "localhost"));
  // The first field fails because '!' is outside the base64 alphabet; "|1|" has no bar between
  // salt and hash.
  EXPECT_FALSE(host_field_matches("|1|bad|base64!", "localhost"));
  EXPECT_FALSE(host_field_matches("|1|", "localhost"));
  // The negation rejects even though '*' would match; with a different name negated, '*' matches.
  EXPECT_FALSE(host_field_matches("!localhost,*", "localhost"));
  EXPECT_TRUE(host_field_matches("!other,*", "localhost"));
}

TEST(KnownHosts, HostKeyVerdicts) {
  using V = HostKeyVerdict;
  // A blob whose 4-byte length prefix 7 names the type "ssh-rsa", followed by extra bytes; the
  // length 11 is passed explicitly because the leading zero bytes would otherwise end the literal.
  const std::string rsa_blob = std::string("\0\0\0\7ssh-rsa", 11) + "rest";
  struct Case {
    std::string file;
    std::string name;
    std::string key;
    V verdict;
    const char* what;
  };
  // kKey.substr(12) drops "ssh-ed25519 " (11 characters and a space), so that line's type field
  // says ssh-rsa while its blob says ed25519, and the second type check in judge_host_key rejects
  // it.
  std::vector<Case> cases = {
      {"h " + kKey + "\n", "h", blob(kKey), V::Match, "plain"},
      {"h " + kOther + "\n", "h", blob(kKey), V::Mismatch, "other key of the type"},
      {"h " + kOther + "\nh " + kKey + "\n", "h", blob(kKey), V::Match, "second line matches"},
      {"x " + kKey + "\n", "h", blob(kKey), V::NotFound, "other host"},
      // An entry of another type is no mismatch: that type may still be unknown.
      {"h " + kOther + "\n", "h", rsa_blob, V::NotFound, "other type only"},
      {"h ssh-rsa " + kKey.substr(12) + "\n", "h", blob(kKey), V::NotFound, "type field differs from the key"},
      // @revoked counts for the hosts it names only.
      {"@revoked other " + kKey + "\nh " + kKey + "\n", "h", blob(kKey), V::Match, "revoked for another host"},
      {"@revoked * " + kKey + "\nh " + kKey + "\n", "h", blob(kKey), V::Revoked, "revoked for all"},
      {"h " + kKey + "\n@revoked h " + kKey + "\n", "h", blob(kKey), V::Revoked, "revoked after the entry"},
      {"@revoked h " + kOther + "\nh " + kKey + "\n", "h", blob(kKey), V::Match, "another key revoked"},
      {"@revoked !h,* " + kKey + "\nh " + kKey + "\n", "h", blob(kKey), V::Match, "revocation excludes the host"},
      // A certificate authority is no host key.
      {"@cert-authority h " + kKey + "\n", "h", blob(kKey), V::NotFound, "cert-authority"},
      {"@cert-authority h " + kOther + "\nh " + kKey + "\n", "h", blob(kKey), V::Match, "cert-authority skipped"},
      {kHashedPort + " " + kKey + "\n", "[127.0.0.1]:2222", blob(kKey), V::Match, "hashed"},
      {"", "h", blob(kKey), V::NotFound, "empty file"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(judge_host_key(parse_known_hosts(c.file), c.name, c.key), c.verdict) << c.what;

  // For "h", only the unmarked "h,g" line and the last "h ssh-rsa" line count; the @revoked line
  // is left out by its marker and the "g" line does not name h.
  auto lines = parse_known_hosts("h,g " + kKey + "\n@revoked h ssh-rsa AAAA\n" + "g " + kOther + "\nh ssh-rsa " +
                                 kKey.substr(12) + "\n");
  EXPECT_EQ(known_key_types(lines, "h"), (std::vector<std::string>{"ssh-ed25519", "ssh-rsa"}));
}

TEST(KnownHosts, Base64) {
  // Empty input decodes to an empty string, not nullopt; "Zm8" shows that padding is optional; "Z"
  // leaves 6 bits and is rejected; a space or '!' is outside the alphabet.
  EXPECT_EQ(decode_base64(""), "");
  EXPECT_EQ(decode_base64("Zg=="), "f");
  EXPECT_EQ(decode_base64("Zm8"), "fo");
  EXPECT_EQ(decode_base64("Zm9v"), "foo");
  // Exercises values 62 and 63: 62, 63, 62, 63 give the 24 bits 0xFBFFBF.
  EXPECT_EQ(decode_base64("+/+/"), "\xfb\xff\xbf");
  EXPECT_EQ(decode_base64("Z"), std::nullopt);
  EXPECT_EQ(decode_base64("Zm9v!"), std::nullopt);
  EXPECT_EQ(decode_base64("Zm 9v"), std::nullopt);
}

TEST(KnownHosts, HostKeyPreferenceFollowsKnownHostsTypes) {
  struct Case {
    std::vector<std::string> types;
    std::string prefs;
  };
  // The repeated nistp384 is dropped and first-seen order kept; the last case yields "" because
  // neither the empty type nor the sk- type is in host_key_preference's list.
  std::vector<Case> cases = {
      {{}, ""},
      {{"ssh-ed25519"}, "ssh-ed25519"},
      // RSA keys verify with SHA-2 signatures first.
      {{"ssh-rsa"}, "rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
      {{"ecdsa-sha2-nistp384", "ssh-ed25519", "ecdsa-sha2-nistp384"}, "ecdsa-sha2-nistp384,ssh-ed25519"},
      // Types libssh2 cannot verify are left out.
      {{"", "sk-ssh-ed25519@openssh.com"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(host_key_preference(c.types), c.prefs);
}

}  // namespace
}  // namespace corvane
