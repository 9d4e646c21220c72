/*
 * Turns a check's verdict into its result, stamped with the platform clock and, when the lookup
 * succeeds, the local host name.
 */
#include "check_base.h"

#include "host_info.h"

namespace corvane {

CheckResult make_result(std::string_view check_id, Verdict verdict) {
  CheckResult r;
  r.check_id = std::string(check_id);
  r.status = verdict.status;
  r.output = std::move(verdict.output);
  r.suggestion = std::move(verdict.suggestion);
  r.timestamp = platform().now();
  auto host = get_local_hostname();
  if (host) r.origin_host = std::move(host.value());
  return r;
}

}  // namespace corvane
