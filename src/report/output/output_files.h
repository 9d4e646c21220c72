#pragma once
// The outputs of a report run: each rendered from the fleet, all rendered and
// written to temporary files before any is put in place, so that a run
// replaces every output file or none.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "report/model/fleet.h"
#include "result.h"

namespace corvane::report {

/// The path that names standard output.
inline constexpr std::string_view kStandardOutput = "-";

/// One output: where it goes ("-": standard output) and how it is rendered.
struct FileOutput {
  std::string path;
  std::function<Result<std::string>(const Fleet&)> render;
};

/// Why the outputs were not written, with the exit status that says so: 2
/// for an output file, 3 when standard output could not be written.
struct OutputError {
  std::string message;
  int status = 2;
};

/// Renders every output; refuses a target that exists and is not a regular
/// file (a device, FIFO, directory or a symbolic link to one); writes each
/// file output to a synced temporary file beside its target, then standard
/// output, and only then renames the temporary files one after the other.
/// On any error no target is replaced and no temporary file stays.
Result<Unit, OutputError> write_outputs(const std::vector<FileOutput>& outputs, const Fleet& fleet);

}  // namespace corvane::report
