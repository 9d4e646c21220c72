#include "report/output/output_files.h"

#include <fmt/format.h>

#include <cerrno>
#include <deque>

#include "platform.h"
#include "text.h"

namespace corvane::report {
namespace {

// As the kernel allows in one path resolution.
constexpr int kMaxLinks = 40;

OutputError failed(const std::string& path, const IoError& e) {
  return OutputError{fmt::format("{}: {}", path, e.message()), 2};
}

OutputError refused(const std::string& path, std::string_view why) {
  return OutputError{fmt::format("{}: {}; refusing to replace it", path, why), 2};
}

// The file systems of devices and processes: a file there is never an
// output's to replace, and a name there may stand for another file entirely.
std::optional<std::string_view> special_tree(std::string_view physical) {
  for (std::string_view root : {"/dev", "/proc"})
    if (physical == root || (starts_with(physical, root) && physical[root.size()] == '/')) return root;
  return std::nullopt;
}

// Removes the temporary files made so far; the first error is what the run reports.
void discard(const std::vector<std::string>& temps) {
  for (const auto& t : temps) (void)platform().remove(t);
}

void push_components(std::deque<std::string>& todo, std::string_view path) {
  auto parts = split_all(path, '/');
  for (auto it = parts.rbegin(); it != parts.rend(); ++it)
    if (!it->empty() && *it != ".") todo.emplace_front(*it);
}

std::string parent_of(const std::string& physical) {
  auto slash = physical.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string() : physical.substr(0, slash);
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

std::optional<StandardStream> standard_stream(std::string_view path) {
  if (path == kStandardOutput || path == "/dev/stdout" || path == "/proc/self/fd/1" || path == "/dev/fd/1")
    return StandardStream::Output;
  if (path == "/dev/stderr" || path == "/proc/self/fd/2" || path == "/dev/fd/2") return StandardStream::Error;
  return std::nullopt;
}

Result<std::string, OutputError> output_target(const std::string& path) {
  if (path.empty()) return failed(path, IoError::os(ENOENT));
  std::deque<std::string> todo;
  // "" stands for the root: every resolved path is "" or "/a/b".
  std::string resolved;
  if (!path.starts_with('/')) {
    // The working directory is a directory the process holds, physical
    // already: its path is taken as it is, not looked up again.
    auto cwd = platform().current_dir();
    if (!cwd) return failed(path, cwd.error());
    resolved = *cwd;
    while (resolved.ends_with('/')) resolved.pop_back();
    if (auto root = special_tree(resolved)) return refused(path, fmt::format("under {}", *root));
  }
  push_components(todo, path);
  bool via_link = false;    // a symbolic link was followed on the way
  bool final_link = false;  // the final name is one a link gave
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == "..") {
      resolved = parent_of(resolved);
      continue;
    }
    std::string next = resolved + "/" + part;
    if (auto root = special_tree(next)) {
      if (!via_link) return refused(path, fmt::format("under {}", *root));
      std::string leads_to = next;
      for (const auto& rest : todo) leads_to += "/" + rest;
      return refused(path, fmt::format("leads to {}, under {}", leads_to, *root));
    }
    auto meta = platform().lstat(next);
    if (!meta) {
      if (!meta.error().not_found() || !todo.empty()) return failed(path, meta.error());
      if (final_link) return refused(path, fmt::format("a symbolic link that leads to {}, which does not exist", next));
      return via_link ? next : path;  // a new file
    }
    if (meta->is_symlink()) {
      if (++links > kMaxLinks) return failed(path, IoError::os(ELOOP));
      auto target = platform().read_link(next);
      if (!target) return failed(path, target.error());
      via_link = true;
      final_link = final_link || todo.empty();
      if (target->starts_with('/')) resolved.clear();
      push_components(todo, *target);
      continue;
    }
    resolved = std::move(next);
    if (todo.empty()) {
      if (meta->is_regular()) return via_link ? resolved : path;
      return refused(path, meta->is_dir() ? "a directory" : "not a regular file");
    }
    if (!meta->is_dir()) return failed(path, IoError::os(ENOTDIR));
  }
  // Only ".." and "." were left: the root or a directory.
  return refused(path, "a directory");
}

Result<Unit, OutputError> write_outputs(const std::vector<FileOutput>& outputs, const Fleet& fleet) {
  // Where each output goes: a standard stream, or its final file.
  std::vector<std::optional<StandardStream>> streams(outputs.size());
  std::vector<std::string> finals(outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    streams[i] = standard_stream(outputs[i].path);
    if (!streams[i]) {
      auto target = output_target(outputs[i].path);
      if (!target) return target.error();
      finals[i] = std::move(*target);
    }
    for (std::size_t k = 0; k < i; ++k) {
      bool same = streams[i] ? streams[k] == streams[i] : !streams[k] && finals[k] == finals[i];
      if (same)
        return OutputError{fmt::format("{}: the same {} as {}; refusing to write two outputs to it", outputs[i].path,
                                       streams[i] ? "stream" : "file", outputs[k].path),
                           2};
    }
  }
  // Each file output is rendered into its temporary file, so that at most one
  // part of one output is in memory at a time.
  std::vector<std::string> temps(outputs.size());
  std::vector<std::string> made;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const FileOutput& o = outputs[i];
    if (streams[i]) continue;
    auto file = platform().create_temp_beside(finals[i]);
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
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (!streams[i]) continue;
    const bool to_error = *streams[i] == StandardStream::Error;
    StdoutSink out;
    StderrSink err;
    OutputSink& sink = to_error ? static_cast<OutputSink&>(err) : out;
    auto rendered = outputs[i].render(fleet, sink);
    if (!rendered) {
      discard(made);
      return OutputError{rendered.error().message, 2};
    }
    sink.flush();
    if (sink.error()) {
      discard(made);
      return OutputError{fmt::format("the report could not be written to standard {}: {}", to_error ? "error" : "output",
                                     sink.error()->message()),
                         3};
    }
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (streams[i]) continue;
    if (auto r = platform().rename(temps[i], finals[i]); !r) {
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
