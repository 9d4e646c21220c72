/*
 * Gathers host facts from /etc/os-release and the package tools through the platform seam, so a
 * fake can stand in during tests. parse_os_release picks out ID, ID_LIKE and VERSION_ID and
 * derives the family from their words. list_installed_packages uses that family to choose
 * dpkg-query or rpm; each tool runs through list_with and is parsed by its own line parser.
 * Failures yield empty results rather than errors.
 */
#include "host_info.h"

#include "text.h"

namespace corvane {
namespace {

// Strips every leading and trailing q, not one matching pair. Stripping '"' from `'"39"'` changes
// nothing because it begins with a single quote; stripping '\'' then leaves `"39"`.
std::string_view strip_char(std::string_view v, char q) {
  while (!v.empty() && v.front() == q) v.remove_prefix(1);
  while (!v.empty() && v.back() == q) v.remove_suffix(1);
  return v;
}

// Words match only whole, so "debianish" matches nothing.
bool any_of_words(const std::vector<std::string>& words, std::initializer_list<std::string_view> set) {
  for (const auto& w : words)
    for (auto s : set)
      if (w == s) return true;
  return false;
}

}  // namespace

OsInfo parse_os_release(std::string_view text) {
  OsInfo info;
  std::string id_like;
  for (auto raw : split_lines(text)) {
    // The line is trimmed whole, but the key keeps any space before "=" and the value any space
    // after it, so "ID = ubuntu" sets nothing.
    std::string_view line = trim(raw);
    auto eq = line.find('=');
    // Lines without "=" are skipped; a "#ID=debian" line is split, but its key "#ID" matches
    // nothing.
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    // The split is at the first "=", so a value such as "a=b" keeps its own.
    std::string_view value = strip_char(strip_char(line.substr(eq + 1), '"'), '\'');
    // A key seen twice keeps its last value.
    if (key == "ID")
      info.id = to_lower_unicode(value);
    else if (key == "ID_LIKE")
      id_like = to_lower_unicode(value);
    else if (key == "VERSION_ID")
      info.version_id = std::string(value);
  }
  std::vector<std::string> words = {info.id};
  for (auto w : split_words(id_like)) words.emplace_back(w);
  // The Debian list is searched over all words before the RHEL list, so any Debian word wins; the
  // empty id of a file without ID matches neither list.
  if (any_of_words(words, {"debian", "ubuntu"}))
    info.family = OsFamily::Debian;
  else if (any_of_words(words, {"centos", "fedora", "rocky", "rhel"}))
    info.family = OsFamily::Rhel;
  return info;
}

OsInfo detect_os() {
  auto text = platform().read_file("/etc/os-release");
  if (!text) return OsInfo{};
  return parse_os_release(*text);
}

std::vector<Package> parse_dpkg_lines(std::string_view text) {
  std::vector<Package> packages;
  for (auto line : split_lines(text)) {
    auto t1 = line.find('\t');
    if (t1 == std::string_view::npos) continue;
    auto t2 = line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) continue;
    auto status = trim(line.substr(0, t1));
    auto name = trim(line.substr(t1 + 1, t2 - t1 - 1));
    auto version = trim(line.substr(t2 + 1));
    // The status must begin with "ii", and extra flag letters after it are accepted. The version
    // is the rest of the line, tabs included.
    if (status.size() < 2 || !starts_with(status, "ii") || name.empty() || version.empty()) continue;
    packages.emplace_back(std::string(name), std::string(version));
  }
  return packages;
}

std::vector<Package> parse_rpm_lines(std::string_view text) {
  std::vector<Package> packages;
  for (auto line : split_lines(text)) {
    auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    auto name = trim(line.substr(0, tab));
    auto version = trim(line.substr(tab + 1));
    // Unlike a dpkg line, an rpm line with an empty version is kept.
    if (name.empty()) continue;
    packages.emplace_back(std::string(name), std::string(version));
  }
  return packages;
}

namespace {

std::vector<Package> list_with(const std::vector<std::string>& argv,
                               std::vector<Package> (*parse)(std::string_view)) {
  auto out = platform().run(argv);
  // The output of a tool that fails or is killed is discarded, even lines printed before it
  // stopped.
  if (!out || !out->success()) return {};
  // Lossy decoding keeps a package whose name or version is not valid UTF-8.
  return parse(lossy_utf8(out->out));
}

}  // namespace

std::vector<Package> list_packages_dpkg(const std::string& pattern) {
  // The doubled backslashes pass each \t and \n to dpkg-query as two characters for the tool to
  // expand; the parser needs them to become a tab and a line feed.
  return list_with({"dpkg-query", "-W", "-f=${db:Status-Abbrev}\\t${Package}\\t${Version}\\n", pattern},
                   parse_dpkg_lines);
}

std::vector<Package> list_packages_rpm(const std::string& pattern) {
  return list_with({"rpm", "-qa", "--qf=%{NAME}\\t%{VERSION}-%{RELEASE}\\n", pattern},
                   parse_rpm_lines);
}

std::vector<Package> list_installed_packages(const std::string& pattern) {
  // A known family uses only its own tool, even when that tool yields nothing.
  switch (detect_os().family) {
    case OsFamily::Debian:
      return list_packages_dpkg(pattern);
    case OsFamily::Rhel:
      return list_packages_rpm(pattern);
    case OsFamily::Unknown:
      break;
  }
  // For an Unknown family dpkg-query goes first, and rpm runs only when dpkg yields no installed
  // package, including when dpkg-query cannot run.
  auto dpkg = list_packages_dpkg(pattern);
  if (!dpkg.empty()) return dpkg;
  return list_packages_rpm(pattern);
}

Result<std::string, IoError> get_local_hostname() {
  auto raw = platform().hostname();
  if (!raw) return raw.error();
  return lossy_utf8(*raw);
}

std::string run_trimmed(const std::vector<std::string>& argv) {
  auto out = platform().run(argv);
  // Only a failure to start gives an empty string; a non-zero exit still returns what was printed.
  if (!out) return {};
  return std::string(trim(lossy_utf8(out->out)));
}

}  // namespace corvane
