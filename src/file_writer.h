#pragma once
// Writing files through the platform seam: never through a symbolic link at
// the path, only into the file expected, and new names that never replace
// an existing file.

#include <optional>
#include <string>
#include <string_view>

#include "platform.h"
#include "result.h"

namespace corvane {

/// Writes data to path as mode says, into the file `expected` only when one
/// is given; the error is the OS error text, or names the path when it is a
/// symbolic link or no longer the expected file.
Result<FileId> write_file(const std::string& path, std::string_view data, WriteMode mode,
                          const std::optional<FileId>& expected = std::nullopt);

/// A file that was just created: the path used and which file it is.
struct CreatedFile {
  std::string path;
  FileId id;
};

/// path with "-n" inserted before the extension of its file name (n >= 2),
/// or path itself for n = 1.
std::string numbered_path(const std::string& path, unsigned n);

/// Creates path exclusively with data; while the name is taken (by anything,
/// a symbolic link included), the next of numbered_path(path, 2), 3, … is tried.
Result<CreatedFile> create_numbered(const std::string& path, std::string_view data);

}  // namespace corvane
