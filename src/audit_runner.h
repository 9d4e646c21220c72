#pragma once
// Runs one group's checks in order.

#include <vector>

#include "audit_definition.h"
#include "result.h"
#include "result_store.h"

namespace corvane {

/// The runner for one group run.
class AuditRunner {
 public:
  AuditRunner(CheckGroup group, ResultStore store)
      : group_(std::move(group)), store_(std::move(store)) {}
  /// Tests /proc, writes the report header, then runs every check in order.
  Result<std::vector<CheckResult>> execute();
  /// The store, which knows the report file once the header is written.
  ResultStore& store() { return store_; }

 private:
  CheckGroup group_;
  ResultStore store_;
};

}  // namespace corvane
