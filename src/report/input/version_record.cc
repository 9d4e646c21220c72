/*
 * Parses the collector's version record and caches one lookup per record path.
 * parse_version_record walks a JSON object for the two string members it needs, checking sizes and
 * formats. VersionRecords::version_for maps an input file to the record beside it and, on the
 * first request for that path, checks it with lstat, reads it within kMaxVersionRecordBytes and
 * parses it, reporting each failure once into the caller's errors.
 */
#include "report/input/version_record.h"

#include <fmt/format.h>

#include "json/json_reader.h"
#include "platform.h"
#include "text.h"

namespace corvane::report {
namespace {

// Only lowercase hexadecimal counts, so an uppercase digest is refused.
bool is_sha256(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool has_control(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

// The record sits in the input's own directory: /runs/a.json gives /runs/.audit-version.json, a
// bare a.json gives ./.audit-version.json, and /a.json gives /.audit-version.json.
std::string record_path(const std::string& file) {
  auto slash = file.rfind('/');
  std::string dir = slash == std::string::npos ? "." : file.substr(0, slash + 1);
  return (dir.ends_with('/') ? dir : dir + "/") + std::string(kVersionRecordName);
}

InputError at(std::size_t offset, std::string message) {
  return InputError{std::move(message), std::nullopt, offset};
}

}  // namespace

Result<VersionRecord, InputError> parse_version_record(std::string_view text) {
  if (text.size() > kMaxVersionRecordBytes)
    return InputError{fmt::format("larger than {} bytes", kMaxVersionRecordBytes), std::nullopt, std::nullopt};
  if (!is_valid_utf8(text)) return InputError{"not valid UTF-8", std::nullopt, std::nullopt};
  JsonReader r(text, 0);
  if (r.peek() != '{') return at(r.pos(), "not a JSON object");
  std::optional<std::string> version, sha256;
  std::optional<InputError> bad;
  auto read = r.object([&](const std::string& key, std::size_t key_at) -> JsonReader::Status {
    // A duplicate key's later value replaces the first, and each bad value replaces any earlier
    // message in bad.
    if (key != "version" && key != "sha256") return r.skip();
    auto value = r.string();
    if (!value) return value.error();
    if (key == "version") {
      if (value->empty() || value->size() > kMaxRecordedVersion || has_control(*value))
        bad = at(key_at, fmt::format("\"version\" must be 1 to {} bytes of text", kMaxRecordedVersion));
      version = std::move(*value);
    } else {
      if (!is_sha256(*value)) bad = at(key_at, "\"sha256\" must be 64 lowercase hexadecimal digits");
      sha256 = std::move(*value);
    }
    return Unit{};
  });
  if (!read) return at(read.error().offset, read.error().message);
  if (bad) return *bad;
  r.skip_space();
  if (r.pos() != text.size()) return at(r.pos(), "text after the record's object");
  if (!version) return at(0, "no \"version\"");
  if (!sha256) return at(0, "no \"sha256\"");
  return VersionRecord{std::move(*version), std::move(*sha256)};
}

const std::optional<std::string>& VersionRecords::version_for(const std::string& file,
                                                              std::vector<std::string>& errors) {
  // A static empty optional lets standard input return a reference without a map entry.
  static const std::optional<std::string> none;
  if (file == "-") return none;
  std::string path = record_path(file);
  auto [it, added] = by_dir_.try_emplace(path);
  // try_emplace adds an empty entry before any reading, so a record that is missing or fails is
  // cached as no version and its error is reported only for the first file of that directory;
  // references into the std::map stay valid as later entries are added.
  if (!added) return it->second;
  auto meta = platform().lstat(path);
  if (!meta) {
    if (!meta.error().not_found())
      errors.push_back(describe(path, InputError{meta.error().message(), std::nullopt, std::nullopt}));
    return it->second;
  }
  // The record is the collector's own file: a link is none of its.
  if (!meta->is_regular()) {
    errors.push_back(describe(path, InputError{"not a regular file", std::nullopt, std::nullopt}));
    return it->second;
  }
  auto bytes = platform().read_input(path, kMaxVersionRecordBytes);
  if (!bytes) {
    errors.push_back(describe(path, read_error(bytes.error(), kMaxVersionRecordBytes)));
    return it->second;
  }
  auto record = parse_version_record(bytes->bytes);
  if (!record) {
    errors.push_back(describe(path, record.error()));
    return it->second;
  }
  // Only the version is kept; the digest is checked by the parser but not returned.
  it->second = std::move(record->version);
  return it->second;
}

}  // namespace corvane::report
