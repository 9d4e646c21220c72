#pragma once
// Every HBA controller's firmware, as the storcli tools report it, must reach the minimum version.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "check_base.h"
#include "result.h"

namespace corvane {

/// The only directory the storcli tools are looked for in.
inline constexpr std::string_view HBA_TOOLS_DIR = "/opt/corvane/tools";

/// Lowest acceptable HBA firmware, parsed like any reported version.
inline constexpr std::string_view MIN_HBA_FIRMWARE = "16.00.01";

/// Deepest array/object nesting accepted in storcli output; storcli itself
/// nests a handful of levels, anything far deeper is treated as garbage.
inline constexpr std::size_t STORCLI_MAX_JSON_DEPTH = 128;

/// Which storcli tool a candidate is.
enum class StorcliFlavor { Storcli2, Storcli64 };

/// "storcli2" or "storcli64".
std::string_view flavor_name(StorcliFlavor flavor);

/// (major, minor, patch), compared lexicographically.
using Semver3 = std::array<std::uint32_t, 3>;

/// (controller index, firmware text as reported), in index order.
using FirmwareList = std::vector<std::pair<std::uint64_t, std::string>>;

/// Parses a whole storcli standard output as one strict JSON value: valid
/// UTF-8, no byte-order mark, nesting within STORCLI_MAX_JSON_DEPTH, numbers
/// within the double range, nothing but whitespace around the value.
std::optional<nlohmann::json> parse_storcli_json(std::string_view text);

/// The value at "/Controllers/0/Response Data/Number of Controllers" when it
/// is a non-negative whole JSON number (not a string, fraction or exponent).
std::optional<std::uint64_t> storcli_controller_count(const nlohmann::json& doc);

/// First string under a "FW Version"/"Firmware Version"-like key, searched
/// depth first with keys in byte order and direct members before nested ones.
std::optional<std::string> find_fw_version_anywhere(const nlohmann::json& value);

/// The first three dot-separated numbers of the first run of digits and dots.
std::optional<Semver3> parse_semver3(std::string_view text);

/// Runs a storcli tool with three arguments and parses its output as JSON.
Result<nlohmann::json, Error> run_json(const std::string& path,
                                       const std::array<std::string, 3>& args);

/// Finds a storcli tool that reports controllers and reads each one's firmware.
Result<FirmwareList, Error> get_hba_firmwares();

/// Judges collected firmwares (or the collection error) against the minimum.
Verdict judge_firmwares(const Result<FirmwareList, Error>& collected);

/// Check "hba-firmware".
class HbaFirmwareCheck : public CheckBase {
 public:
  std::string_view id() const override { return "hba-firmware"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
