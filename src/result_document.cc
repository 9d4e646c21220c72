/*
 * Writes a result's check id, status text, output, suggestion and timestamp into the object a
 * JsonWriter has open, with the timestamp ending in "Z".
 */
#include "result_document.h"

#include "utc_time.h"

namespace corvane {

void write_result_members(JsonWriter& w, const CheckResult& r) {
  w.key(result_member::kCheckId);
  w.value(r.check_id);
  w.key(result_member::kStatus);
  w.value(status_text(r.status));
  w.key(result_member::kOutput);
  w.value(r.output);
  w.key(result_member::kSuggestion);
  w.value(r.suggestion);
  w.key(result_member::kTimestamp);
  w.value(format_rfc3339(r.timestamp, "Z"));
}

}  // namespace corvane
