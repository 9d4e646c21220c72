#pragma once
// The outputs of a report run: each rendered from the fleet straight into a
// temporary file beside its target (or to standard output), all of them
// before any is put in place, so that a run replaces every output file or
// none and no output is ever held whole in memory.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/model/fleet.h"
#include "output_sink.h"
#include "result.h"

namespace corvane::report {

/// The path that names standard output.
inline constexpr std::string_view kStandardOutput = "-";

/// A standard stream an output path names instead of a file.
enum class StandardStream { Output, Error };

/// The stream a path names: "-", /dev/stdout, /proc/self/fd/1 and
/// /dev/fd/1 standard output; /dev/stderr, /proc/self/fd/2 and /dev/fd/2
/// standard error; nothing for any other path.
std::optional<StandardStream> standard_stream(std::string_view path);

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

/// Where a file output's bytes go: the path as given when no symbolic link
/// is on its way (so that a relative path stays relative to the working
/// directory, which a caller may hold open while a parent is renamed), else
/// the path with every link followed, physical and absolute. Refuses
/// (status 2) a path that is or leads under /dev or /proc, a symbolic link
/// that leads nowhere, and a final file that exists and is not a regular
/// file; a final file that does not exist yet is created.
Result<std::string, OutputError> output_target(const std::string& path);

/// Resolves each file output by `output_target`; refuses two outputs to one
/// stream or file; renders each file output into a temporary file beside
/// its final file and syncs it, then renders the standard streams, and only
/// then renames the temporary files one after the other. On any error no
/// file is replaced and no temporary file stays; no output ever replaces a
/// symbolic link or anything under /dev or /proc. A stream is written as it
/// is rendered, so a render that failed part way would have written part of
/// it: the renderers fail, if at all, before their first byte.
Result<Unit, OutputError> write_outputs(const std::vector<FileOutput>& outputs, const Fleet& fleet);

}  // namespace corvane::report
