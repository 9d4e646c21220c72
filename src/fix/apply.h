#pragma once
// Making a plan's changes through the platform seam, in order, each one
// recorded (and the record synced) before it is made.

#include <optional>
#include <string>
#include <vector>

#include "fix/change.h"
#include "fix/record.h"
#include "result.h"

namespace corvane {

/// The record of a run as it grows: created at its path with the first
/// change, and rewritten whole, synced, at every step after.
class RecordLog {
 public:
  /// path: where the record goes; numbered: the name is a default one, and
  /// a taken name gives way to the next numbered one instead of an error.
  RecordLog(std::string path, bool numbered, FixRecord record)
      : path_(std::move(path)), numbered_(numbered), record_(std::move(record)) {}

  /// Appends a change as planned and writes the record; its index.
  Result<std::size_t> add(const std::string& check_id, const Change& change, std::optional<mode_t> previous_mode);
  /// Sets where a change stands and writes the record.
  Result<Unit> set(std::size_t index, EntryState state, std::optional<std::string> error = std::nullopt);

  /// Where the record is, once it was written.
  const std::optional<std::string>& written_path() const { return written_; }
  const FixRecord& record() const { return record_; }

 private:
  Result<Unit> write();
  std::string path_;
  bool numbered_;
  FixRecord record_;
  std::optional<std::string> written_;
};

/// What became of one change of a plan.
struct ChangeOutcome {
  bool done = false;
  std::optional<std::string> error;  ///< why it was not made
};

/// Makes the changes of a plan in order, recording each before it is made;
/// a change that fails stops the plan, the ones after it are not made. One
/// outcome per change. A refused plan changes nothing.
std::vector<ChangeOutcome> apply_plan(const CheckPlan& plan, RecordLog& log);

/// True when a value read back from a kernel attribute shows the value
/// written: the same text trimmed, or the value selected in a list
/// ("[none] mq-deadline" after "none").
bool value_took(std::string_view read_back, std::string_view written);

}  // namespace corvane
