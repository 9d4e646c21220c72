#pragma once
// Undoing a recorded run: the changes it made, last first (the reloads of a
// check after its files), through the platform seam, each marked undone in
// the record as it is restored.

#include <optional>
#include <string>
#include <vector>

#include "fix/record.h"

namespace corvane {

/// What became of one change of the record.
struct UndoOutcome {
  std::size_t index = 0;  ///< the change's place in the record
  bool restored = false;  ///< restored (or found as it was before the change)
  std::optional<std::string> error;  ///< why it was not restored
};

/// True when a change is a command undone by running it again: a reload of
/// what files say (`udevadm control --reload-rules`), which must load the
/// files as restored.
bool reloads(const Change& change);

/// The order in which the changes of a record are undone: last first, except
/// that the reloads of a check come after its other changes, so that what
/// they load is the state restored. Every index once.
std::vector<std::size_t> undo_order(const FixRecord& record);

/// Restores the changes of the record that were made or may have been
/// (a run cut short), in `undo_order`, and rewrites the record at path
/// after each one restored. A change found altered since it was made is left
/// alone and named. One outcome per change acted on, in the order acted on.
std::vector<UndoOutcome> undo_record(FixRecord& record, const std::string& path);

}  // namespace corvane
