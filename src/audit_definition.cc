/*
 * Builds the three named check groups by taking checks out of a freshly made registry by id, in
 * each group's own listed order.
 */
#include "audit_definition.h"

#include <initializer_list>

#include "checks/checks.h"

namespace corvane {
namespace {

// Group order follows the id list, not registry order. An id the registry lacks adds nothing and
// is not reported.
CheckGroup make_group(std::string_view name, std::initializer_list<std::string_view> ids) {
  CheckGroup group{name, {}};
  CheckList registry = all_checks();
  for (auto id : ids)
    for (auto& c : registry)
      if (c && c->id() == id) group.checks.push_back(std::move(c));
  return group;
}

}  // namespace

// Each make_group call makes its own registry, so the groups share no check objects and callers
// may move them out.
std::vector<CheckGroup> CheckGroup::all() {
  std::vector<CheckGroup> groups;
  groups.push_back(make_group(
      "ceph", {"ceph-tuned-adm", "udev_write_cache_check", "write_cache_check", "cpu-tuning",
               "disk-io-scheduler", "swap-off", "hba-firmware", "samba-version",
               "ctdb-rados-helper"}));
  groups.push_back(make_group(
      "proxmox-ceph", {"udev_write_cache_check", "write_cache_check", "cpu-tuning",
                       "disk-io-scheduler", "swap-off", "hba-firmware", "samba-version"}));
  groups.push_back(make_group("samba", {"samba-version", "ctdb-rados-helper"}));
  return groups;
}

}  // namespace corvane
