#include "checks/hba_firmware.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace corvane {
namespace {

using nlohmann::json;

const std::string kS2 = "/opt/corvane/tools/storcli2";
const std::string kS64 = "/opt/corvane/tools/storcli64";
const std::string kPrefix = "Failed to query HBA firmware: ";
const std::string kCollectSuggestion =
    "Ensure corvane-tools is installed and storcli binaries exist in /opt/corvane/tools. Note: "
    "storcli2 may show 0 controllers for IT-mode HBAs; storcli64 or sas4flash may be required.";
const std::string kUpgrade = "Upgrade HBA firmware on controller(s) ";
const std::string kUpgradeTail =
    " to >= 16.00.01 (IT-mode HBAs often require querying /cX show; storcli2 may not enumerate them).";
const std::string kDiffer =
    "Detected differing firmware versions across HBAs; consider aligning firmware to a consistent "
    "version.";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

// `storcli64 show all J` on a host with two SAS3808 HBAs; @COUNT@ is the
// controller count as written in the JSON.
const std::string kShowAll64 = R"json({
"Controllers":[
{
	"Command Status" : {
		"CLI Version" : "007.2705.0000.0000 Aug 14, 2023",
		"Operating system" : "Linux 6.1.0-18-amd64",
		"Status Code" : 0,
		"Status" : "Success",
		"Description" : "None"
	},
	"Response Data" : {
		"Number of Controllers" : @COUNT@,
		"Host Name" : "node1",
		"Operating System " : "Linux 6.1.0-18-amd64",
		"StoreLib IT Version" : "07.2703.0200.0000",
		"IT System Overview" : [
			{
				"Ctl" : 0,
				"Model" : "HBA 9500-8i",
				"AdapterType" : "SAS3808(A0)",
				"VendId" : 4096,
				"DevId" : 230,
				"PCI Address" : "00:41:00:00"
			},
			{
				"Ctl" : 1,
				"Model" : "HBA 9500-8i",
				"AdapterType" : "SAS3808(A0)",
				"VendId" : 4096,
				"DevId" : 230,
				"PCI Address" : "00:c1:00:00"
			}
		]
	}
}
]
}
)json";

// `storcli2 show all J`, same host; storcli2 often enumerates no IT HBAs.
const std::string kShowAll2 = R"json({
"Controllers":[
{
	"Command Status" : {
		"CLI Version" : "008.0010.0000.0012 Apr 10, 2024",
		"Operating system" : "Linux 6.1.0-18-amd64",
		"Status Code" : 0,
		"Status" : "Success",
		"Description" : "None"
	},
	"Response Data" : {
		"Number of Controllers" : @COUNT@,
		"Host Name" : "node1",
		"Operating System " : "Linux 6.1.0-18-amd64",
		"SL8 Library Version" : "08.0807.0000"
	}
}
]
}
)json";

// `storcli64 /cN show J`: the firmware sits under "Version" next to other
// version-like keys that must not match.
const std::string kController64 = R"json({
"Controllers":[
{
	"Command Status" : {
		"CLI Version" : "007.2705.0000.0000 Aug 14, 2023",
		"Operating system" : "Linux 6.1.0-18-amd64",
		"Controller" : @N@,
		"Status" : "Success",
		"Description" : "None"
	},
	"Response Data" : {
		"Basics" : {
			"Controller" : @N@,
			"Model" : "HBA 9500-8i",
			"Serial Number" : "SPC1234567",
			"Current Controller Date/Time" : "01/02/2025, 03:04:05",
			"SAS Address" : "500605b012345678",
			"PCI Address" : "00:41:00:00",
			"Chip Revision" : "A0"
		},
		"Version" : {
			"Firmware Package Build" : "24.00.00.00",
			"Firmware Version" : "@FW@",
			"NVDATA Version" : "16.00.00.05",
			"Bios Version" : "09.47.00.00_09.36.00.00",
			"Driver Name" : "mpt3sas",
			"Driver Version" : "43.100.00.00"
		}
	}
}
]
}
)json";

// `storcli2 /cN show J`: "FW Version" nested one level deeper, with a
// non-matching "PSOC FW Version" beside it.
const std::string kController2 = R"json({
"Controllers":[
{
	"Command Status" : {
		"CLI Version" : "008.0010.0000.0012 Apr 10, 2024",
		"Operating system" : "Linux 6.1.0-18-amd64",
		"Controller" : "@N@",
		"Status" : "Success",
		"Description" : "None"
	},
	"Response Data" : {
		"Basics" : {
			"Controller" : @N@,
			"Adapter Type" : "SAS4116(B0)",
			"Model" : "eHBA 9600-16i Tri-Mode Storage Adapter",
			"Serial Number" : "SKC7654321"
		},
		"Firmware" : {
			"PSOC FW Version" : "0x0041",
			"Active" : {
				"FW Version" : "@FW@",
				"BIOS Version" : "0x08110000"
			}
		}
	}
}
]
}
)json";

std::string show_all(const std::string& tmpl, const std::string& count) {
  return replace_all(tmpl, "@COUNT@", count);
}

std::string controller(const std::string& tmpl, int n, const std::string& fw) {
  return replace_all(replace_all(tmpl, "@N@", std::to_string(n)), "@FW@", fw);
}

using Handler = std::function<FakeProgram(const std::vector<std::string>&)>;

// A storcli tool answering the count query and the per-controller queries;
// controllers beyond the given ones fail like storcli does for a bad index.
Handler tool(FakeProgram count_query, std::vector<FakeProgram> controllers = {}) {
  return [=](const std::vector<std::string>& argv) {
    if (argv.size() == 4 && argv[1] == "show" && argv[2] == "all" && argv[3] == "J")
      return count_query;
    if (argv.size() == 4 && argv[1].starts_with("/c") && argv[2] == "show" && argv[3] == "J") {
      auto index = std::stoull(argv[1].substr(2));
      if (index < controllers.size()) return controllers[index];
    }
    return prints("", 1, "Invalid controller\n");
  };
}

std::vector<std::string> count_cmd(const std::string& path) { return {path, "show", "all", "J"}; }
std::vector<std::string> ctl_cmd(const std::string& path, int n) {
  return {path, "/c" + std::to_string(n), "show", "J"};
}

std::string parse_error(const std::string& path) {
  return "Failed to parse storcli JSON output from " + path + " [\"show\", \"all\", \"J\"]";
}

TEST(HbaFirmwareTest, ParseSemver3) {
  struct Case {
    std::string text;
    std::optional<Semver3> version;
  };
  const std::vector<Case> cases = {
      {"16.00.01.00", Semver3{16, 0, 1}},       // four parts, the fourth ignored
      {"v16.00.01-IT", Semver3{16, 0, 1}},      // prefix skipped, run ends at "-"
      {"1..2.3", Semver3{1, 2, 3}},             // empty pieces dropped
      {".16.00.01", Semver3{16, 0, 1}},         // a leading dot starts the run
      {"16.00", std::nullopt},                  // too few parts
      {"16a00.01", std::nullopt},               // run ends at the letter: only "16"
      {"N/A", std::nullopt},                    // no digits at all
      {"", std::nullopt},
      {"4294967295.0.0", Semver3{4294967295u, 0, 0}},        // largest part
      {"4294967296.0.0", std::nullopt},                      // part too large
      {"1.2.3.99999999999999999999", Semver3{1, 2, 3}},      // oversized fourth part ignored
      {"00000000000000000016.00.01", Semver3{16, 0, 1}},     // leading zeros
      {"FW \xe2\x80\x93 16.00.01", Semver3{16, 0, 1}},       // non-ASCII before the run
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semver3(c.text), c.version) << c.text;
}

TEST(HbaFirmwareTest, FindFwVersionAnywhere) {
  struct Case {
    const char* name;
    std::string json_text;
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {"storcli64 controller", controller(kController64, 0, "16.00.01.00"), "16.00.01.00"},
      {"storcli2 controller", controller(kController2, 0, "16.00.02.00"), "16.00.02.00"},
      // Key spellings that normalise to a match.
      {"fw_version", R"({"fw_version":"a"})", "a"},
      {"FWVersion", R"({"FWVersion":"b"})", "b"},
      {"Firmware Version", R"({"Firmware Version":"c"})", "c"},
      {"odd spacing", R"({" F_w Ver sion_":"d"})", "d"},
      // Not a match: other words in the key.
      {"PSOC FW Version", R"({"PSOC FW Version":"0x41"})", std::nullopt},
      // Both keys in one object: "FW Version" sorts first in byte order.
      {"byte order of keys", R"({"Firmware Version":"second","FW Version":"first"})", "first"},
      // A direct match wins over a nested one that sorts earlier.
      {"direct before nested", R"({"A":{"FW Version":"nested"},"fw_version":"direct"})", "direct"},
      // Nested objects are visited in byte order: "Z" before "a", ASCII before non-ASCII.
      {"nested byte order",
       R"({"\u00e9":{"FW Version":"e-acute"},"a":{"FW Version":"lower"},"Z":{"FW Version":"upper"}})",
       "upper"},
      {"non-ascii after ascii", R"({"\u00e9":{"FW Version":"e-acute"},"z":{"FW Version":"z"}})", "z"},
      // Depth first: the whole first subtree before the second.
      {"depth first", R"({"a":{"b":{"c":{"FW Version":"deep"}}},"b":{"FW Version":"shallow"}})",
       "deep"},
      // Arrays searched in element order.
      {"array order", R"([1,{"x":null},{"FW Version":"one"},{"FW Version":"two"}])", "one"},
      // A number under a matching key does not count; a string elsewhere does.
      {"number value skipped", R"({"FW Version":16,"x":{"Firmware Version":"16.00.01"}})",
       "16.00.01"},
      {"only a number", R"({"FW Version":16.0})", std::nullopt},
      {"null value", R"({"FW Version":null})", std::nullopt},
      // The string is returned unchanged, not trimmed.
      {"unchanged", R"({"FW Version":" 16.00.01 \n"})", " 16.00.01 \n"},
      {"scalar", R"("FW Version")", std::nullopt},
      {"empty object", "{}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto doc = parse_storcli_json(c.json_text);
    ASSERT_TRUE(doc) << c.name;
    EXPECT_EQ(find_fw_version_anywhere(*doc), c.found) << c.name;
  }

  // Built in memory far beyond what the parser would accept: the walk must
  // not recurse per level.
  json deep = {{"FW Version", "bottom"}};
  for (int i = 0; i < 200000; ++i) {
    json wrapper = json::array();
    wrapper.push_back(std::move(deep));
    deep = std::move(wrapper);
  }
  EXPECT_EQ(find_fw_version_anywhere(deep), "bottom");
}

TEST(HbaFirmwareTest, ParseStorcliJsonRejectsHostileInput) {
  const std::size_t limit = STORCLI_MAX_JSON_DEPTH;
  std::string big_string = "{\"blob\":\"" + std::string(4 << 20, 'x') + "\"}";
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"realistic", show_all(kShowAll64, "2"), true},
      // Whitespace around the value is fine; anything else after it is not.
      {"surrounding whitespace", " \r\n\t{}\n\n", true},
      {"trailing garbage", "{} x", false},
      {"two values", "{}{}", false},
      {"truncated", show_all(kShowAll64, "2").substr(0, 200), false},
      {"empty", "", false},
      {"only whitespace", "  \n", false},
      {"banner before json", "Storcli 007.2705\n{}", false},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"not utf-8", "{\"a\":\"\xff\xfe\"}", false},
      {"lone surrogate", R"({"a":"\ud800"})", false},
      {"raw control char", "{\"a\":\"x\x01y\"}", false},
      {"comment", "{} // done", false},
      {"NaN", R"({"a":NaN})", false},
      // Numbers beyond double range are refused; large but finite ones are kept.
      {"1e400", R"({"a":1e400})", false},
      {"-1e400", R"([-1e400])", false},
      {"huge integer", R"({"a":99999999999999999999999})", true},
      // Nesting: at the limit accepted, one more refused, hostile depth refused quickly.
      {"at depth limit", std::string(limit, '[') + std::string(limit, ']'), true},
      {"past depth limit", std::string(limit + 1, '[') + std::string(limit + 1, ']'), false},
      {"100000 brackets", std::string(100000, '['), false},
      {"100000 objects", replace_all(std::string(100000, '{'), "{", "{\"a\":"), false},
      // Brackets inside strings (with escaped quotes) are not nesting.
      {"brackets in strings", "{\"a\":\"" + replace_all(std::string(1000, '['), "[", "[\\\"{") + "\"}",
       true},
      // Megabytes of output parse fine.
      {"4 MiB string", big_string, true},
      {"4 MiB garbage", std::string(4 << 20, '@'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_storcli_json(c.text).has_value(), c.ok) << c.name;
  }
}

TEST(HbaFirmwareTest, ControllerCount) {
  struct Case {
    const char* name;
    std::string json_text;
    std::optional<std::uint64_t> count;
  };
  const std::vector<Case> cases = {
      {"two", show_all(kShowAll64, "2"), 2},
      {"zero", show_all(kShowAll2, "0"), 0},
      {"largest", show_all(kShowAll64, "18446744073709551615"), UINT64_MAX},
      // Not a non-negative whole number.
      {"string", show_all(kShowAll2, "\"1\""), std::nullopt},
      {"fraction", show_all(kShowAll64, "1.0"), std::nullopt},
      {"exponent", show_all(kShowAll64, "1e0"), std::nullopt},
      {"negative", show_all(kShowAll64, "-1"), std::nullopt},
      {"beyond uint64", show_all(kShowAll64, "99999999999999999999999"), std::nullopt},
      {"null", show_all(kShowAll64, "null"), std::nullopt},
      {"bool", show_all(kShowAll64, "true"), std::nullopt},
      // Not where the pointer looks.
      {"no controllers", R"({"Controllers":[]})", std::nullopt},
      {"count at top", R"({"Number of Controllers":1})", std::nullopt},
      {"second controller only",
       R"({"Controllers":[{},{"Response Data":{"Number of Controllers":1}}]})", std::nullopt},
      {"controllers is a string", R"({"Controllers":"0"})", std::nullopt},
      {"top-level array", "[1,2]", std::nullopt},
      // JSON pointer semantics: "0" also names an object member.
      {"object member 0", R"({"Controllers":{"0":{"Response Data":{"Number of Controllers":3}}}})", 3},
  };
  for (const auto& c : cases) {
    auto doc = parse_storcli_json(c.json_text);
    ASSERT_TRUE(doc) << c.name;
    EXPECT_EQ(storcli_controller_count(*doc), c.count) << c.name;
  }
}

TEST(HbaFirmwareTest, Judgement) {
  struct Case {
    const char* name;
    FirmwareList firmwares;
    Status status;
    std::string output;
    std::string suggestion;
  };
  const std::vector<Case> cases = {
      {"one below of two", {{0, "16.00.01.00"}, {1, "15.00.00.00"}}, Status::FAIL,
       "Controller /c0 firmware: 16.00.01.00; Controller /c1 firmware: 15.00.00.00",
       kUpgrade + "/c1" + kUpgradeTail},
      // The fourth part does not count: 16.0.0 < 16.0.1.
      {"fourth part ignored", {{0, "16.00.00.09"}}, Status::FAIL,
       "Controller /c0 firmware: 16.00.00.09", kUpgrade + "/c0" + kUpgradeTail},
      {"several below", {{0, "9.0.0"}, {1, "16.0.1"}, {2, "15.99.99"}}, Status::FAIL,
       "Controller /c0 firmware: 9.0.0; Controller /c1 firmware: 16.0.1; Controller /c2 firmware: "
       "15.99.99",
       kUpgrade + "/c0, /c2" + kUpgradeTail},
      // Below minimum beats unparsable, which is not named.
      {"below and unparsable", {{0, "N/A"}, {1, "15.00.00.00"}}, Status::FAIL,
       "Controller /c0 firmware: N/A; Controller /c1 firmware: 15.00.00.00",
       kUpgrade + "/c1" + kUpgradeTail},
      {"unparsable", {{0, "N/A"}}, Status::WARN, "Controller /c0 firmware: N/A",
       "Firmware string could not be parsed for controller(s) /c0. Verify with storcli64 /cX show "
       "or sas4flash if available."},
      {"unparsable two of three", {{0, "16a00.01"}, {1, "16.00.01"}, {2, "16.00"}}, Status::WARN,
       "Controller /c0 firmware: 16a00.01; Controller /c1 firmware: 16.00.01; Controller /c2 "
       "firmware: 16.00",
       "Firmware string could not be parsed for controller(s) /c0, /c2. Verify with storcli64 /cX "
       "show or sas4flash if available."},
      {"exactly minimum", {{0, "16.00.01"}}, Status::PASS, "Controller /c0 firmware: 16.00.01", ""},
      {"differing", {{0, "16.00.02.00"}, {1, "17.00.00.00"}}, Status::WARN,
       "Controller /c0 firmware: 16.00.02.00; Controller /c1 firmware: 17.00.00.00", kDiffer},
      // Same version, different text: still differing.
      {"same version other text", {{0, "16.00.01.00"}, {1, "16.00.01"}}, Status::WARN,
       "Controller /c0 firmware: 16.00.01.00; Controller /c1 firmware: 16.00.01", kDiffer},
      {"identical", {{0, "16.00.01.00"}, {1, "16.00.01.00"}, {2, "16.00.01.00"}}, Status::PASS,
       "Controller /c0 firmware: 16.00.01.00; Controller /c1 firmware: 16.00.01.00; Controller /c2 "
       "firmware: 16.00.01.00",
       ""},
  };
  for (const auto& c : cases) {
    Verdict v = judge_firmwares(c.firmwares);
    EXPECT_EQ(v.status, c.status) << c.name;
    EXPECT_EQ(v.output, c.output) << c.name;
    EXPECT_EQ(v.suggestion, c.suggestion) << c.name;
  }
  Verdict failed = judge_firmwares(Error{"Failed to query controller /c1"});
  EXPECT_EQ(failed.status, Status::WARN);
  EXPECT_EQ(failed.output, kPrefix + "Failed to query controller /c1");
  EXPECT_EQ(failed.suggestion, kCollectSuggestion);
}

struct RunCase {
  const char* name;
  Handler storcli2;   // empty: not installed
  Handler storcli64;  // empty: not installed
  Status status;
  std::string output;
  std::string suggestion;
  std::vector<std::vector<std::string>> commands;
};

void run_cases(const std::vector<RunCase>& cases) {
  for (const auto& c : cases) {
    FakePlatform fake;
    if (c.storcli2) {
      fake.add_file(kS2, "", 0100755);
      fake.add_program(kS2, c.storcli2);
    }
    if (c.storcli64) {
      fake.add_file(kS64, "", 0100755);
      fake.add_program(kS64, c.storcli64);
    }
    // Tools on the search path are never used.
    fake.add_program("storcli64", tool(prints(show_all(kShowAll64, "1")),
                                       {prints(controller(kController64, 0, "16.00.01.00"))}));
    ScopedPlatform scoped(fake);
    CheckResult r = HbaFirmwareCheck().run();
    EXPECT_EQ(r.check_id, "hba-firmware") << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.output, c.output) << c.name;
    EXPECT_EQ(r.suggestion, c.suggestion) << c.name;
    EXPECT_EQ(fake.commands_run, c.commands) << c.name;
  }
}

TEST(HbaFirmwareTest, ToolSelection) {
  const std::string fw = "16.00.01.00";
  const std::vector<RunCase> cases = {
      // Nothing in the tools directory.
      {"no tools", {}, {}, Status::WARN,
       kPrefix + "Neither storcli2 nor storcli64 found in /opt/corvane/tools", kCollectSuggestion,
       {}},
      // storcli2 sees no IT HBAs, storcli64 sees two: both queried with storcli64.
      {"storcli2 zero, storcli64 two", tool(prints(show_all(kShowAll2, "0"))),
       tool(prints(show_all(kShowAll64, "2")),
            {prints(controller(kController64, 0, fw)), prints(controller(kController64, 1, fw))}),
       Status::PASS, "Controller /c0 firmware: 16.00.01.00; Controller /c1 firmware: 16.00.01.00",
       "", {count_cmd(kS2), count_cmd(kS64), ctl_cmd(kS64, 0), ctl_cmd(kS64, 1)}},
      // storcli2 sees one: storcli64 is never run.
      {"storcli2 decides",
       tool(prints(show_all(kShowAll2, "1")), {prints(controller(kController2, 0, "16.00.02.00"))}),
       tool(prints(show_all(kShowAll64, "2"))), Status::PASS,
       "Controller /c0 firmware: 16.00.02.00", "", {count_cmd(kS2), ctl_cmd(kS2, 0)}},
      // storcli2 fails, storcli64 reports none: only the later error is shown.
      {"latest error wins", tool(prints("", 1, "storcli2 failed\n")),
       tool(prints(show_all(kShowAll64, "0"))), Status::WARN,
       kPrefix + "storcli64, detected 0 controllers (common for IT HBAs)", kCollectSuggestion,
       {count_cmd(kS2), count_cmd(kS64)}},
      // storcli2 reports none, storcli64 fails: its exit code and raw stderr are shown.
      {"non-zero exit, stderr untrimmed", tool(prints(show_all(kShowAll2, "0"))),
       tool(prints("", 2, "  Controller 0 not found\r\n")), Status::WARN,
       kPrefix + "storcli returned non-zero exit code Some(2):   Controller 0 not found\r\n",
       kCollectSuggestion, {count_cmd(kS2), count_cmd(kS64)}},
      {"only storcli2, zero", tool(prints(show_all(kShowAll2, "0"))), {}, Status::WARN,
       kPrefix + "storcli2, detected 0 controllers (common for IT HBAs)", kCollectSuggestion,
       {count_cmd(kS2)}},
      {"only storcli2, count as string", tool(prints(show_all(kShowAll2, "\"1\""))), {},
       Status::WARN, kPrefix + "storcli2: did not report controller count in expected JSON location",
       kCollectSuggestion, {count_cmd(kS2)}},
      // A start failure falls through to the next tool like any other failure.
      {"storcli2 cannot start", tool(unstartable(EACCES)),
       tool(prints(show_all(kShowAll64, "1")), {prints(controller(kController64, 0, fw))}),
       Status::PASS, "Controller /c0 firmware: 16.00.01.00", "",
       {count_cmd(kS2), count_cmd(kS64), ctl_cmd(kS64, 0)}},
      {"storcli64 cannot start", {}, tool(unstartable(EACCES)), Status::WARN,
       kPrefix + "Permission denied (os error 13)", kCollectSuggestion, {count_cmd(kS64)}},
      {"killed by signal", {}, tool(killed("", 9, "")), Status::WARN,
       kPrefix + "storcli returned non-zero exit code None: ", kCollectSuggestion,
       {count_cmd(kS64)}},
      {"stderr not utf-8", {}, tool(prints("", 255, "bad \xff\xfe byte\n")), Status::WARN,
       kPrefix + "storcli returned non-zero exit code Some(255): bad \xEF\xBF\xBD\xEF\xBF\xBD byte\n",
       kCollectSuggestion, {count_cmd(kS64)}},
  };
  run_cases(cases);
}

TEST(HbaFirmwareTest, ControllerQueries) {
  const std::string fw = "16.00.01.00";
  const auto one = prints(show_all(kShowAll64, "1"));
  const auto two = prints(show_all(kShowAll64, "2"));
  const std::vector<RunCase> cases = {
      // Second controller fails after the first succeeded: no listing, only the context.
      {"second query fails", {},
       tool(two, {prints(controller(kController64, 0, fw)), prints("", 1, "Controller 1 not found\n")}),
       Status::WARN, kPrefix + "Failed to query controller /c1", kCollectSuggestion,
       {count_cmd(kS64), ctl_cmd(kS64, 0), ctl_cmd(kS64, 1)}},
      // Whatever the reason (start error, invalid JSON), only the context is shown.
      {"query cannot start", {}, tool(one, {unstartable(ENOEXEC)}), Status::WARN,
       kPrefix + "Failed to query controller /c0", kCollectSuggestion,
       {count_cmd(kS64), ctl_cmd(kS64, 0)}},
      {"query invalid json", {}, tool(one, {prints(controller(kController64, 0, fw).substr(0, 300))}),
       Status::WARN, kPrefix + "Failed to query controller /c0", kCollectSuggestion,
       {count_cmd(kS64), ctl_cmd(kS64, 0)}},
      // Only a number under "FW Version".
      {"firmware not a string", {}, tool(one, {prints(R"({"Controllers":[{"FW Version":16}]})")}),
       Status::WARN, kPrefix + "FW Version not found in storcli output for /c0", kCollectSuggestion,
       {count_cmd(kS64), ctl_cmd(kS64, 0)}},
      // An absurd controller count: the loop stops at the first controller that fails.
      {"absurd count", {},
       tool(prints(show_all(kShowAll64, "18446744073709551615")),
            {prints(controller(kController64, 0, fw))}),
       Status::WARN, kPrefix + "Failed to query controller /c1", kCollectSuggestion,
       {count_cmd(kS64), ctl_cmd(kS64, 0), ctl_cmd(kS64, 1)}},
      // Two HBAs, one outdated.
      {"one outdated", {},
       tool(two, {prints(controller(kController64, 0, fw)),
                  prints(controller(kController64, 1, "15.00.00.00"))}),
       Status::FAIL, "Controller /c0 firmware: 16.00.01.00; Controller /c1 firmware: 15.00.00.00",
       kUpgrade + "/c1" + kUpgradeTail, {count_cmd(kS64), ctl_cmd(kS64, 0), ctl_cmd(kS64, 1)}},
      // storcli2 nesting, unparsable version string.
      {"storcli2 N/A", tool(prints(show_all(kShowAll2, "1")), {prints(controller(kController2, 0, "N/A"))}),
       {}, Status::WARN, "Controller /c0 firmware: N/A",
       "Firmware string could not be parsed for controller(s) /c0. Verify with storcli64 /cX show "
       "or sas4flash if available.",
       {count_cmd(kS2), ctl_cmd(kS2, 0)}},
  };
  run_cases(cases);
}

// Hostile count-query output from the only tool: each ends in a WARN row
// naming the tool, never a crash or a hang.
TEST(HbaFirmwareTest, HostileCountOutput) {
  struct Case {
    const char* name;
    std::string out;
    std::string error;
  };
  const std::string no_count = "storcli64: did not report controller count in expected JSON location";
  const std::vector<Case> cases = {
      {"truncated", show_all(kShowAll64, "2").substr(0, 120), parse_error(kS64)},
      {"empty output", "", parse_error(kS64)},
      {"plain text", "CLI Version = 007.2705.0000.0000\nStatus = Failure\n", parse_error(kS64)},
      {"deep arrays", std::string(100000, '['), parse_error(kS64)},
      {"deep objects", replace_all(std::string(100000, '{'), "{", "{\"Controllers\":"),
       parse_error(kS64)},
      {"not utf-8", replace_all(show_all(kShowAll64, "2"), "node1", "n\xc3\x28"), parse_error(kS64)},
      {"count 1e400", show_all(kShowAll64, "1e400"), parse_error(kS64)},
      {"megabytes of garbage", std::string(4 << 20, '\x7f'), parse_error(kS64)},
      // Valid JSON, but the count is not a usable whole number.
      {"count beyond uint64", show_all(kShowAll64, "99999999999999999999999"), no_count},
      {"count 1.0", show_all(kShowAll64, "1.0"), no_count},
      {"count negative", show_all(kShowAll64, "-3"), no_count},
      {"count missing", R"({"Controllers":[{"Command Status":{"Status":"Failure"}}]})", no_count},
      {"megabytes of valid json",
       "{\"Controllers\":[{\"Response Data\":{\"Number of Controllers\":0,\"Log\":\"" +
           std::string(4 << 20, 'x') + "\"}}]}",
       "storcli64, detected 0 controllers (common for IT HBAs)"},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.add_file(kS64, "", 0100755);
    fake.add_program(kS64, prints(c.out));
    ScopedPlatform scoped(fake);
    CheckResult r = HbaFirmwareCheck().run();
    EXPECT_EQ(r.status, Status::WARN) << c.name;
    EXPECT_EQ(r.output, kPrefix + c.error) << c.name;
    EXPECT_EQ(r.suggestion, kCollectSuggestion) << c.name;
    EXPECT_EQ(fake.commands_run.size(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace corvane
