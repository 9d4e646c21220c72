#include "driver.h"

namespace corvane {

int run_driver(int, char**) { return 0; }

}  // namespace corvane
