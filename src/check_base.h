#pragma once
// What a check is and what it produces.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check_result.h"
#include "platform.h"

namespace corvane {

/// What a check decided from the facts it gathered: the outcome and its texts.
struct Verdict {
  Status status = Status::WARN;
  std::string output;
  std::string suggestion;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

/// The interface every check implements; checks are stateless. Each one
/// probes the host through the platform seam, judges the facts in a pure
/// function to a Verdict and builds its one result with make_result.
class CheckBase {
 public:
  virtual ~CheckBase() = default;
  /// The check id, unique among checks.
  virtual std::string_view id() const = 0;
  /// What the check verifies, for the listings.
  virtual std::string_view description() const = 0;
  /// Probes the host and returns exactly one result; never fails.
  virtual CheckResult run() const = 0;
};

/// An owned list of checks.
using CheckList = std::vector<std::unique_ptr<CheckBase>>;

/// Builds a result from a verdict, stamped with the UTC clock and the local
/// host name, read once each now that the outcome is known.
CheckResult make_result(std::string_view check_id, Verdict verdict);

}  // namespace corvane
