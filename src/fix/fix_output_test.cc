/*
 * Tests the fix report in its text and JSON forms, all built from one sample run. The sample has
 * four checks: a done change with a later status, two failed changes, a manual step and a refusal.
 * The text test pins every line exactly, and the undo test pins the reversed arrow. The JSON test
 * walks the document with nested JsonReader callbacks and collects the key order at three levels.
 */
#include "fix/fix_output.h"

#include <gtest/gtest.h>

#include <string>

#include "json/json_reader.h"

namespace corvane {
namespace {

// Builds a run whose checks each take a different report branch. The values hold an escape byte, a
// newline and a carriage return, so the tests also show how the renderers print such bytes.
RunView sample(std::string mode) {
  RunView run;
  run.host = "node1";
  run.mode = std::move(mode);
  // The change fields run what, where, from, to, done, error, and the last status is status_after.
  // Here the change is done with no error, and status_after PASS becomes a "now:" line.
  CheckView tuned{"ceph-tuned-adm", Status::WARN,
                  {ChangeView{"activate the tuned profile", "tuned-adm", "bal\x1b[2Janced", "network-latency", true,
                              std::nullopt}},
                  std::nullopt, std::nullopt, Status::PASS};
  // Both changes have done false and an error, so each change line is followed by a "failed:"
  // line. The where value holds a newline.
  CheckView udev{"udev_write_cache_check", Status::FAIL,
                 {ChangeView{"install the rule", "/etc/a\nb", "none", "rule", false, std::string("cannot install: no")},
                  ChangeView{"reload", "udevadm", "x", "y", false, std::string("not made: an earlier change failed")}},
                 std::nullopt, std::nullopt, Status::FAIL};
  // This check has no changes, a manual text ending in a carriage return, and no status_after, so
  // its block has no "now:" line.
  CheckView hba{"hba-firmware", Status::WARN, {}, std::string("update the firmware\r"), std::nullopt, std::nullopt};
  CheckView swap{"swap-off", Status::FAIL, {}, std::nullopt, std::string("swap in use 812 MiB"), std::nullopt};
  run.checks = {tuned, udev, hba, swap};
  run.record = "/work/fix-20250102-030405.json";
  run.exit_status = 1;
  return run;
}

// In apply mode a change reads "what where: from → to". Control bytes are printed as \xNN in
// upper-case hex, so each check and each change keeps to its own lines.
TEST(FixOutput, TextShowsEachCheckAndEachChangeOnItsLinesVisibly) {
  EXPECT_EQ(render_fix_text(sample("apply")),
            "ceph-tuned-adm: WARN\n"
            "  activate the tuned profile tuned-adm: bal\\x1B[2Janced \u2192 network-latency\n"
            "  now: PASS\n"
            "udev_write_cache_check: FAIL\n"
            "  install the rule /etc/a\\x0Ab: none \u2192 rule\n"
            "  failed: cannot install: no\n"
            "  reload udevadm: x \u2192 y\n"
            "  failed: not made: an earlier change failed\n"
            "  now: FAIL\n"
            "hba-firmware: WARN\n"
            "  manual: update the firmware\\x0D\n"
            "swap-off: FAIL\n"
            "  refused: swap in use 812 MiB\n"
            "record: /work/fix-20250102-030405.json\n");
}

// In undo mode the change gets a "restored:" prefix and its from and to are swapped, reading from
// the target back to the earlier value.
TEST(FixOutput, AnUndoShowsTheWayBack) {
  RunView run = sample("undo");
  // Only the tuned check is kept, and its from is made plain so the line carries no escape.
  run.checks.resize(1);
  run.checks[0].changes[0].from = "balanced";
  EXPECT_EQ(render_fix_text(run),
            "ceph-tuned-adm: WARN\n"
            "  restored: activate the tuned profile tuned-adm: network-latency \u2192 balanced\n"
            "  now: PASS\n"
            "record: /work/fix-20250102-030405.json\n");
}

// Walks the dry-run document and skips every value it does not descend into. It collects the
// top-level keys, the first check's keys, and the keys of each of that check's changes.
TEST(FixOutput, JsonHoldsTheSameWithStableKeys) {
  std::string doc = render_fix_json(sample("dry-run"));
  JsonReader r(doc, 0);
  std::vector<std::string> keys;
  std::vector<std::string> check_keys;
  std::vector<std::string> change_keys;
  auto status = r.object([&](const std::string& key, std::size_t) -> Result<Unit, JsonFault> {
    keys.push_back(key);
    if (key != "checks") return r.skip();
    return r.array([&](std::size_t i, std::size_t) -> Result<Unit, JsonFault> {
      return r.object([&](const std::string& k, std::size_t) -> Result<Unit, JsonFault> {
        // Only the check at index 0 records its keys, so a single check's key order is compared.
        if (i == 0) check_keys.push_back(k);
        if (k != "changes" || i != 0) return r.skip();
        return r.array([&](std::size_t, std::size_t) -> Result<Unit, JsonFault> {
          return r.object([&](const std::string& ck, std::size_t) -> Result<Unit, JsonFault> {
            change_keys.push_back(ck);
            return r.skip();
          });
        });
      });
    });
  });
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(keys, (std::vector<std::string>{"host", "mode", "checks", "errors", "record", "exit_status"}));
  EXPECT_EQ(check_keys,
            (std::vector<std::string>{"check_id", "status", "changes", "manual", "refused", "status_after"}));
  EXPECT_EQ(change_keys, (std::vector<std::string>{"what", "where", "from", "to", "done", "error"}));
  EXPECT_NE(doc.find("\"from\": \"bal\\u001b[2Janced\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"mode\": \"dry-run\""), std::string::npos);
  // exit_status is the last key, followed directly by a newline and the closing brace.
  EXPECT_NE(doc.find("\"exit_status\": 1\n}"), std::string::npos);
  EXPECT_NE(doc.find("\"refused\": \"swap in use 812 MiB\""), std::string::npos);
}

}  // namespace
}  // namespace corvane
