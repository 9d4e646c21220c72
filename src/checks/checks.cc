/*
 * Builds the check registry. all_checks returns a fresh list with one heap instance of each of the
 * thirteen check classes, and available_ids returns CHECK_IDS(). checks_test compares the ids of
 * this list against CHECK_IDS() element by element, so the order of the push_back calls matters.
 */
#include "checks/checks.h"

#include "checks/ceph_tuned_adm.h"
#include "checks/ceph_udev_write_cache.h"
#include "checks/ceph_write_cache.h"
#include "checks/cpu_tuning.h"
#include "checks/ctdb_rados_helper.h"
#include "checks/disk_io_scheduler.h"
#include "checks/firewall_ports.h"
#include "checks/hba_firmware.h"
#include "checks/hugepages.h"
#include "checks/ntp_sync.h"
#include "checks/samba_version.h"
#include "checks/selinux_status.h"
#include "checks/swap_off.h"

namespace corvane {

CheckList all_checks() {
  CheckList list;
  // A new check must be pushed here at the same position its id holds in CHECK_IDS(), or the
  // registry test fails.
  list.push_back(std::make_unique<CephTunedAdmCheck>());
  list.push_back(std::make_unique<CephUdevWriteCacheCheck>());
  list.push_back(std::make_unique<CephWriteCacheCheck>());
  list.push_back(std::make_unique<CpuTuningCheck>());
  list.push_back(std::make_unique<DiskIoSchedulerCheck>());
  list.push_back(std::make_unique<SwapOffCheck>());
  list.push_back(std::make_unique<NtpSyncCheck>());
  list.push_back(std::make_unique<SelinuxStatusCheck>());
  list.push_back(std::make_unique<FirewallPortsCheck>());
  list.push_back(std::make_unique<HugepagesCheck>());
  list.push_back(std::make_unique<HbaFirmwareCheck>());
  list.push_back(std::make_unique<SambaVersionCheck>());
  list.push_back(std::make_unique<CtdbRadosHelperCheck>());
  return list;
}

std::vector<std::string> available_ids() { return CHECK_IDS(); }

}  // namespace corvane
