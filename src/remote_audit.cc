#include "remote_audit.h"

#include <cstdio>

namespace corvane {

// Placeholder until the SSH client lands.
int run_remote_audit(const RemoteRequest&) {
  std::fputs("Error: remote audit is not available yet\n", stderr);
  return 1;
}

}  // namespace corvane
