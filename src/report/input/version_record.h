#pragma once
// The collector's record of the audit it ran: a small JSON file beside the
// documents of a run directory (the Ansible controller's) or of the timer's
// state directory, naming the audit binary's --version and its SHA-256. It
// gives a run its version where the document's header gives none (a JSON
// document has no header). The record is the collector's word, not a node's:
// a node's documents never come with one.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/input/input_parser.h"

namespace corvane::report {

/// The record's file name in its directory (hidden: no run reads it as a document).
inline constexpr std::string_view kVersionRecordName = ".audit-version.json";

/// The largest record read, in bytes.
inline constexpr std::size_t kMaxVersionRecordBytes = 4096;

/// The longest version a record may give, in bytes.
inline constexpr std::size_t kMaxRecordedVersion = 64;

/// What a record says of the audit binary.
struct VersionRecord {
  std::string version;  ///< its --version line, "2.2.0 (git:7f97590)"
  std::string sha256;   ///< 64 lowercase hexadecimal digits
};

/// The record's content: a JSON object with the string members "version"
/// (1 to kMaxRecordedVersion bytes, no control character) and "sha256";
/// other members are left for later writers. Anything else is bad input.
Result<VersionRecord, InputError> parse_version_record(std::string_view text);

/// The records of the directories the inputs are in, each read once.
class VersionRecords {
 public:
  /// The version recorded beside file, or none (no record, or standard
  /// input). A record that cannot be read or parsed adds its message, named
  /// with the record's path, to errors once and gives no version.
  const std::optional<std::string>& version_for(const std::string& file, std::vector<std::string>& errors);

 private:
  std::map<std::string, std::optional<std::string>> by_dir_;
};

}  // namespace corvane::report
