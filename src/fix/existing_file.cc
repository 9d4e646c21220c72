/*
 * Reads a whole file: its content on success, neither content nor error when it is not found, and
 * otherwise an error "cannot read PATH: REASON" with no content.
 */
#include "fix/existing_file.h"

#include "platform.h"

namespace corvane {

ExistingFile read_existing_file(const std::string& path) {
  auto text = platform().read_file(path);
  if (text) return {std::move(*text), std::nullopt};
  if (text.error().not_found()) return {};
  return {std::nullopt, "cannot read " + path + ": " + text.error().message()};
}

}  // namespace corvane
