#include "report/output/output_files.h"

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

Result<Unit, OutputError> write_outputs(const std::vector<FileOutput>& outputs, const Fleet& fleet) {
  std::vector<std::string> texts;
  texts.reserve(outputs.size());
  for (const auto& o : outputs) {
    auto text = o.render(fleet);
    if (!text) {
      if (o.path == kStandardOutput) return OutputError{text.error().message, 2};
      return OutputError{fmt::format("{}: {}", o.path, text.error().message), 2};
    }
    texts.push_back(std::move(*text));
  }
  for (const auto& o : outputs)
    if (o.path != kStandardOutput)
      if (auto checked = check_target(o.path); !checked) return checked.error();
  std::vector<std::string> temps(outputs.size());
  std::vector<std::string> made;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].path == kStandardOutput) continue;
    auto temp = platform().write_temp_beside(outputs[i].path, texts[i]);
    if (!temp) {
      discard(made);
      return failed(outputs[i].path, temp.error());
    }
    temps[i] = *temp;
    made.push_back(*temp);
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].path != kStandardOutput) continue;
    if (auto w = platform().write_stdout(texts[i]); !w) {
      discard(made);
      return OutputError{fmt::format("the report could not be written to standard output: {}", w.error().message()), 3};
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
