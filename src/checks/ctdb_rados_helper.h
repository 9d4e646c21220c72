#pragma once
// When CTDB locks through Ceph RADOS, its mutex helper must be installed at its fixed path, executable.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "check_base.h"
#include "platform.h"
#include "result.h"

namespace corvane {

/// CTDB configuration files, in the order they are tried.
inline constexpr std::string_view CTDB_CONFIG_PATHS[] = {"/etc/ctdb/ctdb.conf", "/etc/sysconfig/ctdb"};

/// The helper path checked, whatever the configuration names.
inline constexpr std::string_view CTDB_RADOS_HELPER_PATH =
    "/usr/libexec/ctdb/ctdb_mutex_ceph_rados_helper";

/// True when the configuration text mentions the helper anywhere (case-sensitive, comments too).
bool mentions_rados_helper(std::string_view config_text);

/// True when any of the owner, group or other execute bits is set.
bool has_execute_bit(mode_t mode);

/// What the probe found; later facts are gathered only when the earlier ones ask for them.
struct CtdbHelperFacts {
  std::optional<std::string> config;  ///< the first configuration file that reads as text
  bool helper_present = false;        ///< the helper's metadata read (when RADOS locking is configured)
  /// The helper's metadata read again for the permission test (when present).
  std::optional<Result<FileMeta, IoError>> helper_meta;
};

/// Gathers the facts: configuration, then the helper's presence and mode.
CtdbHelperFacts probe_ctdb_helper();

/// Decides the outcome from the facts.
Verdict judge_ctdb_helper(const CtdbHelperFacts& facts);

/// Check "ctdb-rados-helper".
class CtdbRadosHelperCheck : public CheckBase {
 public:
  std::string_view id() const override { return "ctdb-rados-helper"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
