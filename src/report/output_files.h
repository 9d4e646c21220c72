#pragma once
// The outputs of a report run: each rendered from the fleet straight into a
// temporary file beside its target (or to standard output), all of them
// before any is put in place, so that a run replaces every output file or
// none and no output is ever held whole in memory.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/fleet.h"
#include "report/output_sink.h"
#include "result.h"

namespace corvane::report {

/// The path that names standard output.
inline constexpr std::string_view kStandardOutput = "-";

/// Renders one output into a sink as it goes.
using RenderInto = std::function<Result<Unit>(const Fleet&, OutputSink&)>;
/// Renders one output as a whole text.
using RenderWhole = std::function<Result<std::string>(const Fleet&)>;

/// One output: where it goes ("-": standard output) and how it is rendered.
struct FileOutput {
  FileOutput(std::string path, RenderInto render) : path(std::move(path)), render(std::move(render)) {}
  /// An output rendered whole, then written.
  FileOutput(std::string path, RenderWhole whole);

  std::string path;
  RenderInto render;
};

/// Why the outputs were not written, with the exit status that says so: 2
/// for an output file, 3 when standard output could not be written.
struct OutputError {
  std::string message;
  int status = 2;
};

/// Refuses a target that exists and is not a regular file (a device, FIFO,
/// directory or a symbolic link to one); renders each file output into a
/// temporary file beside its target and syncs it, then renders standard
/// output, and only then renames the temporary files one after the other.
/// On any error no target is replaced and no temporary file stays. Standard
/// output is written as it is rendered, so a render that failed part way
/// would have written part of it: the renderers fail, if at all, before
/// their first byte.
Result<Unit, OutputError> write_outputs(const std::vector<FileOutput>& outputs, const Fleet& fleet);

}  // namespace corvane::report
