// Entry point of corvane-fix: a thin shell over its driver.

#include "fix/fix_driver.h"

int main(int argc, char** argv) { return corvane::run_fix(argc, argv); }
