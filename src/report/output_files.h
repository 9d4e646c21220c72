#pragma once
// The output files of a report run: each rendered from the fleet, all
// rendered before any is written, each written atomically.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "report/fleet.h"
#include "result.h"

namespace corvane::report {

/// One output file: where it goes and how it is rendered.
struct FileOutput {
  std::string path;
  std::function<Result<std::string>(const Fleet&)> render;
};

/// Writes data to path through a temporary file in the same directory, then
/// rename; the file gets mode 0666 less the umask, an old one stays whole on error.
Result<Unit> write_atomically(const std::string& path, std::string_view data);

/// Renders every output, then writes each; nothing is written when a render fails.
Result<Unit> write_outputs(const std::vector<FileOutput>& outputs, const Fleet& fleet);

}  // namespace corvane::report
