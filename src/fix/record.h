#pragma once
// The record of a fix run: what was planned, made and undone, in order, with
// everything each change's undo needs. It is written whole before every
// change, so a run cut short can still be undone; a record read back is
// bounded and checked strictly before anything acts on it.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fix/change.h"
#include "result.h"

namespace corvane {

/// The first member of every record: what it is and its format version.
inline constexpr std::string_view kRecordFormat = "corvane-fix record 1";

/// The largest record read back.
inline constexpr std::size_t kRecordLimit = 1 << 20;

/// Where a change of the record stands.
enum class EntryState {
  Planned,  ///< recorded before it was made: a run that stops here may or may not have made it
  Done,     ///< made
  Failed,   ///< tried and failed; the error says why
  Undone,   ///< made, then undone
};

/// One change of the record.
struct RecordEntry {
  std::string check_id;
  Change change;
  /// For an InstallFile: the permission bits of the file it replaced, read
  /// when it was made (absent when there was none).
  std::optional<mode_t> previous_mode;
  EntryState state = EntryState::Planned;
  std::optional<std::string> error;  ///< why it failed
  friend bool operator==(const RecordEntry&, const RecordEntry&) = default;
};

/// The record of one run on one host.
struct FixRecord {
  std::string host;
  std::string started;  ///< UTC, RFC 3339 with "Z"
  std::vector<RecordEntry> entries;
  friend bool operator==(const FixRecord&, const FixRecord&) = default;
};

/// "planned", "done", "failed", "undone".
std::string_view entry_state_name(EntryState s);

/// The record as a JSON document.
std::string render_record(const FixRecord& record);

/// Reads a record document; anything that is not a whole record of this
/// format (a truncated one, an unknown member, a change without its undo) is
/// an error naming what and where.
Result<FixRecord> parse_record(std::string_view text);

/// Reads and checks the record at path, at most kRecordLimit bytes.
Result<FixRecord> read_record(const std::string& path);

/// Takes the name path for a new record (never replacing anything there) and
/// writes the record to it.
Result<Unit> create_record(const std::string& path, const FixRecord& record);

/// Replaces the record at path whole: a temporary file beside it, synced,
/// renamed over it.
Result<Unit> write_record(const std::string& path, const FixRecord& record);

}  // namespace corvane
