// The remote audit's place in the node build, which has neither it nor its
// libraries: a remote audit asked of it ends with this error.

#include "remote/remote_audit.h"

namespace corvane {

Result<Unit, RemoteStop> run_remote_audit(const RemoteRequest&) {
  return RemoteStop{1, "remote audits are not part of this build (corvane-audit has them)", true};
}

}  // namespace corvane
