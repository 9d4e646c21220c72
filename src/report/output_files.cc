#include "report/output_files.h"

#include <fmt/format.h>

#include "platform.h"

namespace corvane::report {
namespace {

OutputError failed(const std::string& path, const IoError& e) {
  return OutputError{fmt::format("{}: {}", path, e.message()), 2};
}

// Removes the temporary files made so far; the first error is what the run reports.
void discard(const std::vector<std::string>& temps) {
  for (const auto& t : temps) (void)platform().remove(t);
}

// A target that exists must be a regular file (through any symbolic link):
// a rename would put a regular file in place of a device or FIFO.
Result<Unit, OutputError> check_target(const std::string& path) {
  auto meta = platform().stat(path);
  if (!meta) {
    if (meta.error().not_found()) return Unit{};
    return failed(path, meta.error());
  }
  if (meta->is_regular()) return Unit{};
  return OutputError{fmt::format("{}: {}; refusing to replace it", path, meta->is_dir() ? "a directory" : "not a regular file"), 2};
}

}  // namespace

FileOutput::FileOutput(std::string path, RenderWhole whole) : path(std::move(path)) {
  render = [whole = std::move(whole)](const Fleet& fleet, OutputSink& sink) -> Result<Unit> {
    auto text = whole(fleet);
    if (!text) return text.error();
    sink.buffer() += *text;
    return Unit{};
  };
}

Result<Unit, OutputError> write_outputs(const std::vector<FileOutput>& outputs, const Fleet& fleet) {
  for (const auto& o : outputs)
    if (o.path != kStandardOutput)
      if (auto checked = check_target(o.path); !checked) return checked.error();
  // Each file output is rendered into its temporary file, so that at most one
  // part of one output is in memory at a time.
  std::vector<std::string> temps(outputs.size());
  std::vector<std::string> made;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const FileOutput& o = outputs[i];
    if (o.path == kStandardOutput) continue;
    auto file = platform().create_temp_beside(o.path);
    if (!file) {
      discard(made);
      return failed(o.path, file.error());
    }
    TempFileSink sink(**file);
    auto rendered = o.render(fleet, sink);
    if (!rendered) {
      discard(made);
      return OutputError{fmt::format("{}: {}", o.path, rendered.error().message), 2};
    }
    sink.flush();
    if (sink.error()) {
      discard(made);
      return failed(o.path, *sink.error());
    }
    auto kept = (*file)->keep();
    if (!kept) {
      discard(made);
      return failed(o.path, kept.error());
    }
    temps[i] = *kept;
    made.push_back(*kept);
  }
  for (const auto& o : outputs) {
    if (o.path != kStandardOutput) continue;
    StdoutSink sink;
    auto rendered = o.render(fleet, sink);
    if (!rendered) {
      discard(made);
      return OutputError{rendered.error().message, 2};
    }
    sink.flush();
    if (sink.error()) {
      discard(made);
      return OutputError{fmt::format("the report could not be written to standard output: {}", sink.error()->message()), 3};
    }
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].path == kStandardOutput) continue;
    if (auto r = platform().rename(temps[i], outputs[i].path); !r) {
      // The ones renamed already cannot be taken back; the rest stay as they were.
      std::vector<std::string> left;
      for (std::size_t k = i; k < outputs.size(); ++k)
        if (!temps[k].empty()) left.push_back(temps[k]);
      discard(left);
      return failed(outputs[i].path, r.error());
    }
  }
  return Unit{};
}

}  // namespace corvane::report
