#pragma once
// The order of the checks in every view: the audit's registry order, then
// ids the registry does not know, alphabetically.

#include <string>
#include <vector>

namespace corvane::report {

/// The ids, each once, in the audit's registry order, then unknown ids alphabetically.
std::vector<std::string> order_checks(const std::vector<std::string>& ids);

}  // namespace corvane::report
