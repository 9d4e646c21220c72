/*
 * Plans the fix of the swap-off check from two probes: probe_swap gives the active devices and
 * whether /etc/fstab has swap lines, and probe_swap_fix reads /proc/meminfo, the fstab's content,
 * mode and link status, and the clock. plan_swap first requires MemAvailable to cover
 * swapoff_needs_kib of what SwapTotal minus SwapFree shows swapped out. It then adds one swapoff
 * change per device, named through decode_octal_escapes. It also adds an InstallFile that comments
 * out the fstab's swap lines through comment_out_swap_lines and keeps a dated backup. Every
 * refusal returns a plan with no changes; the device changes are dropped as well when the fstab
 * cannot be edited.
 */
#include "fix/swap_fix.h"

#include <fmt/format.h>

#include <limits>

#include "platform.h"
#include "text.h"

namespace corvane {

namespace {
constexpr const char* kFstab = "/etc/fstab";
// meminfo values are in kB, so dividing by this gives MiB; 256 * kMiB is 262144 kB.
constexpr std::uint64_t kMiB = 1024;  // in kB
}  // namespace

// The whole name before the first colon must match, so "Mem" does not match "MemAvailable", and
// the first matching line decides. A value is one word, or two words when the second is "kB";
// anything else is absent. The cap of a quarter of the range keeps swapoff_needs_kib's x + x/10 +
// 262144 inside uint64_t.
std::optional<std::uint64_t> meminfo_kib(std::string_view meminfo, std::string_view field) {
  for (auto line : split_lines(meminfo)) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos || line.substr(0, colon) != field) continue;
    auto words = split_words(line.substr(colon + 1));
    if (words.empty() || (words.size() == 2 && words[1] != "kB") || words.size() > 2) return std::nullopt;
    return parse_unsigned(words[0], std::numeric_limits<std::uint64_t>::max() / 4);
  }
  return std::nullopt;
}

// Example: 831596 kB swapped gives 831596 + 83159 + 262144 = 1176899 kB, shown as 1150 MiB once
// rounded up.
std::uint64_t swapoff_needs_kib(std::uint64_t swapped_kib) { return swapped_kib + swapped_kib / 10 + 256 * kMiB; }

std::string decode_octal_escapes(std::string_view name) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Three octal digits make one byte, so the first is at most 3.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] >= '0' && name[i + 1] <= '3' && octal(name[i + 2]) &&
        octal(name[i + 3])) {
      // Example: \040 gives 0*64 + 4*8 + 0 = 32, a space. i + 3 < size keeps all three digits
      // inside the string. A backslash not starting an escape is copied as it is, so in \\040 the
      // first backslash stays and \040 after it becomes a space.
      out += static_cast<char>((name[i + 1] - '0') * 64 + (name[i + 2] - '0') * 8 + (name[i + 3] - '0'));
      i += 3;
    } else {
      out += name[i];
    }
  }
  return out;
}

std::string comment_out_swap_lines(std::string_view fstab) {
  std::string out;
  out.reserve(fstab.size() + 16);
  std::size_t start = 0;
  while (start < fstab.size()) {
    std::size_t nl = fstab.find('\n', start);
    // Each line keeps its own "\n", so line ends are copied byte for byte. The swap test sees the
    // line without "\n", with any "\r" still in it. A last line without a line end is taken whole,
    // and empty input gives empty output.
    std::size_t end = nl == std::string_view::npos ? fstab.size() : nl + 1;
    std::string_view line = fstab.substr(start, end - start);
    std::string_view body = nl == std::string_view::npos ? line : line.substr(0, line.size() - 1);
    if (fstab_line_is_swap(body)) out += '#';
    out += line;
    start = end;
  }
  return out;
}

CheckPlan plan_swap(const SwapFacts& facts, const SwapFixFacts& more) {
  Verdict verdict = judge_swap(facts);
  // The plan starts with the check's status and no changes; a passing check gets nothing more.
  CheckPlan plan{"swap-off", verdict.status, {}, std::nullopt, std::nullopt};
  if (verdict.status == Status::PASS) return plan;
  if (!facts.devices.empty()) {
    std::optional<std::uint64_t> available, total, free;
    if (more.meminfo) {
      available = meminfo_kib(*more.meminfo, "MemAvailable");
      total = meminfo_kib(*more.meminfo, "SwapTotal");
      free = meminfo_kib(*more.meminfo, "SwapFree");
    }
    if (!available || !total || !free) {
      plan.refused = "cannot tell from /proc/meminfo (MemAvailable, SwapTotal, SwapFree) whether free memory "
                     "can take what is swapped out";
      return plan;
    }
    // Clamped to zero when SwapFree exceeds SwapTotal, so the subtraction cannot wrap.
    std::uint64_t swapped = *total > *free ? *total - *free : 0;
    std::uint64_t needed = swapoff_needs_kib(swapped);
    if (*available < needed) {
      // Swap in use and free memory are rounded down to MiB and the need is rounded up, so a
      // shortfall of one kB still shows a larger need than what is free.
      plan.refused = fmt::format(
          "swap in use {} MiB, free memory {} MiB: switching swap off needs {} MiB (what is swapped out, a tenth "
          "more and 256 MiB)",
          swapped / kMiB, *available / kMiB, (needed + kMiB - 1) / kMiB);
      return plan;
    }
    for (const auto& device : facts.devices) {
      // The change shows the device as the check lists it, escapes included; the command gets the
      // decoded name, and swapon is its undo.
      plan.changes.push_back({"switch swap off", device, "active", "off",
                              RunCommand{{"swapoff", decode_octal_escapes(device)}, {"swapon", decode_octal_escapes(device)}}});
    }
  }
  if (facts.in_fstab) {
    if (more.fstab.error || more.fstab_is_link) {
      // The whole plan is refused, including the swapoff changes already added, not only the fstab
      // edit.
      plan.changes.clear();
      plan.refused = more.fstab.error ? *more.fstab.error
                                      : std::string(kFstab) + " is a symbolic link: comment out its swap lines by hand";
      return plan;
    }
    // No fstab content (the file does not exist) or no swap line in it plans no edit.
    if (more.fstab.content) {
      std::string edited = comment_out_swap_lines(*more.fstab.content);
      if (edited != *more.fstab.content) {
        std::string backup = std::string(kFstab) + ".corvane-" + format_compact(more.now);
        plan.changes.push_back({"comment out the swap lines (backup " + backup + ")", kFstab, "swap entry present",
                                "swap lines commented out",
                                InstallFile{kFstab, std::move(edited), more.fstab_mode, more.fstab.content, backup}});
      }
    }
  }
  return plan;
}

SwapFixFacts probe_swap_fix() {
  SwapFixFacts more;
  auto meminfo = platform().read_file("/proc/meminfo");
  if (meminfo) more.meminfo = std::move(*meminfo);
  more.fstab = read_existing_file(kFstab);
  // lstat does not follow a link, so a symbolic link is seen as one. When lstat fails, the mode
  // stays 0644 and the file counts as no link. The mask keeps the permission bits and drops the
  // file type, so 0100644 becomes 0644.
  if (auto meta = platform().lstat(kFstab)) {
    more.fstab_mode = meta->mode & 07777;
    more.fstab_is_link = meta->is_symlink();
  }
  more.now = platform().now();
  return more;
}

CheckPlan fix_swap() {
  SwapFacts facts = probe_swap();
  return plan_swap(facts, probe_swap_fix());
}

}  // namespace corvane
