/*
 * Carries out a plan's changes in order: for an InstallFile or SetMode it first checks that the
 * host still shows what the plan found, then adds the change to the RecordLog as Planned, makes it
 * through the make overload that std::visit picks for its action, and sets the entry to Done or
 * Failed. RecordLog holds the whole record in memory and rewrites it at each step; its first write
 * creates the file, exclusively or under a numbered name, and later writes go to that same path.
 * The first failure stops the plan.
 */
#include "fix/apply.h"

#include <fmt/format.h>

#include <variant>

#include "file_writer.h"
#include "platform.h"
#include "text.h"

namespace corvane {
namespace {

// The first line of what a failed program printed, for its error.
std::string first_line(const ProcessOutput& out) {
  // Error output is tried before standard output; the first with any text after trimming gives its
  // first line.
  for (const std::string* s : {&out.err, &out.out}) {
    const std::string text = lossy_utf8(*s);
    auto lines = split_lines(trim(text));
    if (!lines.empty()) return std::string(trim(lines.front()));
  }
  return "";
}

// What is at path now, for an InstallFile: nothing, or a regular file's
// content and mode; anything else there is an error.
struct Present {
  // content is empty when nothing is at the path; mode keeps only the permission, setuid, setgid
  // and sticky bits, so a regular file's 0100600 is kept as 0600.
  std::optional<std::string> content;
  std::optional<mode_t> mode;
};

Result<Present> present_file(const std::string& path) {
  // lstat does not follow a link, so a link at the path is seen and refused rather than read
  // through; a missing path is no error but an empty Present.
  auto meta = platform().lstat(path);
  if (!meta) {
    if (meta.error().not_found()) return Present{};
    return Error{fmt::format("cannot read {}: {}", path, meta.error().message())};
  }
  if (meta->is_symlink()) return Error{fmt::format("{} is a symbolic link: it is not replaced", path)};
  if (!meta->is_regular()) return Error{fmt::format("{} is not a regular file: it is not replaced", path)};
  auto text = platform().read_file(path);
  if (!text) return Error{fmt::format("cannot read {}: {}", path, text.error().message())};
  return Present{std::move(*text), meta->mode & 07777};
}

// Checks, before anything is written, that an InstallFile still finds what
// it was planned on; the mode of the file it replaces.
Result<std::optional<mode_t>> check_install(const InstallFile& a) {
  auto now = present_file(a.path);
  if (!now) return now.error();
  // Both empty means nothing was planned on and nothing is there; otherwise the three mismatches
  // are told apart by which side is empty. The current mode returned, empty when no file was
  // there, becomes the entry's previous_mode.
  if (now->content != a.previous) {
    if (!a.previous) return Error{fmt::format("{} appeared since the fix was planned", a.path)};
    if (!now->content) return Error{fmt::format("{} was removed since the fix was planned", a.path)};
    return Error{fmt::format("{} changed since the fix was planned", a.path)};
  }
  return now->mode;
}

// A root-owned regular file, no link, whose mode is still `previous`.
Result<Unit> check_set_mode(const SetMode& a) {
  auto meta = platform().lstat(a.path);
  if (!meta) return Error{fmt::format("cannot read {}: {}", a.path, meta.error().message())};
  if (meta->is_symlink()) return Error{fmt::format("{} is a symbolic link: its mode is not changed", a.path)};
  if (!meta->is_regular()) return Error{fmt::format("{} is not a regular file: its mode is not changed", a.path)};
  if (meta->uid != 0) return Error{fmt::format("{} is not owned by root: its mode is not changed", a.path)};
  // Only permission bits are compared, since lstat's mode also carries the file type: 0100666 &
  // 07777 is 0666.
  if ((meta->mode & 07777) != (a.previous & 07777))
    return Error{fmt::format("the mode of {} changed since the fix was planned", a.path)};
  return Unit{};
}

Result<Unit> make(const WriteValue& a) {
  if (auto w = platform().write_file(a.path, a.value, WriteMode::Existing, std::nullopt); !w)
    return Error{fmt::format("cannot write {}: {}", a.path, w.error().message())};
  auto back = platform().read_file(a.path);
  if (!back) return Error{fmt::format("cannot read {} back: {}", a.path, back.error().message())};
  // A write the kernel accepts can still read back otherwise, so the change counts only when
  // value_took agrees.
  if (!value_took(*back, a.value))
    return Error{fmt::format("{} reads `{}` after `{}` was written", a.path, trim(*back), trim(a.value))};
  return Unit{};
}

Result<Unit> make(const InstallFile& a) {
  // The backup is made only when a backup path and earlier content both exist, with CreateNew so a
  // name already taken fails the change before the target is touched.
  if (a.backup && a.previous) {
    if (auto b = write_file(*a.backup, *a.previous, WriteMode::CreateNew); !b)
      return Error{fmt::format("cannot keep the backup {}: {}", *a.backup, b.error().message)};
  }
  auto fail = [&](const IoError& e) { return Error{fmt::format("cannot install {}: {}", a.path, e.message())}; };
  // The new content goes into a temporary file in the target's directory, gets its mode, and is
  // then renamed over the target, so the path shows either the old file or the whole new one with
  // its final mode.
  auto temp = platform().create_temp_beside(a.path);
  if (!temp) return fail(temp.error());
  if (auto w = (*temp)->write(a.content); !w) return fail(w.error());
  auto kept = (*temp)->keep();
  if (!kept) return fail(kept.error());
  auto placed = [&]() -> Result<Unit, IoError> {
    if (auto m = platform().chmod(*kept, a.mode); !m) return m.error();
    return platform().rename(*kept, a.path);
  }();
  if (!placed) {
    (void)platform().remove(*kept);
    return fail(placed.error());
  }
  return Unit{};
}

Result<Unit> make(const SetMode& a) {
  if (auto m = platform().chmod(a.path, a.mode); !m)
    return Error{fmt::format("cannot set the mode of {}: {}", a.path, m.error().message())};
  return Unit{};
}

Result<Unit> make(const RunCommand& a) {
  auto ran = platform().run(a.argv);
  std::string shown = join(a.argv, " ");
  if (!ran) return Error{fmt::format("cannot run `{}`: {}", shown, ran.error().message())};
  if (!ran->success()) {
    // code is the exit status or the signal number, as exited says; exit 3 with error text gives
    // "`cmd args` exited with 3: " followed by the first line.
    std::string how = ran->exited ? fmt::format("exited with {}", ran->code) : fmt::format("killed by signal {}", ran->code);
    std::string said = first_line(*ran);
    return Error{said.empty() ? fmt::format("`{}` {}", shown, how) : fmt::format("`{}` {}: {}", shown, how, said)};
  }
  return Unit{};
}

}  // namespace

bool value_took(std::string_view read_back, std::string_view written) {
  // Both sides are trimmed, so a trailing newline on either does not matter; failing plain
  // equality, a word that is exactly the value in brackets counts, so "[none] mq-deadline" matches
  // "none" but "[none]x" and "[mq-deadline] none" do not.
  auto want = trim(written);
  if (trim(read_back) == want) return true;
  for (auto word : split_words(read_back))
    if (word.size() == want.size() + 2 && word.front() == '[' && word.back() == ']' &&
        word.substr(1, want.size()) == want)
      return true;
  return false;
}

Result<Unit> RecordLog::write() {
  // The size is checked before anything is written, so an oversized record fails add, which then
  // drops the entry again and keeps memory matching the disk.
  if (render_record(record_).size() > kRecordLimit)
    return Error{fmt::format("the record would be larger than a fix record can be ({} bytes)", kRecordLimit)};
  if (written_) return write_record(*written_, record_);
  std::string path = path_;
  // A numbered path is first claimed by creating it empty under a free name, then filled; an
  // unnumbered one is created by create_record.
  if (numbered_) {
    auto claimed = create_numbered(path_, "");
    if (!claimed) return Error{fmt::format("cannot create the record {}: {}", path_, claimed.error().message)};
    path = claimed->path;
    if (auto w = write_record(path, record_); !w) return w;
  } else if (auto c = create_record(path, record_); !c) {
    return c;
  }
  // written_ is set only after a successful first write; until then each call tries to create the
  // record again.
  written_ = path;
  return Unit{};
}

Result<std::size_t> RecordLog::add(const std::string& check_id, const Change& change,
                                   std::optional<mode_t> previous_mode) {
  record_.entries.push_back(RecordEntry{check_id, change, previous_mode, EntryState::Planned, std::nullopt});
  if (auto w = write(); !w) {
    record_.entries.pop_back();
    return w.error();
  }
  return record_.entries.size() - 1;
}

Result<Unit> RecordLog::set(std::size_t index, EntryState state, std::optional<std::string> error) {
  record_.entries.at(index).state = state;
  record_.entries.at(index).error = std::move(error);
  return write();
}

std::vector<ChangeOutcome> apply_plan(const CheckPlan& plan, RecordLog& log) {
  std::vector<ChangeOutcome> outcomes(plan.changes.size());
  if (plan.refused) {
    // A refused plan returns before the log is touched, so no record is created for it.
    for (auto& o : outcomes) o.error = "not made: the fix of this check is refused";
    return outcomes;
  }
  std::size_t i = 0;
  // stop reads i by reference, so it marks the change being made; every later outcome is marked
  // not made.
  auto stop = [&](std::string why) {
    outcomes[i].error = std::move(why);
    for (std::size_t j = i + 1; j < outcomes.size(); ++j) outcomes[j].error = "not made: an earlier change failed";
    return outcomes;
  };
  for (; i < plan.changes.size(); ++i) {
    const Change& change = plan.changes[i];
    // What the change finds is checked first; nothing is recorded or
    // written for a change that would not be made.
    std::optional<mode_t> previous_mode;
    if (const auto* install = std::get_if<InstallFile>(&change.action)) {
      auto checked = check_install(*install);
      if (!checked) return stop(checked.error().message);
      previous_mode = *checked;
    } else if (const auto* set_mode = std::get_if<SetMode>(&change.action)) {
      if (auto checked = check_set_mode(*set_mode); !checked) return stop(checked.error().message);
    }
    // The entry is on disk as Planned before the change is made, so a run cut short still shows
    // what it was making.
    auto index = log.add(plan.check_id, change, previous_mode);
    if (!index) return stop(index.error().message);
    auto made = std::visit([](const auto& a) { return make(a); }, change.action);
    if (!made) {
      (void)log.set(*index, EntryState::Failed, made.error().message);
      return stop(made.error().message);
    }
    // done is set before marking, so a change that was made but not recorded as Done reports both
    // done and an error.
    outcomes[i].done = true;
    if (auto marked = log.set(*index, EntryState::Done); !marked)
      return stop(fmt::format("made, but not recorded as made: {}", marked.error().message));
  }
  return outcomes;
}

}  // namespace corvane
