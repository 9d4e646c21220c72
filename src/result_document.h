#pragma once
// One result as the audit's JSON document holds it: the member names that
// the audit writes and the fleet report reads, and the writing of them.

#include <string_view>

#include "check_result.h"
#include "json/json_writer.h"

namespace corvane {

/// The members of a result in the audit's JSON document.
namespace result_member {
inline constexpr std::string_view kCheckId = "check_id";
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kOutput = "output";
inline constexpr std::string_view kSuggestion = "suggestion";
inline constexpr std::string_view kTimestamp = "timestamp";
inline constexpr std::string_view kOriginHost = "origin_host";
}  // namespace result_member

/// Writes the check id, status, output, suggestion and timestamp of a
/// result, in that order, as members of the object the writer has open.
void write_result_members(JsonWriter& w, const CheckResult& r);

}  // namespace corvane
