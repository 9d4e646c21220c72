#pragma once
// Facts about the host shared by the checks: distribution family, installed
// packages and the local host name. Nothing is cached.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform.h"
#include "result.h"

namespace corvane {

/// Distribution family.
enum class OsFamily { Debian, Rhel, Unknown };

/// What /etc/os-release says about the distribution.
struct OsInfo {
  std::string id;
  std::string version_id;
  OsFamily family = OsFamily::Unknown;
};

/// An installed package: (name, version).
using Package = std::pair<std::string, std::string>;

/// Parses the text of /etc/os-release.
OsInfo parse_os_release(std::string_view text);

/// Reads /etc/os-release; Unknown with empty fields when unreadable.
OsInfo detect_os();

/// Parses `dpkg-query -W -f=...` output into installed packages.
std::vector<Package> parse_dpkg_lines(std::string_view text);

/// Parses `rpm -qa --qf=...` output into installed packages.
std::vector<Package> parse_rpm_lines(std::string_view text);

/// Installed packages matching pattern, through dpkg-query.
std::vector<Package> list_packages_dpkg(const std::string& pattern);

/// Installed packages matching pattern, through rpm.
std::vector<Package> list_packages_rpm(const std::string& pattern);

/// Installed packages matching pattern, through the family's package tool.
std::vector<Package> list_installed_packages(const std::string& pattern);

/// The local host name, lossily decoded.
Result<std::string, IoError> get_local_hostname();

/// Runs a program and returns its standard output lossily decoded and
/// trimmed; empty when it cannot start. Exit status and stderr are ignored.
std::string run_trimmed(const std::vector<std::string>& argv);

}  // namespace corvane
