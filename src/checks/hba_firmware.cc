#include "checks/hba_firmware.h"

#include "checks/placeholder.h"

namespace corvane {

std::string_view HbaFirmwareCheck::description() const {
  return "Ensures HBA firmware is at least 16.00.01 (handles storcli2 vs storcli64 and IT-mode HBAs)";
}

// Placeholder until the real check lands.
CheckResult HbaFirmwareCheck::run() const { return placeholder_result(id()); }

}  // namespace corvane
