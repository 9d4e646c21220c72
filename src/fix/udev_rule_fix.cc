/*
 * Plans the fix of udev_write_cache_check from the rule file the probe found, if any. The new
 * content is that file's text, or nothing, with a line end added when missing, then
 * CEPH_WRITE_THROUGH_RULE and a line end. It is installed at UDEV_RULE_PATHS[0] with mode 0644. A
 * second change runs udevadm control --reload-rules, and its undo runs the same command. A file
 * that was found but could not be read is refused with the read error.
 */
#include "fix/udev_rule_fix.h"

#include <fmt/format.h>

#include <string>

namespace corvane {

std::string udev_rule_backup_path(const std::string& path) { return path + ".corvane-fix.bak"; }

CheckPlan plan_udev_rule(const UdevRuleFacts& facts) {
  CheckPlan plan;
  plan.check_id = "udev_write_cache_check";
  plan.status = judge_udev_rule(facts).status;
  if (plan.status == Status::PASS) return plan;
  // A known path whose text holds an error instead of content.
  if (facts.path && !facts.text) {
    plan.refused = fmt::format("cannot read {}: {}", *facts.path, facts.text.error().message());
    return plan;
  }
  const std::string target(UDEV_RULE_PATHS[0]);
  std::string content = facts.path ? *facts.text : std::string();
  if (!content.empty() && content.back() != '\n') content += '\n';
  content += CEPH_WRITE_THROUGH_RULE;
  content += '\n';

  InstallFile install;
  install.path = target;
  install.content = std::move(content);
  install.mode = 0644;
  std::string from = "no rule file";
  // Only a file at the target is replaced, so only then are its content and a backup kept; content
  // found at another path is copied into a new file at the target.
  if (facts.path == target) {
    install.previous = *facts.text;
    install.backup = udev_rule_backup_path(target);
    from = "no write-through rule";
  } else if (facts.path) {
    // The file under /lib stays as it is; the one under /etc overrides it.
    from = fmt::format("no write-through rule in {}", *facts.path);
  }
  plan.changes.push_back(
      Change{"install the write-through rule", target, std::move(from), "write-through rule present", install});
  plan.changes.push_back(Change{"reload the udev rules", "udevadm", "rules as loaded", "rules reloaded",
                                RunCommand{{"udevadm", "control", "--reload-rules"},
                                           {"udevadm", "control", "--reload-rules"}}});
  return plan;
}

CheckPlan fix_udev_rule() { return plan_udev_rule(probe_udev_rule()); }

}  // namespace corvane
