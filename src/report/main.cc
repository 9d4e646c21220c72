// Entry point of corvane-report: a thin shell over its driver.

#include "report/report_driver.h"

int main(int argc, char** argv) { return corvane::report::run_report(argc, argv); }
