// Whole-binary runs of the Samba group and of the SELinux and firewall
// checks on Debian-like and Rocky-like fixture hosts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "fixture_host.h"

namespace corvane::testing {
namespace {

class SambaHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FixtureHost::supported()) GTEST_SKIP() << "fixture hosts need root and unshare";
  }
};

const char* kDebian = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n";
const char* kRocky = "NAME=\"Rocky Linux\"\nID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\nVERSION_ID=\"9.3\"\n";
const char* kHelper = "/usr/libexec/ctdb/ctdb_mutex_ceph_rados_helper";

std::string rows_of(const FixtureHost& host, const std::string& file) {
  std::string report = host.read_work_file(file);
  return report.substr(report.find('\n') + 1);
}

TEST_F(SambaHostTest, SambaGroupOnDebianLikeHost) {
  FixtureHost host;
  host.file("/etc/os-release", kDebian);
  host.hide("/etc/sysconfig/ctdb");
  host.file("/etc/ctdb/ctdb.conf",
            "[cluster]\n\trecovery lock = !/usr/libexec/ctdb/ctdb_mutex_ceph_rados_helper ceph client.admin rbd lock\n");
  host.file(kHelper, "#!/bin/sh\n", 0644);
  // The pattern reaches dpkg-query as one argument, unexpanded.
  host.tool("dpkg-query",
            "[ \"$1|$2|$3\" = '-W|-f=${db:Status-Abbrev}\\t${Package}\\t${Version}\\n|samba*' ] || exit 9\n"
            "printf 'ii \\tsamba\\t2:4.17.12+dfsg-0+deb12u1\\nii \\tsamba-common\\t2:4.17.12+CVN.2\\n"
            "rc \\tsamba-old\\t2:4.13.13\\nii \\tsamba-libs\\t2:4.17.12+dfsg-0+deb12u1\\n'");
  host.tool("rpm", "echo rpm must not run >&2; exit 1");
  RunResult r = host.run({"samba", "-o", "s.tsv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(rows_of(host, "s.tsv"),
            "samba-version\tFAIL\t2 of 3 Samba packages are NOT the Corvane build: samba 2:4.17.12+dfsg-0+deb12u1, "
            "samba-libs 2:4.17.12+dfsg-0+deb12u1\tInstall the Corvane Samba packages from the corvane repository "
            "for all samba packages\n"
            "ctdb-rados-helper\tFAIL\tCTDB configured for Ceph RADOS locking but helper is not executable at "
            "/usr/libexec/ctdb/ctdb_mutex_ceph_rados_helper\tSet executable permission: chmod +x "
            "/usr/libexec/ctdb/ctdb_mutex_ceph_rados_helper\n");
}

TEST_F(SambaHostTest, SambaGroupOnRockyLikeHost) {
  FixtureHost host;
  host.file("/etc/os-release", kRocky);
  host.hide("/etc/ctdb/ctdb.conf");
  host.file("/etc/sysconfig/ctdb", "CTDB_RECOVERY_LOCK=\"!/usr/libexec/ctdb/ctdb_mutex_ceph_rados_helper ceph\"\n");
  host.file("/usr/libexec/ctdb/helper-real", "#!/bin/sh\n", 0755);
  host.symlink(kHelper, "helper-real");
  host.tool("rpm",
            "[ \"$1|$2|$3\" = '-qa|--qf=%{NAME}\\t%{VERSION}-%{RELEASE}\\n|samba*' ] || exit 9\n"
            "printf 'samba\\t4.18.6-101.cvn.el9\\nsamba-client-libs\\t4.18.6-101.cvn.el9\\n'");
  host.tool("dpkg-query", "echo dpkg-query must not run >&2; exit 1");
  RunResult r = host.run({"samba", "-o", "s.tsv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(rows_of(host, "s.tsv"),
            "samba-version\tPASS\tAll 2 Samba packages verified: samba 4.18.6-101.cvn.el9, samba-client-libs "
            "4.18.6-101.cvn.el9\t\n"
            "ctdb-rados-helper\tPASS\tCTDB Rados helper is present and executable: "
            "/usr/libexec/ctdb/ctdb_mutex_ceph_rados_helper\t\n");
}

const std::string kOpenPorts = "Open the missing ports via `firewall-cmd --add-port=";
const std::string kOpenPortsEnd = "/tcp --permanent && firewall-cmd --reload`";

TEST_F(SambaHostTest, FirewallPorts) {
  run_check_cases({
      {[](FixtureHost& h) {
         h.file("/etc/os-release", kRocky);
         h.tool("firewall-cmd", "[ \"$1\" = --list-ports ] || exit 9\necho '3300/tcp 6789/tcp 6800-7300/tcp'");
       },
       "firewall-ports",
       "firewall-ports\tWARN\tMissing ports: 22, 6800, 6801, 6802, 6803\t" + kOpenPorts + "22,6800,6801,6802,6803" +
           kOpenPortsEnd,
       "Rocky: firewalld ranges are not expanded"},
      {[](FixtureHost& h) {
         h.file("/etc/os-release", kDebian);
         h.env("REQUIRED_FIREWALL_PORTS", " 22 , 3300,abc,,70000");
         h.tool("ufw",
                "cat <<'EOF'\nStatus: active\n\nTo                         Action      From\n"
                "--                         ------      ----\n22/tcp                     ALLOW       Anywhere\n"
                "OpenSSH                    ALLOW       Anywhere\n3300                       ALLOW       Anywhere\n"
                "22/tcp (v6)                ALLOW       Anywhere (v6)\nEOF");
       },
       "firewall-ports", "firewall-ports\tPASS\tAll required ports are open\t", "Debian: ufw listing"},
      {[](FixtureHost& h) {
         h.file("/etc/os-release", "ID=opensuse-leap\nID_LIKE=\"suse opensuse\"\n");
         h.env("REQUIRED_FIREWALL_PORTS", "6800,22,3300");
         h.tool("iptables",
                "[ \"$1 $2\" = '-L -n' ] || exit 9\ncat <<'EOF'\nChain INPUT (policy DROP)\n"
                "target     prot opt source               destination\n"
                "ACCEPT     tcp  --  0.0.0.0/0            0.0.0.0/0            tcp dpts:6800:7300\n"
                "DROP       tcp  --  0.0.0.0/0            0.0.0.0/0            tcp dpt:3300\n"
                "REJECT     tcp  --  0.0.0.0/0            0.0.0.0/0            tcp dpt:22 reject-with icmp-port-unreachable\n"
                "EOF");
       },
       "firewall-ports",
       "firewall-ports\tWARN\tMissing ports: 6800, 22\t" + kOpenPorts + "6800,22" + kOpenPortsEnd,
       "other family: iptables"},
      {[](FixtureHost& h) {
         h.file("/etc/os-release", kDebian);
         h.env("REQUIRED_FIREWALL_PORTS", "");
       },
       "firewall-ports", "firewall-ports\tPASS\tAll required ports are open\t", "set but empty: no ports required"},
  });
}

TEST_F(SambaHostTest, SelinuxStatus) {
  const std::string unknown =
      "selinux-status\tWARN\tSELinux status could not be determined\tInstall and enable SELinux (e.g., `yum install "
      "selinux-policy-targeted && setenforce 1`).";
  run_check_cases({
      {[](FixtureHost& h) {
         h.file("/etc/os-release", kDebian);
         h.tool("getenforce", "echo Enforcing");
       },
       "selinux-status", "selinux-status\tPASS\tSELinux check not applicable on Debian-family systems\t",
       "Debian: not applicable"},
      {[](FixtureHost& h) {
         h.file("/etc/os-release", kRocky);
         h.tool("getenforce", "echo Permissive; exit 1");
       },
       "selinux-status",
       "selinux-status\tWARN\tSELinux mode is `permissive`\tSet SELinux to Enforcing mode (e.g., `setenforce 1`).",
       "permissive"},
      {[](FixtureHost& h) {
         h.file("/etc/os-release", kRocky);
         h.tool("sestatus",
                "cat <<'EOF'\nSELinux status:                 enabled\nSELinuxfs mount:                /sys/fs/selinux\n"
                "Current mode:                   enforcing\nMode from config file:          enforcing\nEOF");
       },
       "selinux-status", "selinux-status\tPASS\tSELinux mode is Enforcing\t", "no getenforce: sestatus block"},
      {[](FixtureHost& h) {
         h.file("/etc/os-release", kRocky);
         h.tool("sestatus", "echo 'SELinux status:                 disabled'");
       },
       "selinux-status", unknown, "disabled, no current-mode line"},
  });
}

}  // namespace
}  // namespace corvane::testing
