/*
 * Plans the "ctdb-rados-helper" fix from two looks at the helper: the check's facts and a fresh
 * lstat. A helper that is missing or was never probed is left to the operator. A failed metadata
 * read in either look, a symbolic link, a non-regular file, a file not owned by uid 0, or a
 * set-user-ID or set-group-ID file is refused. Otherwise one SetMode adds execute bits and keeps
 * the old permission bits for undo.
 */
#include "fix/ctdb_helper_fix.h"

#include <fmt/format.h>

#include "platform.h"

namespace corvane {

mode_t with_execute_bits(mode_t mode) {
  // Masking with 07777 drops the file-type bits and keeps the set-ID and sticky bits, so 0100644
  // gives 0755.
  mode_t bits = mode & 07777;
  bits |= 0100;
  // Each class gets execute only where it can already read: 0640 gives 0750, 0604 gives 0705, and
  // 0600 gives 0700.
  if (bits & 040) bits |= 010;
  if (bits & 04) bits |= 01;
  return bits;
}

CheckPlan plan_ctdb_helper(const CtdbHelperFacts& facts, const std::optional<Result<FileMeta, IoError>>& helper) {
  Verdict verdict = judge_ctdb_helper(facts);
  CheckPlan plan{"ctdb-rados-helper", verdict.status, {}, std::nullopt, std::nullopt};
  if (verdict.status == Status::PASS) return plan;
  const std::string path(CTDB_RADOS_HELPER_PATH);
  // No helper, or no metadata from the check, is the operator's: installing packages is never
  // planned.
  if (!facts.helper_present || !facts.helper_meta) {
    plan.manual = verdict.suggestion + " (packages are never installed by the fix)";
    return plan;
  }
  // Refused with the check's output when the check's own metadata read failed, or when no lstat
  // was made.
  if (!*facts.helper_meta || !helper) {
    plan.refused = verdict.output;
    return plan;
  }
  if (!*helper) {
    plan.refused = fmt::format("cannot read the metadata of {}: {}", path, helper->error().message());
    return plan;
  }
  const FileMeta& meta = helper->value();
  // lstat does not follow links, so a link the check followed is caught here and its target is
  // never changed.
  if (meta.is_symlink()) {
    plan.refused = path + " is a symbolic link: its target is left alone";
    return plan;
  }
  if (!meta.is_regular()) {
    plan.refused = path + " is not a regular file";
    return plan;
  }
  if (meta.uid != 0) {
    plan.refused = fmt::format("{} is owned by uid {}, not root", path, meta.uid);
    return plan;
  }
  // Execute bits on a set-user-ID or set-group-ID file would make it run
  // with another's rights: that is for the operator to decide.
  if (meta.mode & 06000) {
    plan.refused = fmt::format("{} has the set-user-ID or set-group-ID bit (mode {:04o})", path, meta.mode & 07777);
    return plan;
  }
  mode_t previous = meta.mode & 07777;
  mode_t mode = with_execute_bits(meta.mode);
  // The plan then has no changes while its status still carries the check's earlier verdict.
  if (mode == previous) return plan;  // made executable since the check looked
  plan.changes.push_back({"make the helper executable", path, fmt::format("{:04o}", previous),
                          fmt::format("{:04o}", mode), SetMode{path, mode, previous}});
  return plan;
}

CheckPlan fix_ctdb_helper() {
  CtdbHelperFacts facts = probe_ctdb_helper();
  std::optional<Result<FileMeta, IoError>> helper;
  // lstat runs only when the check saw the helper; otherwise helper stays empty and planning hands
  // the case to the operator.
  if (facts.helper_present) helper = platform().lstat(std::string(CTDB_RADOS_HELPER_PATH));
  return plan_ctdb_helper(facts, helper);
}

}  // namespace corvane
