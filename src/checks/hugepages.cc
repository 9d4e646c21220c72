/*
 * Compares the hugepage target from DESIRED_HUGEPAGES with the kernel's reservation in
 * /proc/sys/vm/nr_hugepages. probe_hugepages gathers both numbers, judge_hugepages turns them into
 * a verdict, and run chains the two into make_result.
 */
#include "checks/hugepages.h"

#include <fmt/format.h>

#include <limits>

#include "text.h"

namespace corvane {

std::uint64_t parse_hugepage_count(std::string_view text) {
  // Any parse failure, including a value past the 64-bit limit, becomes 0, which judge_hugepages
  // reads as no target.
  return parse_unsigned(text, std::numeric_limits<std::uint64_t>::max()).value_or(0);
}

std::uint64_t desired_hugepages(const EnvValue& value) {
  auto text = value.text();
  return text ? parse_hugepage_count(*text) : 0;
}

// Trims first because the kernel file ends in a newline, which parse_hugepage_count alone rejects;
// "512\n" gives 512.
std::uint64_t parse_nr_hugepages(std::string_view text) { return parse_hugepage_count(trim(text)); }

std::string_view HugepagesCheck::description() const {
  return "Ensures the required number of hugepages is allocated";
}

HugepageFacts probe_hugepages() {
  HugepageFacts facts;
  facts.desired = desired_hugepages(platform().env("DESIRED_HUGEPAGES"));
  // Read even without a target so every run probes the same files.
  auto file = platform().read_file("/proc/sys/vm/nr_hugepages");
  facts.allocated = file ? parse_nr_hugepages(*file) : 0;
  return facts;
}

Verdict judge_hugepages(const HugepageFacts& facts) {
  // Must come before the comparison: with a zero target, allocated < 0 never holds and every
  // reservation would pass.
  if (facts.desired == 0)
    return {Status::WARN, "Desired hugepages not configured",
            "Set the env var `DESIRED_HUGEPAGES` to the number you require."};
  // Equal counts pass; a target of 512 with 511 allocated fails.
  if (facts.allocated < facts.desired)
    return {Status::FAIL, fmt::format("Only {} hugepages allocated, {} required", facts.allocated, facts.desired),
            fmt::format("Increase hugepages: `echo {} > /proc/sys/vm/nr_hugepages && sysctl -p`", facts.desired)};
  return {Status::PASS, fmt::format("Hugepages allocated: {}/{}", facts.allocated, facts.desired), ""};
}

CheckResult HugepagesCheck::run() const { return make_result(id(), judge_hugepages(probe_hugepages())); }

}  // namespace corvane
