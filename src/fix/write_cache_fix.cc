/*
 * Turns the write cache check's scan into a plan that writes "write through" to the cache_type
 * file of each SCSI disk reporting any other mode. The check's own verdict supplies the status and
 * the messages. A passing verdict, a failed scan and an empty scan each end planning early with no
 * changes. A single disk whose name could not be read refuses the whole plan.
 */
#include "fix/write_cache_fix.h"

#include "text.h"

namespace corvane {

namespace {
constexpr const char* kWriteThrough = "write through";
}  // namespace

std::string scsi_cache_type_path(const std::string& disk) { return "/sys/class/scsi_disk/" + disk + "/cache_type"; }

CheckPlan plan_write_cache(const Result<std::vector<ScsiCacheMode>, Error>& scan) {
  Verdict verdict = judge_cache_modes(scan);
  CheckPlan plan{"write_cache_check", verdict.status, {}, std::nullopt, std::nullopt};
  if (verdict.status == Status::PASS) return plan;
  if (!scan) {
    plan.refused = verdict.output;
    return plan;
  }
  if (scan->empty()) {
    plan.manual = verdict.output + ": nothing to change. " + verdict.suggestion;
    return plan;
  }
  std::vector<std::string> unnamed;
  for (const auto& [name, mode] : *scan) {
    // The comparison is exact, so a disk reporting "Write Through" is still planned a write.
    if (mode == kWriteThrough) continue;
    // A disk whose directory name could not be told has no path to write to.
    if (name == "<unknown>") {
      unnamed.push_back(mode);
      continue;
    }
    std::string path = scsi_cache_type_path(name);
    // The mode read becomes the WriteValue's previous value, which undo writes back.
    plan.changes.push_back(
        {"set the write cache mode", path, mode, kWriteThrough, WriteValue{path, kWriteThrough, mode}});
  }
  if (!unnamed.empty()) {
    // Changes already planned for named disks are dropped too, so no disk is changed while another
    // stays as it was.
    plan.changes.clear();
    plan.refused = "a SCSI disk whose name is not valid UTF-8 reports " + join(unnamed, ", ") +
                   ": its cache mode cannot be set by name";
  }
  return plan;
}

CheckPlan fix_write_cache() { return plan_write_cache(scan_cache_types()); }

}  // namespace corvane
