// Whole-binary runs of corvane-fix on fixture hosts: a Rocky host whose tuned
// runs another profile and whose udev has no write-through rule, with
// stand-in tuned-adm and udevadm that log their arguments and change the
// fixture as the real ones would change the host.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture_host.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The host path; inside the run's namespace it is the overlay of the tree, so the fix writes into
// the tree.
const std::string kRulePath = "/etc/udev/rules.d/99-ceph-write-through.rules";
// The line that apply is expected to append to the rule file.
const std::string kRule = "ACTION==\"add\", SUBSYSTEM==\"scsi_disk\", ATTR{cache_type}:=\"write through\"";
const std::vector<std::string> kBoth = {"ceph-tuned-adm", "udev_write_cache_check"};

// Puts the options ahead of the check names: with({"--apply"}, kBoth) gives {"--apply",
// "ceph-tuned-adm", "udev_write_cache_check"}.
std::vector<std::string> with(std::vector<std::string> front, const std::vector<std::string>& rest) {
  front.insert(front.end(), rest.begin(), rest.end());
  return front;
}

class FixHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FixtureHost::supported()) GTEST_SKIP() << "fixture hosts need root and unshare";
    // The fix writes files, so the overlays need the tree as their upper layer.
    host_.writable();
    host_.file("/etc/os-release", "ID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\nVERSION_ID=\"9.3\"\n");
    host_.dir("/etc/udev/rules.d");
    // A whiteout, so no rule from /lib can make the udev check pass.
    host_.hide("/lib/udev/rules.d/99-ceph-write-through.rules");
    log_ = host_.tool_dir() + "/calls.log";
    state_ = host_.tool_dir() + "/tuned.state";
    // The active profile before any fix; an empty file means no profile is active.
    write_whole(state_, "balanced\n");
    write_whole(log_, "");
    // Prints a path only for tuned-adm; for any other name the && fails and the script exits
    // nonzero.
    host_.tool("which", "[ \"$1\" = tuned-adm ] && echo /usr/sbin/tuned-adm");
    // Logs each call first; "active" reads the state file, "profile" writes its remaining
    // arguments, "off" empties it, and any other subcommand exits 2.
    host_.tool("tuned-adm", "echo \"tuned-adm $*\" >>'" + log_ + "'\n" +
                                "case \"$1\" in\n"
                                "  active) if [ -s '" + state_ + "' ]; then printf 'Current active profile: %s\\n' "
                                "\"$(cat '" + state_ + "')\"; else echo 'No current active profile.'; fi ;;\n"
                                "  profile) shift; echo \"$*\" >'" + state_ + "' ;;\n"
                                "  off) : >'" + state_ + "' ;;\n"
                                "  *) exit 2 ;;\n"
                                "esac");
    // What a reload loads: whether the rule file then holds the write-through rule.
    loaded_ = host_.tool_dir() + "/udev.loaded";
    write_whole(loaded_, "");
    // Accepts only a rules reload, then appends to loaded_ whether the rule file held write
    // through at that moment.
    host_.tool("udevadm", "echo \"udevadm $*\" >>'" + log_ + "'\n[ \"$*\" = 'control --reload-rules' ] || exit 1\n"
                          "if grep -qF 'write through' '" + kRulePath + "' 2>/dev/null; then echo write-through; "
                          "else echo without; fi >>'" + loaded_ + "'");
  }
  RunResult fix(const std::vector<std::string>& args) { return host_.run_binary(CORVANE_FIX_BIN, args); }
  // The lines of the tools' log that change something (not the probes).
  std::vector<std::string> changing_calls() const {
    std::vector<std::string> out;
    for (const auto& line : file_lines(log_))
      if (line != "tuned-adm active") out.push_back(line);
    return out;
  }
  FixtureHost host_;
  std::string log_;
  std::string state_;
  std::string loaded_;
};

TEST_F(FixHostTest, ADryRunChangesNothing) {
  const std::string before = host_.tree_listing();
  RunResult r = fix(kBoth);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "ceph-tuned-adm: WARN\n"
            "  activate the tuned profile tuned-adm: balanced \u2192 network-latency\n"
            "udev_write_cache_check: WARN\n"
            "  install the write-through rule " + kRulePath + ": no rule file \u2192 write-through rule present\n"
            "  reload the udev rules udevadm: rules as loaded \u2192 rules reloaded\n");
  EXPECT_EQ(host_.tree_listing(), before);
  EXPECT_TRUE(host_.work_files().empty()) << "no record";
  // The message is only built when the check fails, so the vector is then non-empty and front() is
  // valid.
  EXPECT_TRUE(changing_calls().empty()) << changing_calls().front();
  EXPECT_EQ(read_whole(state_), "balanced\n");
}

// This test covers apply, a repeat apply, and then undo, all on the same host.
TEST_F(FixHostTest, ApplyFixesRecordsAndUndoRestoresByteForByte) {
  // A rule file of the site's own, which the fix keeps and adds to.
  host_.file(kRulePath, "# site rules\nKERNEL==\"sd*\", ATTR{queue/rotational}==\"0\"", 0640);
  const std::string before = host_.tree_listing();

  // With --apply, this run changes the host and writes its record to r.json.
  RunResult applied = fix(with({"--apply", "--record", "r.json"}, kBoth));
  ASSERT_EQ(applied.status, 0) << applied.out << applied.err;
  EXPECT_THAT(applied.out, HasSubstr("ceph-tuned-adm: WARN\n  activate the tuned profile tuned-adm: balanced \u2192 "
                                     "network-latency\n  now: PASS\n"));
  EXPECT_THAT(applied.out, HasSubstr("  now: PASS\nrecord: r.json\n"));
  // Apply goes in check order: the tuned profile first, then the udev reload.
  EXPECT_EQ(changing_calls(), (std::vector<std::string>{"tuned-adm profile network-latency",
                                                        "udevadm control --reload-rules"}));
  // The site's file has no final line feed, so apply adds one before appending kRule.
  EXPECT_EQ(read_whole(host_.tree_path(kRulePath)),
            "# site rules\nKERNEL==\"sd*\", ATTR{queue/rotational}==\"0\"\n" + kRule + "\n");
  // The backup keeps the original bytes exactly.
  EXPECT_EQ(read_whole(host_.tree_path(kRulePath + ".corvane-fix.bak")),
            "# site rules\nKERNEL==\"sd*\", ATTR{queue/rotational}==\"0\"");
  std::string record = host_.read_work_file("r.json");
  EXPECT_THAT(record, HasSubstr("\"format\": \"corvane-fix record 1\""));
  EXPECT_THAT(record, Not(HasSubstr("\"state\": \"planned\"")));
  // The audit agrees.
  RunResult audit = host_.run({"--check", "udev_write_cache_check", "-o", "a.tsv"});
  ASSERT_EQ(audit.status, 0) << audit.err;
  EXPECT_THAT(host_.read_work_file("a.tsv"), HasSubstr("udev_write_cache_check\tPASS\t"));

  // Nothing is left to do.
  const std::string fixed = host_.tree_listing();
  // Clears the log, so only calls from the second apply are counted.
  write_whole(log_, "");
  RunResult again = fix(with({"--apply", "--record", "r2.json"}, kBoth));
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(again.out, "ceph-tuned-adm: PASS\n  now: PASS\nudev_write_cache_check: PASS\n  now: PASS\n");
  EXPECT_EQ(host_.tree_listing(), fixed);
  EXPECT_TRUE(changing_calls().empty()) << changing_calls().front();
  // Only files from earlier steps are present; nothing new was recorded.
  EXPECT_EQ(host_.work_files(), (std::vector<std::string>{"a.tsv", "r.json"}));

  RunResult undone = fix({"--undo", "r.json"});
  ASSERT_EQ(undone.status, 0) << undone.out << undone.err;
  EXPECT_THAT(undone.out, HasSubstr("  restored: activate the tuned profile tuned-adm: network-latency \u2192 balanced\n"));
  // The rule file is back to its old bytes and 0640 mode, and the backup is gone.
  EXPECT_EQ(host_.tree_listing(), before);
  EXPECT_EQ(read_whole(state_), "balanced\n");
  // Undo goes in reverse: the udev reload comes before the tuned profile.
  EXPECT_EQ(changing_calls(), (std::vector<std::string>{"udevadm control --reload-rules", "tuned-adm profile balanced"}));
  // udev loads the rules of the fix, then on undo the site's own again.
  EXPECT_EQ(read_whole(loaded_), "write-through\nwithout\n");
  // The test process runs outside the mount namespace, so this checks the real /etc.
  EXPECT_NE(::access(kRulePath.c_str(), F_OK), 0) << "the host's own /etc is never written";
}

TEST_F(FixHostTest, JsonAndTheDefaultRecordName) {
  RunResult r = fix(with({"--apply", "--json"}, kBoth));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"mode\": \"apply\""));
  EXPECT_THAT(r.out, HasSubstr("\"status_after\": \"PASS\""));
  EXPECT_THAT(r.out, HasSubstr("\"exit_status\": 0\n}"));
  auto files = host_.work_files();
  ASSERT_EQ(files.size(), 1u);
  // Without --record, the record gets a default name: eight digits, a dash and six digits.
  EXPECT_THAT(files[0], ::testing::MatchesRegex("fix-[0-9]{8}-[0-9]{6}\\.json"));
  EXPECT_THAT(r.out, HasSubstr("\"record\": \"" + host_.work_dir() + "/" + files[0] + "\""));
}

TEST_F(FixHostTest, UnknownCheckOrBadUsageExitsTwo) {
  const std::string before = host_.tree_listing();
  // Three bad calls: an unknown check, no arguments, and --undo with no file; each must exit 2,
  // print only to stderr, and leave no trace.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--apply", "no-such-check"}, {}, {"--undo"}}) {
    RunResult r = fix(args);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_THAT(r.err, HasSubstr("error: "));
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(host_.tree_listing(), before);
  EXPECT_TRUE(host_.work_files().empty());
}

}  // namespace
}  // namespace corvane::testing
