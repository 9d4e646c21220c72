/*
 * Lists the cache_type file of each SCSI disk under sysfs. It pairs each disk's directory name
 * with the trimmed file text, then judges the whole set. A scan error gives FAIL, no files gives
 * WARN, and any mode other than exactly "write through" gives FAIL with one line per offender;
 * otherwise the result is PASS. run chains the scan, the judgement and make_result, and the scan
 * reads only through platform().
 */
#include "checks/ceph_write_cache.h"

#include "text.h"

namespace corvane {

std::string_view CephWriteCacheCheck::description() const {
  return "Objective:\n"
      "\n"
      "    For our Ceph cluster solutions, we have seen a substantial increase in performance on HDDs "
      "when disabling the write cache.\n"
      "    Ceph uses fsync calls, which means the system will force the system to immediately write "
      "the data from the buffer cache to the disk to ensure the data is consistent on system crashes "
      "or power losses. HDDs do not have enough power stored on their capacitors to ensure all data "
      "is flushed from the write cache if there is sudden power loss.\n"
      "\n"
      "Prerequisites:\n"
      "\n"
      "    Ceph cluster storage node access.\n"
      "\n";
}

// Takes the last component before the final slash. For example,
// "/sys/class/scsi_disk/0:0:0:0/cache_type" gives "0:0:0:0", while "/cache_type" leaves an empty
// parent and so gives "<unknown>".
std::string scsi_device_name(std::string_view cache_type_path) {
  auto slash = cache_type_path.rfind('/');
  if (slash == std::string_view::npos) return "<unknown>";
  std::string_view parent = cache_type_path.substr(0, slash);
  auto start = parent.rfind('/');
  // With no slash in the parent, the whole parent is the name, so "a/cache_type" gives "a".
  std::string_view name = start == std::string_view::npos ? parent : parent.substr(start + 1);
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "<unknown>";
  return std::string(name);
}

Result<std::vector<ScsiCacheMode>, Error> scan_cache_types() {
  auto paths = glob_paths("/sys/class/scsi_disk/*/cache_type");
  // A failed glob reports a fixed message with no path, unlike a failed file read.
  if (!paths) return Error{"failed to read a glob entry"};
  std::vector<ScsiCacheMode> devices;
  for (const auto& path : *paths) {
    auto text = platform().read_file(path);
    // The OS reason is deliberately dropped: the path is what the operator needs.
    if (!text) return Error{"cannot read " + path};
    // Trimming drops the kernel's trailing line feed, so "write through\n" is stored as "write
    // through". Whitespace-only text becomes an empty mode.
    devices.emplace_back(scsi_device_name(path), std::string(trim(*text)));
  }
  return devices;
}

Verdict judge_cache_modes(const Result<std::vector<ScsiCacheMode>, Error>& scan) {
  if (!scan) {
    return {Status::FAIL, "Error while scanning sysfs: " + scan.error().message,
            "Make sure the process runs as root and /sys is accessible"};
  }
  // An empty scan warns rather than passes, since no disk was judged at all.
  if (scan->empty()) {
    return {Status::WARN, "No /sys/class/scsi_disk/*/cache_type files found",
            "Run the check on a host that actually has SCSI disks"};
  }
  std::vector<std::string> offenders;
  for (const auto& [name, mode] : *scan) {
    // The comparison is exact and case-sensitive, so "Write Through" and "write through, no read
    // (daft)" are both offenders.
    if (mode != "write through") offenders.push_back(name + " \u2192 " + mode);
  }
  if (!offenders.empty()) {
    // With two offenders the output reads "Found 2 device(s) …" and is followed by one "name →
    // mode" line per offender, in scan order.
    return {Status::FAIL,
            "Found " + std::to_string(offenders.size()) + " device(s) not using write\u2011through:\n" +
                join(offenders, "\n"),
            "Change the cache policy to write\u2011through for the listed devices"};
  }
  return {Status::PASS, "All devices report write\u2011through", ""};
}

CheckResult CephWriteCacheCheck::run() const {
  return make_result(id(), judge_cache_modes(scan_cache_types()));
}

}  // namespace corvane
