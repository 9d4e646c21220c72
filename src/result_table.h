#pragma once
// The printed view of a run's results: the table, its summary block, and
// printing either that or the JSON document.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "check_result.h"
#include "result.h"
#include "result_store.h"

namespace corvane {

/// The result table and the summary block.
std::string render_table(const std::vector<CheckResult>& results, bool colour, bool terminal = false);

/// The summary's PASS, FAIL and WARN lines, the counts in their statuses' colours.
std::string render_status_counts(std::size_t pass, std::size_t fail, std::size_t warn, bool colour);

/// Prints the table and summary, or the store's JSON document when format is "json".
Result<Unit> print_results(const ResultStore& store, const std::vector<CheckResult>& results, std::string_view format);

}  // namespace corvane
