#pragma once
// What a fix does to the host, planned from a check's own judgement before
// anything is touched: each change says what, where, from what and to what,
// and carries how it is made and how it is undone.

#include <sys/types.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "check_result.h"

namespace corvane {

/// Writes a value to a file that must already exist (a /sys or /proc/sys
/// attribute), never creating it; undone by writing `previous` back.
struct WriteValue {
  std::string path;
  std::string value;     ///< written as is (the kernel takes a trailing newline or none)
  std::string previous;  ///< the value as read before the change
  friend bool operator==(const WriteValue&, const WriteValue&) = default;
};

/// Installs a whole file atomically (a temporary file beside it, synced, then
/// renamed) with this mode; undone by restoring the previous content, or by
/// removing the file when there was none.
struct InstallFile {
  std::string path;
  std::string content;
  mode_t mode = 0644;
  std::optional<std::string> previous;  ///< the content before, absent when the file did not exist
  /// Where a copy of the previous content is kept beside the file (made
  /// before the change), when the fix keeps one for the operator.
  std::optional<std::string> backup;
  friend bool operator==(const InstallFile&, const InstallFile&) = default;
};

/// Sets the permission bits of an existing regular file owned by root,
/// refused at apply time when it is then anything else; undone by setting `previous`.
struct SetMode {
  std::string path;
  mode_t mode = 0;
  mode_t previous = 0;
  friend bool operator==(const SetMode&, const SetMode&) = default;
};

/// Runs a program from an argv; undone by running `undo` (empty: the change
/// cannot be undone by a command, and the record says so). An undo that is
/// the argv itself marks a reload, which undo runs after the other changes
/// of its check are restored.
struct RunCommand {
  std::vector<std::string> argv;
  std::vector<std::string> undo;
  friend bool operator==(const RunCommand&, const RunCommand&) = default;
};

/// How a change is made.
using Action = std::variant<WriteValue, InstallFile, SetMode, RunCommand>;

/// One change of a plan, shown to the operator before it is made.
struct Change {
  std::string what;   ///< "set the I/O scheduler", "activate the tuned profile"
  std::string where;  ///< a path, a device or a command's target
  std::string from;   ///< the state now, as the host shows it
  std::string to;     ///< the state after
  Action action;
  friend bool operator==(const Change&, const Change&) = default;
};

/// What the fix of one check plans on this host.
struct CheckPlan {
  std::string check_id;
  Status status = Status::WARN;  ///< the check's status before the fix
  std::vector<Change> changes;   ///< empty when nothing is to be done (or nothing can be)
  /// Set when the fix leaves it to the operator: the check's suggestion, or
  /// why the fix does not touch this (firmware, packages, SELinux).
  std::optional<std::string> manual;
  /// Set when the fix refuses on what it found, with the figures ("swap in
  /// use 812 MiB, free memory 300 MiB"); nothing of this check is changed.
  std::optional<std::string> refused;
  friend bool operator==(const CheckPlan&, const CheckPlan&) = default;
};

}  // namespace corvane
