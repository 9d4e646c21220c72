#pragma once
// Input documents and compact views of the runs read, for the tests of
// corvane-report's reading and binding.

#include <string>

#include "check_result.h"
#include "report/model/fleet.h"

namespace corvane::report::testing {

/// A report header line as the audit writes it.
inline const std::string kReportHeader =
    "# Audit run @ 2025-01-31T09:15:02+00:00 | version: 2.1.1-modified (git:7f97590)\n";

/// An audit report with one swap-off row of this status.
inline std::string row_file(const std::string& status) {
  return kReportHeader + "swap-off\t" + status + "\tswap\t\n";
}

/// A JSON document with one swap-off result; origin "" writes a null origin_host.
inline std::string json_doc(const std::string& origin, const std::string& status = "PASS",
                            const std::string& stamp = "2025-01-31T09:15:02Z") {
  return "{\"timestamp\": \"" + stamp + "\", \"results\": [{\"check_id\": \"swap-off\", \"status\": \"" + status +
         "\", \"output\": \"o\", \"suggestion\": \"\", \"timestamp\": \"" + stamp + "\", \"origin_host\": " +
         (origin.empty() ? std::string("null") : "\"" + origin + "\"") + "}]}\n";
}

/// host=status (or =stage) per row, the document's own name in brackets
/// when it differs, for comparing views compactly.
inline std::string rows_of(const RunSet& set) {
  std::string out;
  for (const auto& r : set.runs) {
    if (!out.empty()) out += " ";
    out += r.host + "=";
    out += r.error ? r.error->stage : std::string(status_text(r.results.at(0).status));
    if (r.source.origin_host) out += "(" + *r.source.origin_host + ")";
  }
  return out;
}

}  // namespace corvane::report::testing
