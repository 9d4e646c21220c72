#pragma once
// What the collector's paths say: a path's directory and last name, the
// visible entries of a directory, and the collector's time of an input. The
// reading, the binding and the history listing share them.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform.h"
#include "result.h"

namespace corvane::report {

/// dir and name joined by one "/".
std::string join_path(const std::string& dir, const std::string& name);

/// The last name of a path, trailing slashes ignored.
std::string base_name(std::string_view path);

/// The directory a path is in ("." when it names none).
std::string dir_name(std::string_view path);

/// A directory's visible entries in name order, each with its metadata:
/// hidden names are left out, a link to a regular file stands for the file,
/// other links are left out; the message when the directory cannot be listed.
Result<std::vector<std::pair<std::string, FileMeta>>, std::string> visible_entries(const std::string& dir);

/// The collector's time of an input: its run directory's name, else the
/// file's modification time, else now.
UtcTime collected_at(const std::string& file, const std::optional<UtcTime>& modified);

}  // namespace corvane::report
