/*
 * Decides whether swap is off. probe_swap collects the active devices and whether /etc/fstab still
 * declares swap. judge_swap turns those two facts into a PASS, or a WARN that names each problem.
 * The parse helpers turn swapon, /proc/swaps and fstab text into those facts. Active devices come
 * from swapon's name listing first, and from the kernel table only when swapon printed nothing.
 */
#include "checks/swap_off.h"

#include "host_info.h"
#include "text.h"

namespace corvane {
namespace {

// One suggestion text serves every WARN, whichever of the two problems caused it.
constexpr std::string_view kSuggestion =
    "Run `swapoff -a` to turn off all swap devices.\n"
    "Edit /etc/fstab and remove (or comment out) any line whose filesystem type is `swap`.\n"
    "Reboot the node to guarantee the change persists.";

// Active swap devices: swapon's listing when it prints anything, otherwise
// the kernel's own table.
std::vector<std::string> active_swap_devices() {
  std::string listed = run_trimmed({"swapon", "--noheadings", "--show=NAME"});
  // Any non-blank swapon output is final, even with a failing exit; the table is read only when
  // the trimmed output is empty.
  if (!listed.empty()) return parse_swapon_names(listed);
  auto table = platform().read_file("/proc/swaps");
  // An unreadable table counts as no active device.
  if (!table) return {};
  return parse_proc_swaps(*table);
}

bool fstab_has_swap() {
  auto text = platform().read_file("/etc/fstab");
  // An unreadable fstab counts as having no swap entry.
  return text && parse_fstab_has_swap(*text);
}

}  // namespace

std::vector<std::string> parse_swapon_names(std::string_view text) {
  std::vector<std::string> names;
  for (auto line : split_lines(text)) {
    auto name = trim(line);
    // Only blank lines are skipped; a name with inner spaces stays whole, e.g. "/var/swap file".
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

std::vector<std::string> parse_proc_swaps(std::string_view text) {
  std::vector<std::string> names;
  auto lines = split_lines(text);
  // Starting at 1 drops the first line whatever it holds, which skips the column header; an empty
  // text gives no lines and so no names.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto words = split_words(lines[i]);
    if (!words.empty()) names.emplace_back(words.front());
  }
  return names;
}

bool fstab_line_is_swap(std::string_view raw) {
  auto line = trim(raw);
  // A "#" starts a comment only at the front of the trimmed line; one later in the line stays part
  // of a field.
  if (line.empty() || line.front() == '#') return false;
  auto fields = split_words(line);
  // The third field is the filesystem type and must equal "swap" exactly: "swapfs" and "SWAP" do
  // not match, and "/mnt/swap" in the second field is ignored.
  return fields.size() >= 3 && fields[2] == "swap";
}

bool parse_fstab_has_swap(std::string_view text) {
  for (auto line : split_lines(text))
    if (fstab_line_is_swap(line)) return true;
  return false;
}

std::string_view SwapOffCheck::description() const {
  return "Ensures that swap is disabled – Ceph recommends no swap usage for optimal performance";
}

SwapFacts probe_swap() {
  SwapFacts facts;
  facts.devices = active_swap_devices();
  facts.in_fstab = fstab_has_swap();
  return facts;
}

Verdict judge_swap(const SwapFacts& facts) {
  if (facts.devices.empty() && !facts.in_fstab)
    return {Status::PASS, "Swap is completely disabled (no active swap devices and no swap entry in /etc/fstab)", ""};
  std::vector<std::string> issues;
  // When only fstab is at fault the message still opens with this text, e.g. "No active swap
  // devices; Swap entry still present in /etc/fstab".
  if (facts.devices.empty())
    issues.emplace_back("No active swap devices");
  else
    issues.push_back("Active swap devices: " + join(facts.devices, ", "));
  if (facts.in_fstab) issues.emplace_back("Swap entry still present in /etc/fstab");
  return {Status::WARN, join(issues, "; "), std::string(kSuggestion)};
}

CheckResult SwapOffCheck::run() const { return make_result(id(), judge_swap(probe_swap())); }

}  // namespace corvane
