/*
 * Checks for the Ceph write-through udev rule. probe_udev_rule picks the first candidate path that
 * stat reports and reads that file. judge_udev_rule sorts the facts into no file, unreadable file,
 * missing line or match, and run joins the two through make_result.
 */
#include "checks/ceph_udev_write_cache.h"

#include <optional>
#include <string>

#include "text.h"

namespace corvane {

std::string_view CephUdevWriteCacheCheck::description() const {
  return "Ensures the udev rule that forces write‑through caching for SCSI disks is present.\n"
      "The rule should be located in either /etc/udev/rules.d/99-ceph-write-through.rules or "
      "/lib/udev/rules.d/99-ceph-write-through.rules and contain:\n"
      "ACTION==\"add\", SUBSYSTEM==\"scsi_disk\", ATTR{cache_type}:=\"write through\"";
}

bool contains_write_through_rule(std::string_view text) {
  for (auto line : split_lines(text)) {
    // Each line is compared whole after trimming, so indentation and a trailing CR still match,
    // but a trailing comment or different inner spacing does not.
    if (trim(line) == CEPH_WRITE_THROUGH_RULE) return true;
  }
  return false;
}

UdevRuleFacts probe_udev_rule() {
  // The first location that exists decides; a broken /etc file is not
  // rescued by a good one under /lib.
  UdevRuleFacts facts;
  for (auto candidate : UDEV_RULE_PATHS) {
    std::string path(candidate);
    // A path whose stat fails counts as absent, so the search moves on to the /lib path.
    if (platform().stat(path)) {
      facts.path = std::move(path);
      break;
    }
  }
  // The file is read only when a path was chosen; otherwise text keeps its default empty string,
  // which the judge never reaches because the missing path returns first.
  if (facts.path) facts.text = platform().read_file(*facts.path);
  return facts;
}

Verdict judge_udev_rule(const UdevRuleFacts& facts) {
  if (!facts.path) {
    return {Status::WARN, "No udev rule file found for Ceph write‑through",
            "Create /etc/udev/rules.d/99-ceph-write-through.rules (or the lib path) "
            "with the required line"};
  }
  const std::string& path = *facts.path;
  // Content that is not UTF-8 also lands here as a read failure, and the message names the path
  // but not the reason.
  if (!facts.text) {
    return {Status::FAIL, "Failed to read udev rule file: cannot read " + path,
            "Ensure the audit process runs as a user that can read /etc/udev/rules.d"};
  }
  if (!contains_write_through_rule(*facts.text)) {
    return {Status::FAIL, "Udev rule file " + path + " exists but does not contain the required line",
            "Edit the file so it contains:\n" + std::string(CEPH_WRITE_THROUGH_RULE)};
  }
  return {Status::PASS, "Udev rule found and correctly configured at " + path, ""};
}

CheckResult CephUdevWriteCacheCheck::run() const { return make_result(id(), judge_udev_rule(probe_udev_rule())); }

}  // namespace corvane
