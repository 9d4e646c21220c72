#pragma once
// A file a fix would replace, as it is now: its content, or that there is
// none, or why it could not be read.

#include <optional>
#include <string>

namespace corvane {

/// What a file holds before a fix replaces it.
struct ExistingFile {
  std::optional<std::string> content;  ///< absent when the file does not exist
  std::optional<std::string> error;    ///< set when it exists but cannot be read: "cannot read PATH: REASON"
  friend bool operator==(const ExistingFile&, const ExistingFile&) = default;
};

/// Reads path whole through the platform seam; a missing file is no error.
ExistingFile read_existing_file(const std::string& path);

}  // namespace corvane
