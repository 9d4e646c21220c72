/*
 * Expands a leading "~/" against HOME, so "~/a" with HOME "/h" gives "/h/a", and fails when HOME
 * has no usable text.
 */
#include "paths.h"

#include "platform.h"
#include "text.h"

namespace corvane {

Result<std::string, HomeUnset> expand_home(std::string_view path) {
  if (!starts_with(path, "~/")) return std::string(path);
  auto home = platform().env("HOME").text();
  if (!home) return HomeUnset{};
  std::string out = *home;
  if (!out.ends_with('/')) out += '/';
  out += path.substr(2);
  return out;
}

}  // namespace corvane
