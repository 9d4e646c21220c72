#pragma once
// Resolution of "~/" paths against HOME.

#include <string>
#include <string_view>

#include "result.h"

namespace corvane {

/// HOME was unset or not valid Unicode when a "~/" path needed it.
struct HomeUnset {};

/// Replaces a leading "~/" with HOME (one "/" between them); any other text
/// is returned unchanged.
Result<std::string, HomeUnset> expand_home(std::string_view path);

}  // namespace corvane
