// Whole-binary group audits on fixture hosts with SCSI disks, block devices,
// a udev rule and storcli controllers.

#include <dirent.h>
#include <sys/stat.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "fixture_host.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;

// Every test here first checks FixtureHost::supported() and is reported as skipped, not failed,
// when it is false.
class StorageHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FixtureHost::supported()) GTEST_SKIP() << "fixture hosts need root and unshare";
  }
};

// The udev check must find this exact line. The node's rule file still passes with two leading
// spaces, a comment line above it and a CR LF ending, while a line with only the ACTION and
// SUBSYSTEM parts fails.
constexpr const char* kRule = R"(ACTION=="add", SUBSYSTEM=="scsi_disk", ATTR{cache_type}:="write through")";

// Builds a shell script that answers "show" with a JSON controller count and "/cN" with controller
// N's firmware taken from firmware[N]. The count and the list are independent: storcli_script(0,
// {}) reports zero controllers and has no "/c" branches. The quoted 'JSON' heredoc delimiter keeps
// the shell from expanding anything in the bodies.
std::string storcli_script(int controllers, const std::vector<std::string>& firmware) {
  std::string script =
      "#!/bin/sh\nPATH=/usr/bin:/bin\n"
      "case \"$1\" in\n"
      "show) cat <<'JSON'\n"
      "{\n\"Controllers\":[\n{\n\"Command Status\" : {\n\"CLI Version\" : \"007.2707.0000.0000 Dec 18, 2023\",\n"
      "\"Operating system\" : \"Linux 6.1.0-18-amd64\",\n\"Status Code\" : 0,\n\"Status\" : \"Success\",\n"
      "\"Description\" : \"None\"\n},\n\"Response Data\" : {\n\"Number of Controllers\" : " +
      std::to_string(controllers) +
      ",\n\"Host Name\" : \"stor1\",\n\"Operating System \" : \"Linux 6.1.0-18-amd64\"\n}\n}\n]\n}\nJSON\n;;\n";
  for (std::size_t i = 0; i < firmware.size(); ++i) {
    script += "/c" + std::to_string(i) +
              ") cat <<'JSON'\n"
              "{\n\"Controllers\":[\n{\n\"Command Status\" : {\n\"Controller\" : " +
              std::to_string(i) +
              ",\n\"Status\" : \"Success\",\n\"Description\" : \"None\"\n},\n\"Response Data\" : {\n"
              "\"Basics\" : {\n\"Controller\" : " +
              std::to_string(i) +
              ",\n\"Model\" : \"HBA 9500-8i Tri-Mode\",\n\"Serial Number\" : \"SP12345678\"\n},\n"
              "\"Version\" : {\n\"Firmware Package Build\" : \"24.00.00.00\",\n\"Firmware Version\" : \"" +
              firmware[i] + "\",\n\"Bios Version\" : \"09.47.00.00_07.26.00.00\"\n}\n}\n}\n]\n}\nJSON\n;;\n";
  }
  // The catch-all goes last because case takes the first pattern that matches. Any query the test
  // did not plan for writes to stderr and exits 3.
  script += "*) echo \"unexpected $*\" >&2; exit 3;;\nesac\n";
  return script;
}

// Entry names of a fixture directory in the order the file system lists them,
// which is the order the audit walks /sys/block in.
std::vector<std::string> listing_order(const std::string& dir) {
  // No sort here, unlike dir_entries: the expected scheduler text has to follow the raw readdir
  // order. A directory that cannot be opened gives an empty list.
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  return names;
}

// A Debian storage node: two SCSI disks (one write back), a rotating sda, an
// SSD sdb on the wrong scheduler, an nvme0n1, the udev rule under /lib only,
// two controllers one of which runs old firmware, one Corvane Samba package.
void storage_node(FixtureHost& host) {
  host.file("/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n");
  // With the /etc rule hidden, the udev check falls through to the /lib copy, and the expected
  // report names that path.
  host.hide("/etc/udev/rules.d/99-ceph-write-through.rules");
  // With both of these paths hidden, the ctdb-rados-helper row expected below is the "not
  // configured" skip.
  host.hide("/etc/ctdb/ctdb.conf");
  host.hide("/etc/sysconfig/ctdb");
  // The two-space indent, the comment line and the CR LF ending are there to show that the check
  // tolerates them and still passes.
  host.file("/lib/udev/rules.d/99-ceph-write-through.rules",
            std::string("# Ceph: no volatile write cache\n  ") + kRule + "\r\n");
  // 0:0:0:0 is the one device the write-cache FAIL lists. 1:0:0:0, on write through, is left out.
  host.file("/sys/class/scsi_disk/0:0:0:0/cache_type", "write back\n");
  host.file("/sys/class/scsi_disk/1:0:0:0/cache_type", "write through\n");
  // A value of 0 here gives the "supported & active" CPU row.
  host.file("/sys/devices/system/cpu/intel_pstate/no_turbo", "0\n");
  // sda is rotating (1), so mq-deadline is expected and is what it has.
  host.file("/sys/block/sda/queue/rotational", "1\n");
  host.file("/sys/block/sda/queue/scheduler", "[mq-deadline] kyber bfq none\n");
  // sdb is non-rotating (0), so kyber is expected but it runs mq-deadline. That mismatch makes the
  // scheduler row WARN.
  host.file("/sys/block/sdb/queue/rotational", "0\n");
  host.file("/sys/block/sdb/queue/scheduler", "[mq-deadline] kyber none\n");
  // nvme0n1 has no rotational file and is expected to use none.
  host.file("/sys/block/nvme0n1/queue/scheduler", "[none] mq-deadline kyber\n");
  // loop0 has a scheduler file but adds nothing to the expected text. The "only loop devices" case
  // shows loop devices are skipped.
  host.file("/sys/block/loop0/queue/scheduler", "[none]\n");
  // A header-only /proc/swaps and an fstab with no swap line give the fully-disabled swap PASS.
  host.file("/proc/swaps", "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n");
  host.file("/etc/fstab", "UUID=8f3c-11 / ext4 errors=remount-ro 0 1\n");
  host.file("/opt/corvane/tools/storcli64", storcli_script(2, {"16.00.01.00", "15.00.00.00"}), 0755);
  host.tool("swapon", "exit 0");
  // The script prints two rows, and only the one in state "ii" is counted, so the report says "All
  // 1".
  host.tool("dpkg-query", "printf 'ii \\tsamba\\t2:4.17.12+dfsg-0+cvn1\\nrc \\tsamba-old\\t2:4.13\\n'");
}

// Builds the scheduler message in the order the fixture's /sys/block lists its entries, since that
// order is not fixed. If readdir gives nvme0n1, sdb, sda, the text starts "nvme0n1 uses none
// (expected none); sdb uses …". Names without a line here, such as loop0, are skipped.
std::string scheduler_output(FixtureHost& host) {
  std::vector<std::string> lines;
  for (const auto& name : listing_order(host.tree_path("/sys/block"))) {
    if (name == "sda") lines.push_back("sda uses mq-deadline (expected mq-deadline)");
    if (name == "sdb") lines.push_back("sdb uses mq-deadline (expected kyber)");
    if (name == "nvme0n1") lines.push_back("nvme0n1 uses none (expected none)");
  }
  std::string out;
  // "; " goes only between items, so a single device gives no separator.
  for (const auto& l : lines) out += (out.empty() ? "" : "; ") + l;
  return out;
}

// Runs the group named "ceph" with TSV output to a work file and expects all nine rows, in order,
// after the header.
TEST_F(StorageHostTest, CephGroupReportWhole) {
  FixtureHost host;
  storage_node(host);
  RunResult r = host.run({"ceph", "-o", "ceph.tsv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string report = host.read_work_file("ceph.tsv");
  // Drops the header row. If the report had no line feed, find would return npos, npos + 1 would
  // wrap to 0, and the whole text would be compared.
  std::string rows = report.substr(report.find('\n') + 1);
  EXPECT_EQ(rows,
            "ceph-tuned-adm\tPASS\ttuned-adm is not applicable on Debian-family systems\t\n"
            "udev_write_cache_check\tPASS\tUdev rule found and correctly configured at "
            "/lib/udev/rules.d/99-ceph-write-through.rules\t\n"
            "write_cache_check\tFAIL\tFound 1 device(s) not using write\u2011through:\n0:0:0:0 \u2192 write back\t"
            "Change the cache policy to write\u2011through for the listed devices\n"
            "cpu-tuning\tPASS\tCPU boost state: supported & active\t\n"
            "disk-io-scheduler\tWARN\t" +
                scheduler_output(host) +
                "\t\n"
                "swap-off\tPASS\tSwap is completely disabled (no active swap devices and no swap entry in /etc/fstab)\t\n"
                "hba-firmware\tFAIL\tController /c0 firmware: 16.00.01.00; Controller /c1 firmware: 15.00.00.00\t"
                "Upgrade HBA firmware on controller(s) /c1 to >= 16.00.01 (IT-mode HBAs often require querying /cX "
                "show; storcli2 may not enumerate them).\n"
                "samba-version\tPASS\tAll 1 Samba packages verified: samba 2:4.17.12+dfsg-0+cvn1\t\n"
                "ctdb-rados-helper\tPASS\tCTDB not configured \u2014 skipping\t\n");
  // The console form pads the check name and status into columns and puts the suggestion on its
  // own "↳" line after the multi-line output.
  EXPECT_THAT(r.out, HasSubstr("write_cache_check    FAIL   Found 1 device(s) not using write\u2011through:\n"
                               "0:0:0:0 \u2192 write back\n"
                               "      \u21b3 Suggestion: Change the cache policy to write\u2011through for the listed devices\n"));
  // 6 PASS + 2 FAIL + 1 WARN match the nine rows above. A FAIL still leaves the exit status at 0.
  EXPECT_THAT(r.out, HasSubstr("Total checks run : 9\nPASS             : 6\nFAIL             : 2\nWARN             : 1\n"));
}

// The same node run as the "proxmox-ceph" group has seven results and no ceph-tuned-adm or
// ctdb-rados-helper rows. stdout must be exactly the pretty-printed JSON document.
TEST_F(StorageHostTest, ProxmoxGroupJsonDocumentWhole) {
  FixtureHost host;
  storage_node(host);
  RunResult r = host.run({"proxmox-ceph", "-f", "json", "-o", "pve.tsv"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Timestamps and the host name vary per run; everything else is fixed.
  std::string normalised = std::regex_replace(
      r.out, std::regex(R"("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{3}|\.[0-9]{6}|\.[0-9]{9})?Z")"),
      "\"T\"");
  // This has to run after the timestamp replacement. Each per-result host name becomes "H", so the
  // expected text can be built without knowing the host.
  normalised = std::regex_replace(normalised, std::regex(R"("origin_host": "[^"]*")"), "\"origin_host\": \"H\"");
  // Builds one result object at six-space indent. last drops the trailing comma from the final
  // element. Text in output is pasted in raw, so the write-cache newline is written as the JSON
  // escape "\\n", while the non-ASCII characters stay literal.
  auto result = [](const std::string& id, const std::string& status, const std::string& output,
                   const std::string& suggestion, bool last) {
    return "    {\n      \"check_id\": \"" + id + "\",\n      \"status\": \"" + status + "\",\n      \"output\": \"" +
           output + "\",\n      \"suggestion\": \"" + suggestion +
           "\",\n      \"timestamp\": \"T\",\n      \"origin_host\": \"H\"\n    }" + (last ? "\n" : ",\n");
  };
  std::string expected =
      "{\n  \"timestamp\": \"T\",\n  \"results\": [\n" +
      result("udev_write_cache_check", "PASS",
             "Udev rule found and correctly configured at /lib/udev/rules.d/99-ceph-write-through.rules", "", false) +
      result("write_cache_check", "FAIL", "Found 1 device(s) not using write\u2011through:\\n0:0:0:0 \u2192 write back",
             "Change the cache policy to write\u2011through for the listed devices", false) +
      result("cpu-tuning", "PASS", "CPU boost state: supported & active", "", false) +
      result("disk-io-scheduler", "WARN", scheduler_output(host), "", false) +
      result("swap-off", "PASS",
             "Swap is completely disabled (no active swap devices and no swap entry in /etc/fstab)", "", false) +
      result("hba-firmware", "FAIL", "Controller /c0 firmware: 16.00.01.00; Controller /c1 firmware: 15.00.00.00",
             "Upgrade HBA firmware on controller(s) /c1 to >= 16.00.01 (IT-mode HBAs often require querying /cX "
             "show; storcli2 may not enumerate them).",
             false) +
      result("samba-version", "PASS", "All 1 Samba packages verified: samba 2:4.17.12+dfsg-0+cvn1", "", true) +
      "  ]\n}\n";
  // A byte-for-byte comparison, so key order, indentation and the final line feed on stdout all
  // count.
  EXPECT_EQ(normalised, expected);
  std::string file = host.read_work_file("pve.tsv");
  // stdout ends "}\n", but the stored file must end at the closing brace.
  EXPECT_EQ(file.back(), '}') << "the stored document has no final line feed";
  // The object follows a line feed inside the stored file, so something precedes it on earlier
  // lines.
  EXPECT_THAT(file, HasSubstr("\n{\n  \"timestamp\": "));
}

// Table-driven cases. Each starts from an empty FixtureHost rather than storage_node, runs a
// single --check, and compares the one row after the header.
TEST_F(StorageHostTest, UnreadableInputs) {
  // setup fills the host; as_nobody picks run_as_nobody; check is the --check argument; row is the
  // expected TSV row; what labels failures.
  struct Case {
    std::function<void(FixtureHost&)> setup;
    bool as_nobody;
    std::string check;
    std::string row;
    const char* what;
  };
  std::vector<Case> cases = {
      {[](FixtureHost& h) {
         h.file("/sys/class/scsi_disk/0:0:0:0/cache_type", "write through\n");
         // A directory where cache_type should be must turn the whole check into the sysfs read
         // error, even though 0:0:0:0 is readable and correct.
         h.dir("/sys/class/scsi_disk/1:0:0:0/cache_type");
       },
       false, "write_cache_check",
       "write_cache_check\tFAIL\tError while scanning sysfs: cannot read /sys/class/scsi_disk/1:0:0:0/cache_type\t"
       "Make sure the process runs as root and /sys is accessible\n",
       "a directory where cache_type should be"},
      {[](FixtureHost& h) { h.file("/sys/class/scsi_disk/0:0:0:0/cache_type", "write \xff through\n"); }, false,
       "write_cache_check",
       "write_cache_check\tFAIL\tError while scanning sysfs: cannot read /sys/class/scsi_disk/0:0:0:0/cache_type\t"
       "Make sure the process runs as root and /sys is accessible\n",
       "cache_type not UTF-8"},
      {[](FixtureHost& h) {
         // 1:0:0:0 says write back, but at mode 0700 the unprivileged user cannot search its
         // directory. The expected row is the read error, not a list of write-back devices.
         h.file("/sys/class/scsi_disk/0:0:0:0/cache_type", "write through\n");
         h.file("/sys/class/scsi_disk/1:0:0:0/cache_type", "write back\n");
         ::chmod(h.tree_path("/sys/class/scsi_disk/1:0:0:0").c_str(), 0700);
       },
       true, "write_cache_check",
       "write_cache_check\tFAIL\tError while scanning sysfs: cannot read /sys/class/scsi_disk/1:0:0:0/cache_type\t"
       "Make sure the process runs as root and /sys is accessible\n",
       "a disk directory the audit user cannot search"},
      {[](FixtureHost& h) {
         h.file("/sys/class/scsi_disk/0:0:0:0/cache_type", "write through\n");
         // A FIFO must be reported as unreadable. The run still has to finish with status 0.
         h.fifo("/sys/class/scsi_disk/1:0:0:0/cache_type");
       },
       false, "write_cache_check",
       "write_cache_check\tFAIL\tError while scanning sysfs: cannot read /sys/class/scsi_disk/1:0:0:0/cache_type\t"
       "Make sure the process runs as root and /sys is accessible\n",
       "a FIFO where cache_type should be"},
      {[](FixtureHost& h) {
         h.file("/sys/block/sda/queue/rotational", "1\n");
         // An unreadable scheduler does not fail the check: it shows as "cannot-read" inside the
         // usual WARN message.
         h.fifo("/sys/block/sda/queue/scheduler");
       },
       false, "disk-io-scheduler", "disk-io-scheduler\tWARN\tsda uses cannot-read (expected mq-deadline)\t\n",
       "a FIFO where the scheduler should be"},
      {[](FixtureHost& h) {
         // With os-release a FIFO, the row is the missing-binary WARN, not the not-applicable PASS
         // the Debian node gets.
         h.fifo("/etc/os-release");
         h.file("/etc/udev/rules.d/99-ceph-write-through.rules", std::string(kRule) + "\n");
       },
       false, "ceph-tuned-adm",
       "ceph-tuned-adm\tWARN\ttuned\u2011adm binary not found\tInstall the `tuned` package (e.g., `yum install "
       "tuned` or `apt-get install tuned`).\n",
       "a FIFO at /etc/os-release counts as an unknown distribution"},
      {[](FixtureHost& h) {
         // A rule file that exists but cannot be read is a FAIL with a read error, not the WARN
         // for a missing rule.
         h.fifo("/etc/udev/rules.d/99-ceph-write-through.rules");
       },
       false, "udev_write_cache_check",
       "udev_write_cache_check\tFAIL\tFailed to read udev rule file: cannot read "
       "/etc/udev/rules.d/99-ceph-write-through.rules\tEnsure the audit process runs as a user that can read "
       "/etc/udev/rules.d\n",
       "a FIFO as the rule file"},
      {[](FixtureHost& h) { h.file("/sys/class/scsi_disk/.keep", ""); }, false, "write_cache_check",
       "write_cache_check\tWARN\tNo /sys/class/scsi_disk/*/cache_type files found\tRun the check on a host that "
       "actually has SCSI disks\n",
       "no SCSI disks"},
      {[](FixtureHost& h) {
         // The /etc copy is owner-only (0600), so run_as_nobody cannot read it. The check reports
         // FAIL and does not fall back to the readable /lib copy.
         h.file("/etc/udev/rules.d/99-ceph-write-through.rules", std::string(kRule) + "\n", 0600);
         h.file("/lib/udev/rules.d/99-ceph-write-through.rules", std::string(kRule) + "\n");
       },
       true, "udev_write_cache_check",
       "udev_write_cache_check\tFAIL\tFailed to read udev rule file: cannot read "
       "/etc/udev/rules.d/99-ceph-write-through.rules\tEnsure the audit process runs as a user that can read "
       "/etc/udev/rules.d\n",
       "the /etc rule unreadable for the audit user hides a good /lib rule"},
      {[](FixtureHost& h) {
         // A file that holds only part of the rule, with a double space, counts as present but
         // wrong. The expected suggestion quotes kRule in full.
         h.file("/etc/udev/rules.d/99-ceph-write-through.rules", "ACTION==\"add\",  SUBSYSTEM==\"scsi_disk\"\n");
       },
       false, "udev_write_cache_check",
       "udev_write_cache_check\tFAIL\tUdev rule file /etc/udev/rules.d/99-ceph-write-through.rules exists but does "
       "not contain the required line\tEdit the file so it contains:\n" +
           std::string(kRule) + "\n",
       "rule file without the line"},
      {[](FixtureHost& h) {
         // With both locations hidden, the result is WARN rather than FAIL.
         h.hide("/etc/udev/rules.d/99-ceph-write-through.rules");
         h.hide("/lib/udev/rules.d/99-ceph-write-through.rules");
       },
       false, "udev_write_cache_check",
       "udev_write_cache_check\tWARN\tNo udev rule file found for Ceph write\u2011through\tCreate "
       "/etc/udev/rules.d/99-ceph-write-through.rules (or the lib path) with the required line\n",
       "no rule file"},
      {[](FixtureHost& h) {
         // When rotational cannot be read as a file, the expected scheduler becomes "unknown", but
         // the device is still reported.
         h.file("/sys/block/sda/queue/scheduler", "[mq-deadline] none\n");
         h.dir("/sys/block/sda/queue/rotational");
       },
       false, "disk-io-scheduler", "disk-io-scheduler\tWARN\tsda uses mq-deadline (expected unknown)\t\n",
       "rotational is a directory"},
      {[](FixtureHost& h) { h.file("/sys/block/loop0/queue/scheduler", "[none]\n"); }, false, "disk-io-scheduler",
       "disk-io-scheduler\tWARN\tno matching block devices found\t\n", "only loop devices"},
      {[](FixtureHost& h) { h.file("/opt/corvane/tools/storcli64", storcli_script(1, {"16.00.01.00"}), 0644); },
       false, "hba-firmware",
       "hba-firmware\tWARN\tFailed to query HBA firmware: Permission denied (os error 13)\tEnsure corvane-tools is "
       "installed and storcli binaries exist in /opt/corvane/tools. Note: storcli2 may show 0 controllers for "
       "IT-mode HBAs; storcli64 or sas4flash may be required.\n",
       "storcli64 without its execute bit"},
      {[](FixtureHost& h) {
         // storcli2 exits 5 with a message on stderr, and storcli64 reports zero controllers. The
         // expected text mentions only storcli64's result.
         h.file("/opt/corvane/tools/storcli2", "#!/bin/sh\necho 'controller busy' >&2\nexit 5\n", 0755);
         h.file("/opt/corvane/tools/storcli64", storcli_script(0, {}), 0755);
       },
       false, "hba-firmware",
       "hba-firmware\tWARN\tFailed to query HBA firmware: storcli64, detected 0 controllers (common for IT HBAs)\t"
       "Ensure corvane-tools is installed and storcli binaries exist in /opt/corvane/tools. Note: storcli2 may show "
       "0 controllers for IT-mode HBAs; storcli64 or sas4flash may be required.\n",
       "storcli2 fails, storcli64 sees no controller"},
      {[](FixtureHost& h) { h.file("/opt/corvane/tools/storcli2", "#!/bin/sh\nkill -9 $$\n", 0755); }, false,
       "hba-firmware",
       "hba-firmware\tWARN\tFailed to query HBA firmware: storcli returned non-zero exit code None: \tEnsure "
       "corvane-tools is installed and storcli binaries exist in /opt/corvane/tools. Note: storcli2 may show 0 "
       "controllers for IT-mode HBAs; storcli64 or sas4flash may be required.\n",
       "storcli2 killed by a signal"},
  };
  // Each case gets a fresh FixtureHost, and SCOPED_TRACE tags any failure with the case's what
  // text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixtureHost host;
    c.setup(host);
    RunResult r = c.as_nobody ? host.run_as_nobody({"--check", c.check, "-o", "r.tsv"})
                              : host.run({"--check", c.check, "-o", "r.tsv"});
    // Every case expects exit status 0, so a FAIL or WARN row does not change the status.
    ASSERT_EQ(r.status, 0) << r.err;
    std::string report = host.read_work_file("r.tsv");
    EXPECT_EQ(report.substr(report.find('\n') + 1), c.row);
  }
}

}  // namespace
}  // namespace corvane::testing
