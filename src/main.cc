// Entry point: a thin shell over the driver.

#include "driver.h"

int main(int argc, char** argv) { return corvane::run_driver(argc, argv); }
