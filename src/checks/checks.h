#pragma once
// The registry of the thirteen checks, in registry order.

#include <string>
#include <vector>

#include "check_base.h"

namespace corvane {

/// A new list of every check, in registry order.
CheckList all_checks();

/// The check ids in registry order, built once on first use.
const std::vector<std::string>& CHECK_IDS();

/// A copy of the registry's ids.
std::vector<std::string> available_ids();

}  // namespace corvane
