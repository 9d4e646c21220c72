/*
 * Pins down host fact parsing and the choice of package tool. Table tests feed os-release texts,
 * dpkg-query lines and rpm lines straight to the parsers, fixing each edge of quoting, trimming
 * and filtering. The remaining tests run detect_os, list_installed_packages and get_local_hostname
 * against a FakePlatform. They check the result as well as the exact files read and commands run.
 * The sample os-release texts cover a plain Debian id, a derivative naming Debian in ID_LIKE, a
 * RHEL family with every value quoted, and a family in neither list.
 */
#include "host_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace corvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Unquoted ID with no ID_LIKE, so the family comes from the id alone.
const char kDebian12[] =
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
    "NAME=\"Debian GNU/Linux\"\n"
    "VERSION_ID=\"12\"\n"
    "VERSION=\"12 (bookworm)\"\n"
    "VERSION_CODENAME=bookworm\n"
    "ID=debian\n"
    "HOME_URL=\"https://www.debian.org/\"\n"
    "SUPPORT_URL=\"https://www.debian.org/support\"\n"
    "BUG_REPORT_URL=\"https://bugs.debian.org/\"\n";

// The id is itself a Debian-list word; ID_LIKE only repeats the family.
const char kUbuntu2204[] =
    "PRETTY_NAME=\"Ubuntu 22.04.4 LTS\"\n"
    "NAME=\"Ubuntu\"\n"
    "VERSION_ID=\"22.04\"\n"
    "VERSION=\"22.04.4 LTS (Jammy Jellyfish)\"\n"
    "VERSION_CODENAME=jammy\n"
    "ID=ubuntu\n"
    "ID_LIKE=debian\n"
    "HOME_URL=\"https://www.ubuntu.com/\"\n"
    "UBUNTU_CODENAME=jammy\n";

// Every value is double-quoted, ID included, so the quotes must be stripped for "rocky" to match.
const char kRocky9[] =
    "NAME=\"Rocky Linux\"\n"
    "VERSION=\"9.3 (Blue Onyx)\"\n"
    "ID=\"rocky\"\n"
    "ID_LIKE=\"rhel centos fedora\"\n"
    "VERSION_ID=\"9.3\"\n"
    "PLATFORM_ID=\"platform:el9\"\n"
    "PRETTY_NAME=\"Rocky Linux 9.3 (Blue Onyx)\"\n"
    "ANSI_COLOR=\"0;32\"\n"
    "LOGO=\"fedora-logo-icon\"\n"
    "CPE_NAME=\"cpe:/o:rocky:rocky:9::baseos\"\n"
    "REDHAT_SUPPORT_PRODUCT=\"Rocky Linux\"\n"
    "REDHAT_SUPPORT_PRODUCT_VERSION=\"9.3\"\n";

// Neither the id nor the ID_LIKE words are in either list, so the family stays Unknown.
const char kOpenSuseLeap[] =
    "NAME=\"openSUSE Leap\"\n"
    "VERSION=\"15.5\"\n"
    "ID=\"opensuse-leap\"\n"
    "ID_LIKE=\"suse opensuse\"\n"
    "VERSION_ID=\"15.5\"\n"
    "PRETTY_NAME=\"openSUSE Leap 15.5\"\n"
    "ANSI_COLOR=\"0;32\"\n"
    "CPE_NAME=\"cpe:/o:opensuse:leap:15.5\"\n";

// Doubled backslashes make these the same literal texts the tool functions pass.
const char kDpkgFormat[] = "-f=${db:Status-Abbrev}\\t${Package}\\t${Version}\\n";
const char kRpmFormat[] = "--qf=%{NAME}\\t%{VERSION}-%{RELEASE}\\n";

TEST(HostInfoOsRelease, ParsesIdVersionAndFamily) {
  struct Case {
    const char* name;
    std::string text;
    std::string id;
    std::string version_id;
    OsFamily family;
  };
  // In "garbage lines", "===" and "=debian" both have an empty key and "ID" has no "=", so no
  // field is set. In "quotes only" stripping leaves empty values.
  const std::vector<Case> cases = {
      {"debian 12", kDebian12, "debian", "12", OsFamily::Debian},
      {"ubuntu 22.04", kUbuntu2204, "ubuntu", "22.04", OsFamily::Debian},
      {"rocky 9, quoted id, ID_LIKE lists rhel", kRocky9, "rocky", "9.3", OsFamily::Rhel},
      {"opensuse: suse-only ID_LIKE is not recognised", kOpenSuseLeap, "opensuse-leap", "15.5",
       OsFamily::Unknown},
      // An id outside the lists is recognised through ID_LIKE.
      {"alma via ID_LIKE", "ID=\"almalinux\"\nID_LIKE=\"rhel centos fedora\"\n", "almalinux", "",
       OsFamily::Rhel},
      // ID is lower-cased before matching; VERSION_ID keeps its case.
      {"capitalised id", "ID=Ubuntu\nVERSION_ID=\"22.04-LTS\"\n", "ubuntu", "22.04-LTS",
       OsFamily::Debian},
      {"upper-case ID_LIKE", "ID=custom\nID_LIKE=RHEL\n", "custom", "", OsFamily::Rhel},
      // Single quotes are removed too.
      {"single-quoted version", "ID=rhel\nVERSION_ID='9.4'\n", "rhel", "9.4", OsFamily::Rhel},
      // Double quotes go first, then single quotes: a mixed nesting keeps the inner pair.
      {"double inside single", "ID=fedora\nVERSION_ID='\"39\"'\n", "fedora", "\"39\"",
       OsFamily::Rhel},
      // A Debian word anywhere wins over a RHEL word anywhere.
      {"rhel then debian", "ID=mixed\nID_LIKE=\"rhel debian\"\n", "mixed", "", OsFamily::Debian},
      {"rhel id, debian like", "ID=rhel\nID_LIKE=debian\n", "rhel", "", OsFamily::Debian},
      // Spaces around "=" make a different key.
      {"spaces around equals", "ID = ubuntu\n", "", "", OsFamily::Unknown},
      // Whitespace right after "=" stays in the value, so the id is no known word.
      {"space after equals", "ID= ubuntu\n", " ubuntu", "", OsFamily::Unknown},
      // Whole-line whitespace is trimmed before the split.
      {"indented line", "   ID=debian   \n", "debian", "", OsFamily::Debian},
      {"crlf line ends", "ID=debian\r\nVERSION_ID=12\r\n", "debian", "12", OsFamily::Debian},
      {"last line without line feed", "VERSION_ID=12\nID=debian", "debian", "12", OsFamily::Debian},
      {"last occurrence wins", "ID=debian\nID=rocky\n", "rocky", "", OsFamily::Rhel},
      {"comment line ignored", "#ID=debian\nID=arch\n", "arch", "", OsFamily::Unknown},
      // Words are compared whole.
      {"partial word", "ID=debianish\nID_LIKE=\"rhel-like\"\n", "debianish", "", OsFamily::Unknown},
      {"empty text", "", "", "", OsFamily::Unknown},
      {"garbage lines", "===\nID\n=debian\n\"\"\n\x01\x02\n", "", "", OsFamily::Unknown},
      // The value keeps an "=" of its own.
      {"equals in value", "VERSION_ID=a=b\n", "", "a=b", OsFamily::Unknown},
      {"quotes only", "ID=\"\"\nVERSION_ID=''\n", "", "", OsFamily::Unknown},
  };
  // parse_os_release needs no platform, so these cases run without a fake.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OsInfo info = parse_os_release(c.text);
    EXPECT_EQ(info.id, c.id);
    EXPECT_EQ(info.version_id, c.version_id);
    EXPECT_EQ(info.family, c.family);
  }
}

TEST(HostInfoOsRelease, DetectOsReadsTheFileAndToleratesItsAbsence) {
  {
    // The braces end this fake and its ScopedPlatform before the table makes fresh ones.
    FakePlatform fake;
    ScopedPlatform scope(fake);
    fake.add_file("/etc/os-release", kRocky9);
    OsInfo info = detect_os();
    EXPECT_EQ(info.family, OsFamily::Rhel);
    EXPECT_EQ(info.version_id, "9.3");
    // Only /etc/os-release is read.
    EXPECT_THAT(fake.files_read, ElementsAre("/etc/os-release"));
  }
  struct Case {
    const char* name;
    void (*setup)(FakePlatform&);
  };
  const std::vector<Case> unreadable = {
      {"missing", [](FakePlatform&) {}},
      {"permission denied", [](FakePlatform& f) { f.add_unreadable("/etc/os-release", EACCES); }},
      // Invalid UTF-8 makes the whole file unreadable, even a good ID line.
      {"not utf-8", [](FakePlatform& f) { f.add_file("/etc/os-release", "ID=debian\nNAME=\xff\xfe\n"); }},
  };
  for (const auto& c : unreadable) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    ScopedPlatform scope(fake);
    c.setup(fake);
    // Each unreadable case falls back to the empty default OsInfo rather than parsing part of the
    // file.
    OsInfo info = detect_os();
    EXPECT_EQ(info.id, "");
    EXPECT_EQ(info.version_id, "");
    EXPECT_EQ(info.family, OsFamily::Unknown);
  }
}

TEST(HostInfoPackages, ParsesDpkgQueryLines) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Package> expected;
  };
  // In the first case the removed and held lines fail the "ii" prefix. In "blank and garbage
  // lines", the last line uses spaces, not tabs, so it has no parts at all.
  const std::vector<Case> cases = {
      {"installed, removed and held packages",
       "ii \tsamba\t2:4.17.12+dfsg-0+deb12u1\n"
       "ii \tsamba-common\t2:4.17.12+dfsg-0+deb12u1\n"
       "rc \tsamba-ad-dc\t2:4.17.12+dfsg-0+deb12u1\n"
       "hi \tsamba-libs\t2:4.17.12+dfsg-0+deb12u1\n"
       "ii \tsamba-vfs-modules\t2:4.17.12+dfsg-0+deb12u1\n",
       {{"samba", "2:4.17.12+dfsg-0+deb12u1"},
        {"samba-common", "2:4.17.12+dfsg-0+deb12u1"},
        {"samba-vfs-modules", "2:4.17.12+dfsg-0+deb12u1"}}},
      // Known but not installed: "un" with an empty version.
      {"not installed", "un \tsamba-doc\t\n", {}},
      // Half-installed and config-files states begin with something else than "ii".
      {"other states", "iU \tsamba\t1\niF \tsamba2\t1\npi \tsamba3\t1\nir \tsamba4\t1\n", {}},
      {"error flag after ii still accepted", "iiR\tsamba\t1.0\n", {{"samba", "1.0"}}},
      {"status too short", "i\tsamba\t1.0\n", {}},
      {"only two parts", "ii \tsamba\n", {}},
      {"empty name", "ii \t\t1.0\n", {}},
      {"empty version", "ii \tsamba\t   \n", {}},
      // The third part is the rest of the line, tabs included.
      {"extra tab kept in version", "ii \tsamba\t1.0\tcvn\n", {{"samba", "1.0\tcvn"}}},
      {"parts trimmed", "  ii  \t  samba  \t  1.0  \n", {{"samba", "1.0"}}},
      {"crlf and no final line feed", "ii \ta\t1\r\nii \tb\t2", {{"a", "1"}, {"b", "2"}}},
      {"blank and garbage lines", "\n\n\t\t\ngarbage\nii samba 1.0\n", {}},
      {"order kept, no dedup", "ii \tz\t1\nii \ta\t2\nii \tz\t1\n", {{"z", "1"}, {"a", "2"}, {"z", "1"}}},
  };
  // Order is kept and duplicates are not merged, so the parser's output order is that of the tool.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_dpkg_lines(c.text), c.expected);
  }
}

TEST(HostInfoPackages, ParsesRpmLines) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Package> expected;
  };
  // rpm lines keep the order printed; a line split by a space instead of a tab is dropped whole.
  const std::vector<Case> cases = {
      {"rocky samba packages",
       "samba-common\t4.18.6-101.el9_3\n"
       "samba\t4.18.6-101.el9_3\n"
       "samba-client-libs\t4.18.6-101.el9_3\n",
       {{"samba-common", "4.18.6-101.el9_3"},
        {"samba", "4.18.6-101.el9_3"},
        {"samba-client-libs", "4.18.6-101.el9_3"}}},
      {"no tab", "samba 4.18.6-101.el9_3\n", {}},
      // A name with nothing after the tab is kept with an empty version.
      {"empty version accepted", "samba\t\n", {{"samba", ""}}},
      {"empty name", "\t4.18.6-1\n   \t4.18.6-1\n", {}},
      // Only the first tab splits.
      {"second tab stays in version", "samba\t4.18\tx\n", {{"samba", "4.18\tx"}}},
      {"trimmed", " samba \t 4.18.6-1 \r\n", {{"samba", "4.18.6-1"}}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_rpm_lines(c.text), c.expected);
  }
}

// The exact argument vectors handed to the package tools.
std::vector<std::string> dpkg_argv() { return {"dpkg-query", "-W", kDpkgFormat, "samba*"}; }
// Both argument lists end with the pattern given to list_installed_packages.
std::vector<std::string> rpm_argv() { return {"rpm", "-qa", kRpmFormat, "samba*"}; }

TEST(HostInfoPackages, FormatArgumentsAreLiteralBackslashSequences) {
  // "-f=" 3, "${db:Status-Abbrev}" 19, two "\t" of 2 each, "${Package}" 10, "${Version}" 10 and
  // "\n" 2 give 48. A real tab and line feed would give 45.
  EXPECT_EQ(std::string(kDpkgFormat).size(), 48u);
  // Likewise 5 + 7 + 2 + 10 + 1 + 10 + 2 makes 37 for rpm, against 34 with single characters.
  EXPECT_EQ(std::string(kRpmFormat).size(), 37u);
}

TEST(HostInfoPackages, ListInstalledPackagesPicksTheToolByFamily) {
  // One installed line and one removed line, so from_dpkg holds a single package.
  const std::string dpkg_out = "ii \tsamba\t2:4.17.12+dfsg-0+deb12u1\nrc \tsamba-ad-dc\t2:4.17.12\n";
  const std::string rpm_out = "samba\t4.18.6-101.el9_3\n";
  struct Case {
    const char* name;
    const char* os_release;  // nullptr: file missing
    // Without the program registered, running it fails to start; commands still lists the attempt.
    bool dpkg_installed;
    FakeProgram dpkg;
    bool rpm_installed;
    FakeProgram rpm;
    std::vector<std::vector<std::string>> commands;
    std::vector<Package> expected;
  };
  const std::vector<Package> from_dpkg = {{"samba", "2:4.17.12+dfsg-0+deb12u1"}};
  const std::vector<Package> from_rpm = {{"samba", "4.18.6-101.el9_3"}};
  // In "debian, dpkg missing" only dpkg_argv is attempted: a known family never falls back to rpm.
  // In the removed-only case, dpkg yields nothing installed, so rpm follows.
  const std::vector<Case> cases = {
      {"debian uses dpkg only", kDebian12, true, prints(dpkg_out), true, prints(rpm_out), {dpkg_argv()}, from_dpkg},
      {"ubuntu uses dpkg only", kUbuntu2204, true, prints(dpkg_out), true, prints(rpm_out), {dpkg_argv()}, from_dpkg},
      {"rocky uses rpm only", kRocky9, true, prints(dpkg_out), true, prints(rpm_out), {rpm_argv()}, from_rpm},
      // dpkg-query exits 1 when nothing matches; no rpm fallback on a Debian host.
      {"debian, no match", kDebian12, true,
       prints("", 1, "dpkg-query: no packages found matching samba*\n"), true, prints(rpm_out),
       {dpkg_argv()}, {}},
      // Lines printed before a non-zero exit are not used.
      {"debian, non-zero exit with output", kDebian12, true, prints(dpkg_out, 2), true,
       prints(rpm_out), {dpkg_argv()}, {}},
      {"debian, dpkg killed by a signal", kDebian12, true, killed(dpkg_out, 9), true,
       prints(rpm_out), {dpkg_argv()}, {}},
      {"debian, dpkg missing", kDebian12, false, {}, true, prints(rpm_out), {dpkg_argv()}, {}},
      {"rocky, rpm fails", kRocky9, true, prints(dpkg_out), true, prints(rpm_out, 1), {rpm_argv()}, {}},
      // Unknown family: dpkg first, rpm only when dpkg yields nothing.
      {"opensuse, dpkg missing", kOpenSuseLeap, false, {}, true, prints(rpm_out),
       {dpkg_argv(), rpm_argv()}, from_rpm},
      {"no os-release, dpkg lists packages", nullptr, true, prints(dpkg_out), true, prints(rpm_out),
       {dpkg_argv()}, from_dpkg},
      {"no os-release, dpkg lists only removed packages", nullptr, true, prints("rc \tsamba\t1\n"), true,
       prints(rpm_out), {dpkg_argv(), rpm_argv()}, from_rpm},
      {"no os-release, neither tool", nullptr, false, {}, false, {}, {dpkg_argv(), rpm_argv()}, {}},
      {"rpm cannot start", kRocky9, true, {}, true, unstartable(EACCES), {rpm_argv()}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    ScopedPlatform scope(fake);
    // A null os_release leaves the file absent, so the family is Unknown and the fallback order
    // applies.
    if (c.os_release) fake.add_file("/etc/os-release", c.os_release);
    if (c.dpkg_installed) fake.add_program("dpkg-query", c.dpkg);
    if (c.rpm_installed) fake.add_program("rpm", c.rpm);
    EXPECT_EQ(list_installed_packages("samba*"), c.expected);
    // The exact command list shows which tools ran and that no other was tried.
    EXPECT_EQ(fake.commands_run, c.commands);
  }
}

TEST(HostInfoPackages, ToolOutputThatIsNotUtf8IsDecodedLossily) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  fake.add_file("/etc/os-release", kDebian12);
  // One version and one whole name contain bytes that are not valid UTF-8; neither line is
  // dropped.
  fake.add_program("dpkg-query", prints("ii \tsamba\t4.17\xff" "cvn\nii \t\xc3\tx\n"));
  EXPECT_EQ(list_installed_packages("samba*"),
            (std::vector<Package>{{"samba", "4.17\xEF\xBF\xBD" "cvn"}, {"\xEF\xBF\xBD", "x"}}));
}

TEST(HostInfoPackages, ManyMegabytesOfOutputAreParsedWhole) {
  std::string out;
  const std::string line = "ii \tsamba-module\t2:4.17.12+dfsg-0+deb12u1\n";
  while (out.size() < 8 * 1024 * 1024) out += line;
  const std::size_t lines = out.size() / line.size();
  FakePlatform fake;
  ScopedPlatform scope(fake);
  fake.add_file("/etc/os-release", kDebian12);
  fake.add_program("dpkg-query", prints(out));
  auto packages = list_installed_packages("samba*");
  // Every line comes back, so the output is parsed in full however large it is.
  ASSERT_EQ(packages.size(), lines);
  EXPECT_EQ(packages.back(), Package("samba-module", "2:4.17.12+dfsg-0+deb12u1"));
}

TEST(HostInfoHostname, ReturnsTheNameOrTheError) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  // A 64-byte name comes back intact.
  fake.host_name = std::string(64, 'n');
  auto name = get_local_hostname();
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(*name, std::string(64, 'n'));

  fake.host_name = "node\xff";
  name = get_local_hostname();
  ASSERT_TRUE(name.ok());
  // An invalid byte in the name is decoded lossily instead of failing the call.
  EXPECT_EQ(*name, "node\xEF\xBF\xBD");

  // Setting hostname_error makes the fake fail, and the errno reaches the caller unchanged in
  // errnum.
  fake.hostname_error = ENAMETOOLONG;
  name = get_local_hostname();
  ASSERT_FALSE(name.ok());
  EXPECT_EQ(name.error().errnum, ENAMETOOLONG);
}

}  // namespace
}  // namespace corvane
