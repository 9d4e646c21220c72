#pragma once
// A sink for tests: keeps every part it is handed, and can fail its writes
// from a given part on.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output_sink.h"

namespace corvane::testing {

/// Keeps every part handed on; writes fail with fail_with once `fail_at` parts were taken.
class PartsSink : public OutputSink {
 public:
  explicit PartsSink(std::size_t spill_at, std::size_t fail_at = SIZE_MAX, int fail_with = 0)
      : OutputSink(spill_at), fail_at_(fail_at), fail_with_(fail_with) {}
  std::vector<std::string> parts;
  std::size_t attempts = 0;

  std::string joined() const {
    std::string all;
    for (const auto& p : parts) all += p;
    return all;
  }

 protected:
  Result<Unit, IoError> write(std::string_view text) override {
    ++attempts;
    if (parts.size() == fail_at_) return IoError::os(fail_with_);
    parts.emplace_back(text);
    return Unit{};
  }

 private:
  std::size_t fail_at_;
  int fail_with_;
};

}  // namespace corvane::testing
