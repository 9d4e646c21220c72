/*
 * Reverses the changes a fix run recorded, one action kind at a time. Each restore overload first
 * checks that the target still holds what the fix left there. A target already back in its earlier
 * state counts as restored; otherwise the earlier state is put back. undo_order splits the record
 * into runs of consecutive entries of one check and puts each run's reloads after its other
 * changes. undo_record walks that order and dispatches on the action through std::visit, marking
 * each restored entry Undone and rewriting the whole record before moving on.
 */
#include "fix/undo.h"

#include <fmt/format.h>

#include <variant>

#include "fix/apply.h"
#include "platform.h"
#include "text.h"

namespace corvane {
namespace {

// Writes the earlier value back without comparing what the target holds now, then reads it back.
// value_took judges the read-back text, so a write that is accepted but not kept is still reported
// as an error.
Result<Unit> restore(const WriteValue& a, const RecordEntry&) {
  if (auto w = platform().write_file(a.path, a.previous, WriteMode::Existing, std::nullopt); !w)
    return Error{fmt::format("cannot write {}: {}", a.path, w.error().message())};
  auto back = platform().read_file(a.path);
  if (!back) return Error{fmt::format("cannot read {} back: {}", a.path, back.error().message())};
  if (!value_took(*back, a.previous))
    return Error{fmt::format("{} reads `{}` after `{}` was written", a.path, trim(*back), trim(a.previous))};
  return Unit{};
}

// Puts content at path atomically with this mode.
Result<Unit, IoError> put_file(const std::string& path, const std::string& content, mode_t mode) {
  // The temporary is made beside path so the final rename stays within one directory. The mode is
  // set before the rename, so the content never shows at path with the temporary's mode.
  auto temp = platform().create_temp_beside(path);
  if (!temp) return temp.error();
  if (auto w = (*temp)->write(content); !w) return w.error();
  auto kept = (*temp)->keep();
  if (!kept) return kept.error();
  auto placed = [&]() -> Result<Unit, IoError> {
    if (auto m = platform().chmod(*kept, mode); !m) return m.error();
    return platform().rename(*kept, path);
  }();
  // On a failed chmod or rename the kept temporary is removed, and a failure of that removal is
  // ignored so the caller sees the first error.
  if (!placed) (void)platform().remove(*kept);
  return placed;
}

// An absent file reads as an empty now. A file equal to previous needs nothing, one equal to
// content is restored, and anything else is refused. For example, with previous unset and the file
// absent, as_before is true and nothing is removed.
Result<Unit> restore(const InstallFile& a, const RecordEntry& e) {
  auto meta = platform().lstat(a.path);
  std::optional<std::string> now;
  if (meta) {
    // lstat does not follow symbolic links, so a link placed at the path is refused rather than
    // written through.
    if (!meta->is_regular()) return Error{fmt::format("{} is no longer a regular file: left alone", a.path)};
    auto text = platform().read_file(a.path);
    if (!text) return Error{fmt::format("cannot read {}: {}", a.path, text.error().message())};
    now = std::move(*text);
  } else if (!meta.error().not_found()) {
    return Error{fmt::format("cannot read {}: {}", a.path, meta.error().message())};
  }
  // Already as it was before: a run cut short before the change, or undone by hand.
  bool as_before = now == a.previous;
  if (!as_before && now != a.content) return Error{fmt::format("{} changed since the fix: left alone", a.path)};
  if (!as_before) {
    // With no previous content the file did not exist before the fix and is removed. Otherwise it
    // is rewritten through put_file with the recorded mode, or 0644 when none was recorded.
    auto back = a.previous ? put_file(a.path, *a.previous, e.previous_mode.value_or(0644)) : platform().remove(a.path);
    if (!back) return Error{fmt::format("cannot restore {}: {}", a.path, back.error().message())};
  }
  // The backup served its turn once the file is back; one that no longer
  // holds the previous content is the operator's and stays.
  if (a.backup && a.previous) {
    // This also runs when the file was found already restored. A backup that cannot be read, or
    // that differs, is kept.
    if (auto kept = platform().read_file(*a.backup); kept && *kept == *a.previous) (void)platform().remove(*a.backup);
  }
  return Unit{};
}

Result<Unit> restore(const SetMode& a, const RecordEntry&) {
  auto meta = platform().lstat(a.path);
  if (!meta) return Error{fmt::format("cannot read {}: {}", a.path, meta.error().message())};
  if (!meta->is_regular()) return Error{fmt::format("{} is no longer a regular file: left alone", a.path)};
  // Only the low twelve mode bits are compared, which drops the file type bits lstat reports:
  // 0100644 & 07777 is 0644.
  mode_t now = meta->mode & 07777;
  // A file already at its previous mode counts as restored; one at neither mode is refused. Unlike
  // InstallFile, a missing file is an error here.
  if (now == (a.previous & 07777)) return Unit{};
  if (now != (a.mode & 07777)) return Error{fmt::format("the mode of {} changed since the fix: left alone", a.path)};
  if (auto m = platform().chmod(a.path, a.previous); !m)
    return Error{fmt::format("cannot set the mode of {}: {}", a.path, m.error().message())};
  return Unit{};
}

Result<Unit> restore(const RunCommand& a, const RecordEntry&) {
  // A command recorded with no undo argv is reported as an error, not skipped, so it shows among
  // the outcomes.
  if (a.undo.empty()) return Error{fmt::format("`{}` cannot be undone by a command", join(a.argv, " "))};
  auto ran = platform().run(a.undo);
  std::string shown = join(a.undo, " ");
  if (!ran) return Error{fmt::format("cannot run `{}`: {}", shown, ran.error().message())};
  // code holds the exit status when exited is set and the signal number otherwise.
  if (!ran->success())
    return Error{ran->exited ? fmt::format("`{}` exited with {}", shown, ran->code)
                             : fmt::format("`{}` killed by signal {}", shown, ran->code)};
  return Unit{};
}

}  // namespace

bool reloads(const Change& change) {
  const auto* run = std::get_if<RunCommand>(&change.action);
  // A reload is told only by shape: a RunCommand whose undo is the same non-empty argv. An empty
  // undo never counts, even when argv is empty too.
  return run != nullptr && !run->undo.empty() && run->undo == run->argv;
}

std::vector<std::size_t> undo_order(const FixRecord& record) {
  std::vector<std::size_t> order;
  order.reserve(record.entries.size());
  // The changes of one check are recorded together; within each such run,
  // last first, with the reloads moved after the rest.
  std::size_t end = record.entries.size();
  // Each pass takes the run of consecutive entries sharing entry end-1's check_id. A check whose
  // entries are split by another check's forms separate runs.
  while (end > 0) {
    std::size_t begin = end - 1;
    while (begin > 0 && record.entries[begin - 1].check_id == record.entries[end - 1].check_id) --begin;
    // For entries a:file1, a:reload, a:file2, b:x, c:reload the runs [4], [3] and [0..2] give 4,
    // then 3, then 2 and 0, then the reload 1. The `i-- > begin` form counts down to begin without
    // unsigned wraparound.
    for (std::size_t i = end; i-- > begin;)
      if (!reloads(record.entries[i].change)) order.push_back(i);
    for (std::size_t i = end; i-- > begin;)
      if (reloads(record.entries[i].change)) order.push_back(i);
    end = begin;
  }
  return order;
}

std::vector<UndoOutcome> undo_record(FixRecord& record, const std::string& path) {
  std::vector<UndoOutcome> outcomes;
  for (std::size_t i : undo_order(record)) {
    RecordEntry& e = record.entries[i];
    // Only Done and Planned entries are acted on. A Planned entry is one whose change may have
    // been made before the run stopped; it is found as before if it was not made.
    if (e.state != EntryState::Done && e.state != EntryState::Planned) continue;
    UndoOutcome o{i, false, std::nullopt};
    // The generic lambda picks the restore overload by the action's type, so every alternative of
    // the action variant needs one.
    auto back = std::visit([&e](const auto& a) { return restore(a, e); }, e.change.action);
    if (!back) {
      o.error = back.error().message;
    } else {
      // restored stays true even when the record cannot be rewritten, because the target itself is
      // back. Only the in-memory state is rolled back, so it keeps matching the file on disk.
      o.restored = true;
      EntryState before = e.state;
      e.state = EntryState::Undone;
      // The record is rewritten after each entry rather than once at the end, so entries restored
      // before a later failure or interruption stay marked.
      if (auto w = write_record(path, record); !w) {
        e.state = before;
        o.error = fmt::format("restored, but not recorded as undone: {}", w.error().message);
      }
    }
    outcomes.push_back(std::move(o));
  }
  return outcomes;
}

}  // namespace corvane
