/*
 * Turns a fix record into JSON and back, and stores it on disk. render_record writes the header
 * members first, then one object per entry with its action tagged by kind. parse_record reads
 * strictly: the format member must come first and match, every member must be known and present,
 * and build_action rebuilds each action from exactly the members of its kind. read_record bounds
 * the file and checks its encoding before parsing. create_record claims the name exclusively and
 * then calls write_record, which writes a temporary file beside the path and renames it over the
 * path.
 */
#include "fix/record.h"

#include <fmt/format.h>

#include <map>
#include <variant>

#include "check_ids.h"
#include "file_writer.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "platform.h"
#include "text.h"

namespace corvane {
namespace {

// Only the permission bits are kept, as four octal digits: 04755 becomes "4755", 0644 becomes
// "0644".
std::string mode_text(mode_t mode) { return fmt::format("{:04o}", static_cast<unsigned>(mode & 07777)); }

// Exactly four octal digits are accepted, so "755" and "0789" are refused; "4755" gives
// 4·512+7·64+5·8+5 = 2541, which is 04755.
std::optional<mode_t> parse_mode(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  mode_t mode = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    mode = mode * 8 + static_cast<mode_t>(c - '0');
  }
  return mode;
}

void text_or_null(JsonWriter& w, const std::optional<std::string>& text) {
  if (text)
    w.value(*text);
  else
    w.null();
}

void words(JsonWriter& w, const std::vector<std::string>& argv) {
  w.begin_array();
  for (const auto& a : argv) w.value(a);
  w.end_array();
}

// The first three alternatives are recognised by type; any other alternative is written as a
// run-command with its argv and undo lists.
void render_action(JsonWriter& w, const RecordEntry& e) {
  w.begin_object();
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, WriteValue>) {
          w.key("kind"), w.value("write-value");
          w.key("path"), w.value(a.path);
          w.key("value"), w.value(a.value);
          w.key("previous"), w.value(a.previous);
        } else if constexpr (std::is_same_v<A, InstallFile>) {
          w.key("kind"), w.value("install-file");
          w.key("path"), w.value(a.path);
          w.key("content"), w.value(a.content);
          w.key("mode"), w.value(mode_text(a.mode));
          // previous and backup are null when the install replaced no file or kept no backup.
          // previous_mode comes from the entry rather than the action.
          w.key("previous"), text_or_null(w, a.previous);
          w.key("previous_mode"), text_or_null(w, e.previous_mode ? std::optional(mode_text(*e.previous_mode)) : std::nullopt);
          w.key("backup"), text_or_null(w, a.backup);
        } else if constexpr (std::is_same_v<A, SetMode>) {
          w.key("kind"), w.value("set-mode");
          w.key("path"), w.value(a.path);
          w.key("mode"), w.value(mode_text(a.mode));
          w.key("previous"), w.value(mode_text(a.previous));
        } else {
          w.key("kind"), w.value("run-command");
          w.key("argv"), words(w, a.argv);
          w.key("undo"), words(w, a.undo);
        }
      },
      e.change.action);
  w.end_object();
}

// The members of an action as read, each a string, null or a list of strings.
struct Member {
  std::optional<std::string> text;  ///< absent for null or a list
  std::vector<std::string> list;
  bool is_list = false;
};

using Fault = Result<Unit, JsonFault>;

// Every element must be a string; each one is appended to out in order.
Fault read_words(JsonReader& r, std::vector<std::string>& out) {
  return r.array([&](std::size_t, std::size_t) -> Fault {
    auto s = r.string();
    if (!s) return s.error();
    out.push_back(std::move(*s));
    return Unit{};
  });
}

// Builds the action from its members: exactly the members of its kind, each of its type.
Result<Action> build_action(std::map<std::string, Member>& m, std::optional<mode_t>& previous_mode) {
  auto kind_it = m.find("kind");
  if (kind_it == m.end() || !kind_it->second.text) return Error{std::string("an action without its kind")};
  const std::string kind = *kind_it->second.text;
  // Unknown members are reported before missing ones, so a renamed member shows up as an unknown
  // member; the map is walked in key order.
  auto expect_keys = [&](std::initializer_list<std::string_view> keys) -> std::optional<std::string> {
    for (const auto& [k, v] : m) {
      bool known = false;
      for (auto want : keys) known = known || want == k;
      if (!known) return fmt::format("a {} action with the member \"{}\"", kind, k);
    }
    for (auto want : keys)
      if (!m.count(std::string(want))) return fmt::format("a {} action without \"{}\"", kind, want);
    return std::nullopt;
  };
  // A list is never a text, and null is accepted only where nullable is set.
  auto text = [&](const char* key, bool nullable) -> Result<std::optional<std::string>> {
    const Member& v = m.at(key);
    if (v.is_list || (!v.text && !nullable)) return Error{fmt::format("\"{}\" of a {} action is not a text", key, kind)};
    return v.text;
  };
  auto path = [&]() -> Result<std::string> {
    auto p = text("path", false);
    if (!p) return p.error();
    if (!starts_with(**p, "/")) return Error{fmt::format("a {} action on the relative path \"{}\"", kind, **p)};
    return **p;
  };
  // For a nullable key, null passes through as an absent mode; text that is present must still
  // parse.
  auto mode = [&](const char* key, bool nullable) -> Result<std::optional<mode_t>> {
    auto t = text(key, nullable);
    if (!t) return t.error();
    if (!*t) return std::optional<mode_t>();
    auto parsed = parse_mode(**t);
    if (!parsed) return Error{fmt::format("\"{}\" of a {} action is no mode: \"{}\"", key, kind, **t)};
    return std::optional<mode_t>(*parsed);
  };
  auto list = [&](const char* key) -> Result<std::vector<std::string>> {
    const Member& v = m.at(key);
    if (!v.is_list) return Error{fmt::format("\"{}\" of a {} action is not a list", key, kind)};
    return v.list;
  };
// Unwraps a Result into var, returning its error from build_action on failure.
#define CORVANE_TAKE(var, expr)             \
  auto var##_r = (expr);                    \
  if (!var##_r) return var##_r.error();     \
  auto var = std::move(*var##_r)

  if (kind == "write-value") {
    if (auto e = expect_keys({"kind", "path", "value", "previous"})) return Error{*e};
    CORVANE_TAKE(p, path());
    CORVANE_TAKE(value, text("value", false));
    CORVANE_TAKE(previous, text("previous", false));
    return Action(WriteValue{p, *value, *previous});
  }
  if (kind == "install-file") {
    if (auto e = expect_keys({"kind", "path", "content", "mode", "previous", "previous_mode", "backup"})) return Error{*e};
    CORVANE_TAKE(p, path());
    CORVANE_TAKE(content, text("content", false));
    CORVANE_TAKE(md, mode("mode", false));
    CORVANE_TAKE(previous, text("previous", true));
    CORVANE_TAKE(pm, mode("previous_mode", true));
    CORVANE_TAKE(backup, text("backup", true));
    if (backup && !starts_with(*backup, "/")) return Error{fmt::format("a backup at the relative path \"{}\"", *backup)};
    previous_mode = pm;
    return Action(InstallFile{p, *content, *md, previous, backup});
  }
  if (kind == "set-mode") {
    if (auto e = expect_keys({"kind", "path", "mode", "previous"})) return Error{*e};
    CORVANE_TAKE(p, path());
    CORVANE_TAKE(md, mode("mode", false));
    CORVANE_TAKE(previous, mode("previous", false));
    return Action(SetMode{p, *md, *previous});
  }
  if (kind == "run-command") {
    if (auto e = expect_keys({"kind", "argv", "undo"})) return Error{*e};
    CORVANE_TAKE(argv, list("argv"));
    CORVANE_TAKE(undo, list("undo"));
    // An empty undo list is accepted as a command without an undo, but a non-empty undo must name
    // its program.
    if (argv.empty() || argv[0].empty()) return Error{std::string("a run-command action without a program")};
    if (!undo.empty() && undo[0].empty()) return Error{std::string("a run-command action whose undo has no program")};
    return Action(RunCommand{argv, undo});
  }
#undef CORVANE_TAKE
  return Error{fmt::format("an action of the unknown kind \"{}\"", kind)};
}

// The inverse of entry_state_name, found by trying all four states.
Result<EntryState> parse_state(std::string_view s) {
  for (EntryState st : {EntryState::Planned, EntryState::Done, EntryState::Failed, EntryState::Undone})
    if (entry_state_name(st) == s) return st;
  return Error{fmt::format("the unknown state \"{}\"", s)};
}

// Members are accepted in any order; the missing ones are checked only after the whole object is
// read.
Fault read_entry(JsonReader& r, RecordEntry& entry) {
  std::map<std::string, bool> seen;
  std::optional<std::string> action_error;
  std::size_t action_at = 0;
  Fault read = r.object([&](const std::string& key, std::size_t at) -> Fault {
    seen[key] = true;
    auto take = [&](std::string& into) -> Fault {
      auto s = r.string();
      if (!s) return s.error();
      into = std::move(*s);
      return Unit{};
    };
    if (key == "check_id") {
      if (auto f = take(entry.check_id); !f) return f;
      // Only ids known to is_check_id are accepted, so a record cannot name an arbitrary check.
      if (!is_check_id(entry.check_id)) return JsonFault{fmt::format("unknown check id \"{}\"", entry.check_id), at};
      return Unit{};
    }
    if (key == "what") return take(entry.change.what);
    if (key == "where") return take(entry.change.where);
    if (key == "from") return take(entry.change.from);
    if (key == "to") return take(entry.change.to);
    if (key == "state") {
      std::string s;
      if (auto f = take(s); !f) return f;
      auto st = parse_state(s);
      if (!st) return JsonFault{st.error().message, at};
      entry.state = *st;
      return Unit{};
    }
    if (key == "error") {
      auto s = r.string_or_null();
      if (!s) return s.error();
      entry.error = std::move(*s);
      return Unit{};
    }
    // The action's members are gathered first and built afterwards, so their order in the text
    // does not matter.
    if (key == "action") {
      action_at = at;
      std::map<std::string, Member> members;
      Fault f = r.object([&](const std::string& k, std::size_t) -> Fault {
        Member mem;
        // A member starting with [ is read as a list of strings; anything else must be a string or
        // null.
        if (r.peek() == '[') {
          mem.is_list = true;
          if (auto g = read_words(r, mem.list); !g) return g;
        } else {
          auto s = r.string_or_null();
          if (!s) return s.error();
          mem.text = std::move(*s);
        }
        members.emplace(k, std::move(mem));
        return Unit{};
      });
      if (!f) return f;
      auto built = build_action(members, entry.previous_mode);
      if (!built) {
        action_error = built.error().message;
        return JsonFault{built.error().message, at};
      }
      entry.change.action = std::move(*built);
      return Unit{};
    }
    return JsonFault{fmt::format("unknown member \"{}\" of a change", key), at};
  });
  if (!read) return read;
  // Each of the eight members is required, including error, which is written as null when there is
  // none.
  for (const char* key : {"check_id", "what", "where", "from", "to", "state", "error", "action"})
    if (!seen.count(key)) return JsonFault{fmt::format("a change without \"{}\"", key), action_at};
  return Unit{};
}

}  // namespace

// The return after the switch covers values outside the four named states.
std::string_view entry_state_name(EntryState s) {
  switch (s) {
    case EntryState::Planned: return "planned";
    case EntryState::Done: return "done";
    case EntryState::Failed: return "failed";
    case EntryState::Undone: return "undone";
  }
  return "planned";
}

// format goes first because parse_record refuses a document that does not open with it.
std::string render_record(const FixRecord& record) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("format"), w.value(kRecordFormat);
  w.key("host"), w.value(record.host);
  w.key("started"), w.value(record.started);
  w.key("changes");
  w.begin_array();
  for (const auto& e : record.entries) {
    w.begin_object();
    w.key("check_id"), w.value(e.check_id);
    w.key("what"), w.value(e.change.what);
    w.key("where"), w.value(e.change.where);
    w.key("from"), w.value(e.change.from);
    w.key("to"), w.value(e.change.to);
    w.key("state"), w.value(entry_state_name(e.state));
    w.key("error"), text_or_null(w, e.error);
    w.key("action"), render_action(w, e);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  // The trailing newline comes after the JSON, and parse_record skips it as space.
  out += '\n';
  return out;
}

Result<FixRecord> parse_record(std::string_view text) {
  FixRecord record;
  JsonReader r(text, 0);
  std::map<std::string, bool> seen;
  // Empty text fails here with the not-a-JSON-object message.
  if (r.peek() != '{') return Error{"not a fix record: not a JSON object"};
  Fault read = r.object([&](const std::string& key, std::size_t at) -> Fault {
    // A document whose first member is anything but format is refused before it is read further,
    // e.g. an audit document beginning with host.
    if (seen.empty() && key != "format") return JsonFault{"not a fix record: it does not begin with its format", at};
    seen[key] = true;
    auto take = [&](std::string& into) -> Fault {
      auto s = r.string();
      if (!s) return s.error();
      into = std::move(*s);
      return Unit{};
    };
    if (key == "format") {
      std::string f;
      if (auto g = take(f); !g) return g;
      if (f != kRecordFormat) return JsonFault{fmt::format("not a fix record of this version: format \"{}\"", f), at};
      return Unit{};
    }
    if (key == "host") return take(record.host);
    if (key == "started") return take(record.started);
    if (key == "changes")
      return r.array([&](std::size_t, std::size_t) -> Fault {
        RecordEntry e;
        if (auto g = read_entry(r, e); !g) return g;
        record.entries.push_back(std::move(e));
        return Unit{};
      });
    return JsonFault{fmt::format("unknown member \"{}\"", key), at};
  });
  // The reader's fault offset becomes part of the message, as its byte position in the text.
  if (!read) return Error{fmt::format("{} at byte {}", read.error().message, read.error().offset)};
  r.skip_space();
  // After the object only whitespace may follow; a second object, for example, is reported with
  // its byte position.
  if (r.pos() != text.size()) return Error{fmt::format("text after the record at byte {}", r.pos())};
  for (const char* key : {"format", "host", "started", "changes"})
    if (!seen.count(key)) return Error{fmt::format("a record without \"{}\"", key)};
  return record;
}

// At most kRecordLimit bytes (1 << 20, i.e. 1048576) are read. Every error message is prefixed
// with the path.
Result<FixRecord> read_record(const std::string& path) {
  auto in = platform().read_input(path, kRecordLimit);
  if (!in) {
    if (in.error().kind == IoError::Kind::TooLarge)
      return Error{fmt::format("{}: larger than a fix record can be ({} bytes)", path, kRecordLimit)};
    return Error{fmt::format("{}: {}", path, in.error().message())};
  }
  // Encoding is checked before parsing, so the parser only ever sees valid UTF-8.
  if (!is_valid_utf8(in->bytes)) return Error{fmt::format("{}: not a fix record: not valid UTF-8", path)};
  auto record = parse_record(in->bytes);
  if (!record) return Error{fmt::format("{}: {}", path, record.error().message)};
  return record;
}

Result<Unit> create_record(const std::string& path, const FixRecord& record) {
  // The name is taken first, exclusively, so nothing there is replaced;
  // the record itself then goes in synced like every later one.
  if (auto claimed = write_file(path, "", WriteMode::CreateNew); !claimed)
    return Error{fmt::format("cannot create the record {}: {}", path, claimed.error().message)};
  return write_record(path, record);
}

// The temporary file is created beside path so that the rename happens within the same directory;
// if the rename fails, the kept temporary file is removed before the error is returned.
Result<Unit> write_record(const std::string& path, const FixRecord& record) {
  auto fail = [&](const IoError& e) { return Error{fmt::format("cannot write the record {}: {}", path, e.message())}; };
  auto temp = platform().create_temp_beside(path);
  if (!temp) return fail(temp.error());
  if (auto w = (*temp)->write(render_record(record)); !w) return fail(w.error());
  auto kept = (*temp)->keep();
  if (!kept) return fail(kept.error());
  if (auto moved = platform().rename(*kept, path); !moved) {
    (void)platform().remove(*kept);
    return fail(moved.error());
  }
  return Unit{};
}

}  // namespace corvane
