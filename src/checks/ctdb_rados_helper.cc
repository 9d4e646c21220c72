#include "checks/ctdb_rados_helper.h"

#include <fmt/format.h>

#include <optional>
#include <string>

namespace corvane {

bool mentions_rados_helper(std::string_view config_text) {
  return config_text.find("ctdb_mutex_ceph_rados_helper") != std::string_view::npos;
}

bool has_execute_bit(mode_t mode) { return (mode & 0111) != 0; }

std::string_view CtdbRadosHelperCheck::description() const {
  return "Verifies the CTDB Ceph RADOS mutex helper is present and executable when configured";
}

namespace {

// The first configuration file that reads as UTF-8 text; later files are not
// consulted even when only they would name the helper.
std::optional<std::string> first_readable_config() {
  for (auto path : CTDB_CONFIG_PATHS) {
    auto text = platform().read_file(std::string(path));
    if (text) return std::move(text.value());
  }
  return std::nullopt;
}

}  // namespace

CtdbHelperFacts probe_ctdb_helper() {
  CtdbHelperFacts facts;
  facts.config = first_readable_config();
  if (!facts.config || !mentions_rados_helper(*facts.config)) return facts;
  const std::string helper(CTDB_RADOS_HELPER_PATH);
  facts.helper_present = platform().stat(helper).ok();
  // Read again for the permission test: the file may have gone or become
  // inaccessible since the presence test, and that is reported on its own.
  if (facts.helper_present) facts.helper_meta = platform().stat(helper);
  return facts;
}

Verdict judge_ctdb_helper(const CtdbHelperFacts& facts) {
  if (!facts.config) return {Status::PASS, "CTDB not configured \u2014 skipping", ""};
  if (!mentions_rados_helper(*facts.config))
    return {Status::PASS, "CTDB not configured for Ceph RADOS locking \u2014 skipping", ""};
  const std::string helper(CTDB_RADOS_HELPER_PATH);
  if (!facts.helper_present || !facts.helper_meta)
    return {Status::FAIL, fmt::format("CTDB configured for Ceph RADOS locking but helper not found at {}", helper),
            "Install the ctdb package that provides ctdb_mutex_ceph_rados_helper"};
  const auto& meta = *facts.helper_meta;
  if (!meta)
    return {Status::FAIL,
            fmt::format("CTDB configured for Ceph RADOS locking but cannot read metadata for {}: {}", helper,
                        meta.error().message()),
            "Check file permissions and ownership"};
  if (!has_execute_bit(meta->mode))
    return {Status::FAIL,
            fmt::format("CTDB configured for Ceph RADOS locking but helper is not executable at {}", helper),
            fmt::format("Set executable permission: chmod +x {}", helper)};
  return {Status::PASS, fmt::format("CTDB Rados helper is present and executable: {}", helper), ""};
}

CheckResult CtdbRadosHelperCheck::run() const { return make_result(id(), judge_ctdb_helper(probe_ctdb_helper())); }

}  // namespace corvane
