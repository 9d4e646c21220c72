#include "checks/hba_firmware.h"

#include <limits>

#include "text.h"

namespace corvane {

using nlohmann::json;

std::string_view HbaFirmwareCheck::description() const {
  return "Ensures HBA firmware is at least 16.00.01 (handles storcli2 vs storcli64 and IT-mode HBAs)";
}

std::string_view flavor_name(StorcliFlavor flavor) {
  return flavor == StorcliFlavor::Storcli2 ? "storcli2" : "storcli64";
}

namespace {

// Whether array/object nesting stays within limit, counting brackets
// outside strings only; stops at the first level past it. Up to the point
// where a JSON parser would reject the text, this equals the parser's own
// nesting, so it bounds how deep any parse of it can go.
bool nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

bool is_fw_key(std::string_view key) {
  std::string normalized = to_lower_ascii(key);
  std::erase_if(normalized, [](char c) { return c == ' ' || c == '_'; });
  return normalized == "fwversion" || normalized == "firmwareversion";
}

// Written the way storcli arguments would be shown in a debug listing:
// ["show", "all", "J"].
std::string quoted_list(const std::array<std::string, 3>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : args[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += "]";
  return out;
}

std::string controller_names(const std::vector<std::uint64_t>& indices) {
  std::vector<std::string> names;
  names.reserve(indices.size());
  for (auto i : indices) names.push_back("/c" + std::to_string(i));
  return join(names, ", ");
}

}  // namespace

std::optional<json> parse_storcli_json(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  // nlohmann skips a UTF-8 byte-order mark; it is not JSON whitespace.
  if (starts_with(text, "\xEF\xBB\xBF")) return std::nullopt;
  if (!nesting_within(text, STORCLI_MAX_JSON_DEPTH)) return std::nullopt;
  // The parser also refuses numbers beyond the double range (1e400).
  try {
    return json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::uint64_t> storcli_controller_count(const json& doc) {
  static const json::json_pointer pointer("/Controllers/0/Response Data/Number of Controllers");
  const json* value = nullptr;
  try {
    if (!doc.contains(pointer)) return std::nullopt;
    value = &doc.at(pointer);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    auto n = value->get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

std::optional<std::string> find_fw_version_anywhere(const json& value) {
  // Depth-first walk with an explicit stack so that hostile nesting cannot
  // exhaust the call stack. Entering an object first looks at its own
  // members; only then are the children visited, in key (byte) order.
  struct Frame {
    const json* node;
    json::const_iterator next;
  };
  std::vector<Frame> stack;
  auto enter = [&stack](const json& node) -> std::optional<std::string> {
    if (node.is_object()) {
      for (const auto& [key, member] : node.items()) {
        if (member.is_string() && is_fw_key(key)) return member.get<std::string>();
      }
    }
    if (node.is_structured()) stack.push_back({&node, node.cbegin()});
    return std::nullopt;
  };
  if (auto found = enter(value)) return found;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.node->cend()) {
      stack.pop_back();
      continue;
    }
    const json& child = *top.next;
    ++top.next;
    // `enter` may grow the stack; `top` is not used after this point.
    if (auto found = enter(child)) return found;
  }
  return std::nullopt;
}

std::optional<Semver3> parse_semver3(std::string_view text) {
  auto is_version_char = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
  std::size_t start = 0;
  while (start < text.size() && !is_version_char(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && is_version_char(text[end])) ++end;

  Semver3 version{};
  std::size_t filled = 0;
  for (auto piece : split_all(text.substr(start, end - start), '.')) {
    if (piece.empty()) continue;
    if (filled == version.size()) break;
    auto number = parse_unsigned(piece, std::numeric_limits<std::uint32_t>::max());
    if (!number) return std::nullopt;
    version[filled++] = static_cast<std::uint32_t>(*number);
  }
  if (filled < version.size()) return std::nullopt;
  return version;
}

Result<json, Error> run_json(const std::string& path, const std::array<std::string, 3>& args) {
  auto ran = platform().run({path, args[0], args[1], args[2]});
  if (!ran) return Error{ran.error().message()};
  if (!ran->success()) {
    std::string code = ran->exited ? "Some(" + std::to_string(ran->code) + ")" : "None";
    return Error{"storcli returned non-zero exit code " + code + ": " + lossy_utf8(ran->err)};
  }
  auto doc = parse_storcli_json(ran->out);
  if (!doc) {
    return Error{"Failed to parse storcli JSON output from " + path + " " + quoted_list(args)};
  }
  return std::move(*doc);
}

Result<FirmwareList, Error> get_hba_firmwares() {
  const std::string dir(HBA_TOOLS_DIR);
  std::vector<std::pair<StorcliFlavor, std::string>> candidates;
  for (auto flavor : {StorcliFlavor::Storcli2, StorcliFlavor::Storcli64}) {
    std::string path = dir + "/" + std::string(flavor_name(flavor));
    if (platform().stat(path)) candidates.emplace_back(flavor, std::move(path));
  }
  if (candidates.empty()) return Error{"Neither storcli2 nor storcli64 found in " + dir};

  // storcli2 may enumerate no controllers on IT-mode HBAs, so a tool that
  // sees none hands over to the next one; the last failure is reported.
  Error latest;
  const std::string* chosen = nullptr;
  std::uint64_t count = 0;
  for (const auto& [flavor, path] : candidates) {
    const std::string name(flavor_name(flavor));
    auto doc = run_json(path, {"show", "all", "J"});
    if (!doc) {
      latest = doc.error();
      continue;
    }
    auto n = storcli_controller_count(*doc);
    if (!n) {
      latest = Error{name + ": did not report controller count in expected JSON location"};
      continue;
    }
    if (*n == 0) {
      latest = Error{name + ", detected 0 controllers (common for IT HBAs)"};
      continue;
    }
    chosen = &path;
    count = *n;
    break;
  }
  if (chosen == nullptr) return latest;

  // Not reserved up front: the count comes from the tool and may be absurd;
  // the first controller that cannot be queried ends the loop.
  FirmwareList firmwares;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string controller = "/c" + std::to_string(i);
    auto doc = run_json(*chosen, {controller, "show", "J"});
    if (!doc) return Error{"Failed to query controller " + controller};
    auto fw = find_fw_version_anywhere(*doc);
    if (!fw) return Error{"FW Version not found in storcli output for " + controller};
    firmwares.emplace_back(i, std::move(*fw));
  }
  return firmwares;
}

Verdict judge_firmwares(const Result<FirmwareList, Error>& collected) {
  const std::string min_text(MIN_HBA_FIRMWARE);
  if (!collected) {
    return {Status::WARN, "Failed to query HBA firmware: " + collected.error().message,
            "Ensure corvane-tools is installed and storcli binaries exist in " +
                std::string(HBA_TOOLS_DIR) +
                ". Note: storcli2 may show 0 controllers for IT-mode HBAs; storcli64 or sas4flash "
                "may be required."};
  }
  const auto minimum = parse_semver3(min_text);
  std::vector<std::string> lines;
  std::vector<std::uint64_t> below;
  std::vector<std::uint64_t> unparsable;
  for (const auto& [index, fw] : *collected) {
    lines.push_back("Controller /c" + std::to_string(index) + " firmware: " + fw);
    auto version = parse_semver3(fw);
    if (!version) {
      unparsable.push_back(index);
    } else if (minimum && *version < *minimum) {
      below.push_back(index);
    }
  }
  std::string listing = join(lines, "; ");
  if (!below.empty()) {
    return {Status::FAIL, std::move(listing),
            "Upgrade HBA firmware on controller(s) " + controller_names(below) + " to >= " +
                min_text +
                " (IT-mode HBAs often require querying /cX show; storcli2 may not enumerate them)."};
  }
  if (!unparsable.empty()) {
    return {Status::WARN, std::move(listing),
            "Firmware string could not be parsed for controller(s) " + controller_names(unparsable) +
                ". Verify with storcli64 /cX show or sas4flash if available."};
  }
  for (const auto& entry : *collected) {
    if (entry.second != collected->front().second) {
      return {Status::WARN, std::move(listing),
              "Detected differing firmware versions across HBAs; consider aligning firmware to a "
              "consistent version."};
    }
  }
  return {Status::PASS, std::move(listing), ""};
}

CheckResult HbaFirmwareCheck::run() const {
  return make_result(id(), judge_firmwares(get_hba_firmwares()));
}

}  // namespace corvane
