#pragma once
// The fix of "swap-off": every active swap device is switched off when free
// memory can take what is swapped out, and the swap lines of /etc/fstab are
// commented out so that swap stays off after a reboot.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "checks/swap_off.h"
#include "fix/change.h"
#include "fix/existing_file.h"
#include "utc_time.h"

namespace corvane {

/// What swapping off needs beyond the check's facts.
struct SwapFixFacts {
  std::optional<std::string> meminfo;  ///< /proc/meminfo, absent when unreadable
  ExistingFile fstab;                  ///< /etc/fstab as it is now
  mode_t fstab_mode = 0644;            ///< its permission bits, kept by the new file
  bool fstab_is_link = false;          ///< a symbolic link, which the fix does not replace by a file
  UtcTime now;                         ///< names the backup of /etc/fstab
};

/// The value in kB of a /proc/meminfo field ("MemAvailable"), absent when missing or unparsable.
std::optional<std::uint64_t> meminfo_kib(std::string_view meminfo, std::string_view field);

/// The memory swapoff needs, in kB: what is swapped out, plus a tenth of it
/// and 256 MiB for what the host allocates meanwhile.
std::uint64_t swapoff_needs_kib(std::uint64_t swapped_kib);

/// A swap device's name as swapon and /proc/swaps print it, with the
/// kernel's octal escapes ("\040" for a space, "\134" for a backslash)
/// turned back into their bytes: the name swapoff and swapon are given.
std::string decode_octal_escapes(std::string_view name);

/// The fstab text with "#" put before every line `fstab_line_is_swap`, every other byte as it was.
std::string comment_out_swap_lines(std::string_view fstab);

/// Plans from the check's facts and what else was read: a `swapoff` per
/// active device (its name decoded; shown as the check shows it) (refused with the figures in MiB when free memory cannot
/// take what is swapped out), and /etc/fstab with its swap lines commented
/// out, backed up beside it (refused when /etc/fstab is a symbolic link).
CheckPlan plan_swap(const SwapFacts& facts, const SwapFixFacts& more);

/// Reads /proc/meminfo, /etc/fstab (content and mode) and the clock.
SwapFixFacts probe_swap_fix();

/// Probes the host as the check does, then what the fix needs, and plans.
CheckPlan fix_swap();

}  // namespace corvane
