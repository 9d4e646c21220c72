#pragma once
// The ids of the audit's checks in registry order: what the audit's registry
// and the fleet report both know, without the checks themselves.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// The thirteen check ids in registry order.
inline constexpr std::array<std::string_view, 13> kCheckIds = {
    "ceph-tuned-adm", "udev_write_cache_check", "write_cache_check", "cpu-tuning",   "disk-io-scheduler",
    "swap-off",       "ntp-sync",               "selinux-status",    "firewall-ports", "hugepages",
    "hba-firmware",   "samba-version",          "ctdb-rados-helper",
};

/// The check ids in registry order, as strings.
const std::vector<std::string>& CHECK_IDS();

/// True for one of the audit's own check ids.
bool is_check_id(std::string_view id);

}  // namespace corvane
