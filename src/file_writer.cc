#include "file_writer.h"

#include <cerrno>

namespace corvane {
namespace {

// Far more numbered names than runs in one second could ever take.
constexpr unsigned kMaxNumber = 10000;

}  // namespace

Result<FileId> write_file(const std::string& path, std::string_view data, WriteMode mode,
                          const std::optional<FileId>& expected) {
  auto written = platform().write_file(path, data, mode, expected);
  if (written) return *written;
  const IoError& e = written.error();
  // O_NOFOLLOW reports a symbolic link at the path as ELOOP; in a sticky
  // world-writable directory the kernel may refuse one with EACCES instead.
  if (e.kind == IoError::Kind::Os && e.errnum == ELOOP)
    return Error{"refusing to write through the symbolic link " + path};
  if (e.kind == IoError::Kind::Os && e.errnum == EACCES) {
    if (auto meta = platform().lstat(path); meta && meta->is_symlink())
      return Error{"refusing to write through the symbolic link " + path};
  }
  if (e.kind == IoError::Kind::Replaced)
    return Error{"refusing to write to " + path + ": the file was replaced after it was created"};
  return Error{e.message()};
}

std::string numbered_path(const std::string& path, unsigned n) {
  if (n <= 1) return path;
  auto slash = path.rfind('/');
  auto name_start = slash == std::string::npos ? 0 : slash + 1;
  auto dot = path.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string::npos || dot <= name_start) return path + "-" + std::to_string(n);
  return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
}

Result<CreatedFile> create_numbered(const std::string& path, std::string_view data) {
  for (unsigned n = 1;; ++n) {
    std::string candidate = numbered_path(path, n);
    auto written = platform().write_file(candidate, data, WriteMode::CreateNew, std::nullopt);
    if (written) return CreatedFile{std::move(candidate), *written};
    const IoError& e = written.error();
    if (e.kind != IoError::Kind::Os || e.errnum != EEXIST || n == kMaxNumber) return Error{e.message()};
  }
}

}  // namespace corvane
