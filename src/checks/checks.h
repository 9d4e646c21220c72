#pragma once
// The registry of the thirteen checks, in registry order.

#include <string>
#include <vector>

#include "check_base.h"
#include "check_ids.h"

namespace corvane {

/// A new list of every check, in the order of `kCheckIds`.
CheckList all_checks();

/// A copy of the registry's ids.
std::vector<std::string> available_ids();

}  // namespace corvane
