/*
 * Implements an in-memory host for unit tests on top of one map from path to node, where a node is
 * a file, directory, symbolic link, FIFO or device, and each node can carry errno values that make
 * single operations fail. Setup methods create nodes through node(), which numbers each one and
 * adds it to its parent's entry list, building missing parent directories on the way. Platform
 * calls read and change that map, append to the public record vectors and the ordered calls log,
 * and return IoError values in place of real failures. Programs are scripted handlers keyed by
 * argv[0]. When real_writes is set, write_file, lstat, create_temp_beside, rename, remove,
 * read_link and chmod are still recorded but act through RealPlatform.
 */
#include "fake_platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "text.h"

namespace corvane {

// A finished run with both streams and an exit code; start_error stays 0, so run() reports the
// process as started.
FakeProgram prints(std::string out, int code, std::string err) {
  FakeProgram p;
  p.out = std::move(out);
  p.err = std::move(err);
  p.code = code;
  return p;
}

FakeProgram unstartable(int err) {
  FakeProgram p;
  p.start_error = err;
  return p;
}

// Reuses prints(), so the signal number travels in code, and exited=false tells a caller to read
// code as a signal rather than an exit status.
FakeProgram killed(std::string out, int signal, std::string err) {
  FakeProgram p = prints(std::move(out), signal, std::move(err));
  p.exited = false;
  return p;
}

// Every call gives the node a fresh inode number, even when the path already exists. That changes
// the path's FileId and its default modification time, so a later write_file with an older
// expected id gets replaced().
FakePlatform::Node& FakePlatform::node(const std::string& path) {
  link_parent(path);
  Node& n = nodes_[path];
  n.ino = next_ino_++;
  return n;
}

// Follows link targets as map keys spelled exactly as stored, with no relative-path resolution. A
// dangling link yields nullptr, and so does a chain still unresolved after 40 hops, for example
// two links that point at each other, so a cycle reads as a missing path.
const FakePlatform::Node* FakePlatform::find(const std::string& path) const {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    auto it = nodes_.find(at);
    if (it == nodes_.end()) return nullptr;
    if (it->second.kind != Node::Link) return &it->second;
    at = it->second.content;
  }
  return nullptr;
}

// Creates missing ancestors as directories, recursing up to "/". For example, add_file("/a/b/c")
// on an empty host creates "/a/b", "/a" and "/" and lists each child once in its parent. Ancestors
// made here never pass through node(), so their inode number stays 0.
void FakePlatform::link_parent(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos || path == "/") return;
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  std::string name = path.substr(slash + 1);
  bool fresh = nodes_.find(parent) == nodes_.end();
  Node& p = nodes_[parent];
  if (fresh) {
    p.kind = Node::Dir;
    p.mode = 040755;
    link_parent(parent);
  }
  // A directory given explicit entries keeps exactly that listing, so new children under it are
  // not appended.
  if (!p.explicit_entries) {
    for (const auto& e : p.entries)
      if (e == name) return;
    p.entries.push_back(name);
  }
}

void FakePlatform::add_file(const std::string& path, std::string content, mode_t mode) {
  Node& n = node(path);
  n.kind = Node::File;
  n.content = std::move(content);
  n.mode = mode;
}

void FakePlatform::add_unreadable(const std::string& path, int err, mode_t mode) {
  Node& n = node(path);
  n.kind = Node::File;
  n.mode = mode;
  n.read_error = err;
}

void FakePlatform::add_symlink(const std::string& path, const std::string& target) {
  Node& n = node(path);
  n.kind = Node::Link;
  n.mode = 0120777;
  n.content = target;
}

void FakePlatform::add_fifo(const std::string& path, std::string content) {
  Node& n = node(path);
  n.kind = Node::Fifo;
  n.mode = 010644;
  n.content = std::move(content);
}

// Goes through node(), so it creates the path as a plain file when missing and also renumbers an
// existing node.
void FakePlatform::set_mtime(const std::string& path, UtcTime t) { node(path).mtime = t; }

// Sets the error on the exact map key without node(). A missing path gets a default File node with
// no parent link, and write_file then fails on it before any check of kind.
void FakePlatform::add_unwritable(const std::string& path, int err) { nodes_[path].write_error = err; }

void FakePlatform::add_device(const std::string& path) {
  Node& n = node(path);
  n.kind = Node::Device;
  n.mode = 020666;
}

void FakePlatform::fail_temp_beside(const std::string& target, int err) { temp_errors_[target] = err; }

void FakePlatform::fail_temp_write_after(const std::string& target, std::size_t after, int err) {
  temp_write_limits_[target] = WriteLimit{after, err};
}

void FakePlatform::fail_rename_to(const std::string& target, int err) { rename_errors_[target] = err; }

void FakePlatform::fail_chmod(const std::string& path, int err) { nodes_[path].chmod_error = err; }

void FakePlatform::set_owner(const std::string& path, uid_t uid) { nodes_[path].uid = uid; }

// Reads the map directly, so a link reports its own mode and not its target's.
mode_t FakePlatform::mode_of(const std::string& path) const {
  auto it = nodes_.find(path);
  return it == nodes_.end() ? 0 : it->second.mode;
}

// Removes the name even from an explicit entry list. A path with no slash, or a parent that is not
// in the map, is left alone.
void FakePlatform::unlink_parent(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return;
  auto it = nodes_.find(slash == 0 ? "/" : path.substr(0, slash));
  if (it == nodes_.end()) return;
  auto& entries = it->second.entries;
  // Erases every entry equal to the name, so duplicates in an explicit listing all go.
  std::erase(entries, path.substr(slash + 1));
}

// Output is sorted because std::map iterates in key order. The character after the prefix must be
// '/', so dir "/work" does not match "/work2/x". Links and directories count as paths, and none
// are followed.
std::vector<std::string> FakePlatform::paths_below(const std::string& dir) const {
  std::vector<std::string> out;
  for (const auto& [path, n] : nodes_)
    if (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/')
      out.push_back(path);
  return out;
}

std::string FakePlatform::content(const std::string& path) const {
  const Node* n = find(path);
  return n != nullptr && n->kind == Node::File ? n->content : "";
}

// Passing no entries keeps the automatic listing that link_parent maintains. A non-empty list
// fixes the order and switches that maintenance off.
void FakePlatform::add_dir(const std::string& path, std::vector<std::string> entries) {
  Node& n = node(path);
  n.kind = Node::Dir;
  n.mode = 040755;
  if (!entries.empty()) {
    n.entries = std::move(entries);
    n.explicit_entries = true;
  }
}

void FakePlatform::add_unlistable_dir(const std::string& path, int err) {
  add_dir(path);
  nodes_[path].list_error = err;
}

void FakePlatform::add_stat_error(const std::string& path, int err) { node(path).stat_error = err; }

void FakePlatform::add_program(const std::string& name, FakeProgram program) {
  // The lambda holds its own copy of program, so every run returns the same result whatever the
  // arguments.
  programs_[name] = [program](const std::vector<std::string>&) { return program; };
}

void FakePlatform::add_program(const std::string& name,
                               std::function<FakeProgram(const std::vector<std::string>&)> handler) {
  programs_[name] = std::move(handler);
}

void FakePlatform::set_env(const std::string& name, std::string value, bool not_unicode) {
  EnvValue e;
  e.state = not_unicode ? EnvValue::State::NotUnicode : EnvValue::State::Set;
  e.value = std::move(value);
  env_[name] = e;
}

// The path is recorded before any check, so failed reads appear in files_read too. The checks run
// in a fixed order: missing, stat_error, directory, FIFO or device, read_error, then UTF-8. So a
// FIFO that also has a read_error reports not_regular.
Result<std::string, IoError> FakePlatform::read_file(const std::string& path) {
  files_read.push_back(path);
  const Node* found = find(path);
  if (found == nullptr) return IoError::os(ENOENT);
  const Node& n = *found;
  if (n.stat_error != 0) return IoError::os(n.stat_error);
  if (n.kind == Node::Dir) return IoError::os(EISDIR);
  if (n.kind == Node::Fifo || n.kind == Node::Device) return IoError::not_regular();
  if (n.read_error != 0) return IoError::os(n.read_error);
  if (!is_valid_utf8(n.content)) return IoError::invalid_utf8();
  return n.content;
}

// Looks up the exact key without following links, so a link at the path is refused and its target
// is never written.
Result<FileId, IoError> FakePlatform::write_file(const std::string& path, std::string_view data, WriteMode mode,
                                                 const std::optional<FileId>& expected) {
  files_written.push_back(path);
  calls.push_back("write " + path);
  // Delegates only after recording, so files_written and calls list real writes as well.
  if (real_writes) return RealPlatform().write_file(path, data, mode, expected);
  auto it = nodes_.find(path);
  if (it != nodes_.end() && it->second.write_error != 0) return IoError::os(it->second.write_error);
  bool exists = it != nodes_.end();
  if (exists && it->second.kind == Node::Link) return IoError::os(mode == WriteMode::CreateNew ? EEXIST : ELOOP);
  if (exists && it->second.kind == Node::Dir) return IoError::os(mode == WriteMode::CreateNew ? EEXIST : EISDIR);
  if (exists && mode == WriteMode::CreateNew) return IoError::os(EEXIST);
  if (!exists && (mode == WriteMode::Append || mode == WriteMode::Existing)) return IoError::os(ENOENT);
  // Creation needs an existing directory parent. A path with no slash has no parent to find and
  // fails with ENOENT.
  if (!exists) {
    auto slash = path.rfind('/');
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    const Node* dir = slash == std::string::npos ? nullptr : find(parent);
    if (dir == nullptr) return IoError::os(ENOENT);
    if (dir->kind != Node::Dir) return IoError::os(ENOTDIR);
    Node& created = node(path);
    created.kind = Node::File;
    created.mode = 0100644;
  }
  Node& n = nodes_[path];
  // The device number is always 1, so ids differ only by inode. The expected check comes after
  // creation, so a mismatching expected on a missing path still leaves an empty new file behind.
  FileId id{1, n.ino};
  if (expected && *expected != id) return IoError::replaced();
  // A write effect replaces the whole content with what the function returns; appends bypass
  // effects and add the raw bytes.
  if (auto effect = write_effects_.find(path); effect != write_effects_.end() && mode != WriteMode::Append)
    n.content = effect->second(data);
  else if (mode == WriteMode::Append)
    n.content.append(data);
  else
    n.content.assign(data);
  return id;
}

void FakePlatform::set_write_effect(const std::string& path, std::function<std::string(std::string_view)> takes) {
  write_effects_[path] = std::move(takes);
}

// The limit is inclusive: with limit 4, "abcd" is returned and "abcde" gives too_large(). Unlike
// read_file, FIFOs and devices are read here, but only regular files carry a modification time.
Result<InputBytes, IoError> FakePlatform::read_input(const std::string& path, std::size_t limit) {
  files_read.push_back(path);
  if (path == "-") {
    if (stdin_content.size() > limit) return IoError::too_large();
    return InputBytes{stdin_content, std::nullopt};
  }
  const Node* found = find(path);
  if (found == nullptr) return IoError::os(ENOENT);
  const Node& n = *found;
  if (n.stat_error != 0) return IoError::os(n.stat_error);
  if (n.kind == Node::Dir) return IoError::os(EISDIR);
  if (n.read_error != 0) return IoError::os(n.read_error);
  if (n.content.size() > limit) return IoError::too_large();
  if (n.kind != Node::File) return InputBytes{n.content, std::nullopt};
  return InputBytes{n.content, modified(n)};
}

// The existence and stat_error checks use the link itself, then the result describes its target. A
// dangling link gives ENOENT, and the size is the length of the target's content.
Result<FileMeta, IoError> FakePlatform::stat(const std::string& path) {
  stats.push_back(path);
  auto it = nodes_.find(path);
  if (it == nodes_.end()) return IoError::os(ENOENT);
  if (it->second.stat_error != 0) return IoError::os(it->second.stat_error);
  const Node* n = find(path);
  if (n == nullptr) return IoError::os(ENOENT);
  return FileMeta{n->mode, n->content.size(), modified(*n), n->uid};
}

// The size reported for a link is the length of its target path, since content holds the target.
Result<FileMeta, IoError> FakePlatform::lstat(const std::string& path) {
  stats.push_back(path);
  if (real_writes) return RealPlatform().lstat(path);
  auto it = nodes_.find(path);
  if (it == nodes_.end()) return IoError::os(ENOENT);
  if (it->second.stat_error != 0) return IoError::os(it->second.stat_error);
  return FileMeta{it->second.mode, it->second.content.size(), modified(it->second), it->second.uid};
}

// Injected errors are keyed by target and win over every other check. The counter is shared across
// all targets and grows on each successful call. For example, the first temp for "/work/r.tsv" is
// "/work/.r.tsv.tmp-1", and a target without a slash becomes ".r.tsv.tmp-1" with no parent check.
// Base names are cut to 200 characters.
Result<std::string, IoError> FakePlatform::new_temp_path(const std::string& target) {
  if (auto e = temp_errors_.find(target); e != temp_errors_.end()) return IoError::os(e->second);
  auto slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (!dir.empty()) {
    const Node* parent = find(dir.size() == 1 ? "/" : dir.substr(0, dir.size() - 1));
    if (parent == nullptr) return IoError::os(ENOENT);
    if (parent->kind != Node::Dir) return IoError::os(ENOTDIR);
  }
  return dir + "." + base.substr(0, 200) + ".tmp-" + std::to_string(next_temp_++);
}

// A file of the fake host written in parts; gone when dropped unless kept.
class FakePlatform::FakeTempFile : public TempFile {
 public:
  FakeTempFile(FakePlatform& host, std::string path, std::optional<WriteLimit> limit)
      : host_(host), path_(std::move(path)), limit_(limit) {}
  // Removes the node and its parent entry unless keep() was called; the object refers to the host,
  // so it must be dropped before the FakePlatform.
  ~FakeTempFile() override {
    if (kept_) return;
    host_.nodes_.erase(path_);
    host_.unlink_parent(path_);
  }
  FakeTempFile(const FakeTempFile&) = delete;
  FakeTempFile& operator=(const FakeTempFile&) = delete;

  const std::string& path() const override { return path_; }

  Result<Unit, IoError> write(std::string_view data) override {
    if (kept_) return IoError::os(EBADF);
    std::string& content = host_.nodes_.at(path_).content;
    // Appends only what still fits and then fails. With after=5, 3 bytes held and 4 bytes written,
    // 2 bytes are kept and the errno is returned. Once the limit is reached, every later write
    // appends nothing and fails.
    if (limit_ && content.size() + data.size() > limit_->after) {
      content.append(data.substr(0, limit_->after - std::min(limit_->after, content.size())));
      return IoError::os(limit_->err);
    }
    content.append(data);
    return Unit{};
  }

  // Only marks the file kept and logs "keep"; the path stays a temporary name until a rename moves
  // it.
  Result<std::string, IoError> keep() override {
    if (kept_) return IoError::os(EBADF);
    kept_ = true;
    host_.calls.push_back("keep " + path_);
    return path_;
  }

 private:
  FakePlatform& host_;
  std::string path_;
  std::optional<WriteLimit> limit_;
  bool kept_ = false;
};

Result<std::unique_ptr<TempFile>, IoError> FakePlatform::create_temp_beside(const std::string& target) {
  // In real mode a temp is recorded only when creation succeeds, unlike the fake path below where
  // errors leave no record.
  if (real_writes) {
    auto made = RealPlatform().create_temp_beside(target);
    if (made) {
      temps_written.push_back((*made)->path());
      calls.push_back("temp " + (*made)->path());
    }
    return made;
  }
  auto tmp = new_temp_path(target);
  if (!tmp) return tmp.error();
  node(*tmp).kind = Node::File;
  temps_written.push_back(*tmp);
  calls.push_back("temp " + *tmp);
  std::optional<WriteLimit> limit;
  // The write limit is copied when the temp is made, so setting a limit afterwards affects only
  // later temps.
  if (auto l = temp_write_limits_.find(target); l != temp_write_limits_.end()) limit = l->second;
  return std::unique_ptr<TempFile>(std::make_unique<FakeTempFile>(*this, *tmp, limit));
}

// Injected errors are keyed by destination. The source key is not link-followed. The moved node
// keeps its inode, so its FileId carries to the new name. Any non-directory already at the
// destination is overwritten.
Result<Unit, IoError> FakePlatform::rename(const std::string& from, const std::string& to) {
  renames.emplace_back(from, to);
  calls.push_back("rename " + from + " " + to);
  if (real_writes) return RealPlatform().rename(from, to);
  if (auto e = rename_errors_.find(to); e != rename_errors_.end()) return IoError::os(e->second);
  auto it = nodes_.find(from);
  if (it == nodes_.end()) return IoError::os(ENOENT);
  if (auto old = nodes_.find(to); old != nodes_.end() && old->second.kind == Node::Dir) return IoError::os(EISDIR);
  Node moved = it->second;
  nodes_.erase(it);
  unlink_parent(from);
  link_parent(to);
  nodes_[to] = std::move(moved);
  return Unit{};
}

// Deletes the exact key, so removing a link leaves its target in place.
Result<Unit, IoError> FakePlatform::remove(const std::string& path) {
  removed.push_back(path);
  calls.push_back("remove " + path);
  if (real_writes) return RealPlatform().remove(path);
  auto it = nodes_.find(path);
  if (it == nodes_.end()) return IoError::os(ENOENT);
  if (it->second.kind == Node::Dir) return IoError::os(EISDIR);
  nodes_.erase(it);
  unlink_parent(path);
  return Unit{};
}

// Recorded in stats, the same list stat and lstat fill.
Result<std::string, IoError> FakePlatform::read_link(const std::string& path) {
  stats.push_back(path);
  if (real_writes) return RealPlatform().read_link(path);
  auto it = nodes_.find(path);
  if (it == nodes_.end()) return IoError::os(ENOENT);
  if (it->second.kind != Node::Link) return IoError::os(EINVAL);
  return it->second.content;
}

// The log shows only the permission bits as four octal digits, so a mode of 0100644 is logged as
// "chmod PATH 0644".
Result<Unit, IoError> FakePlatform::chmod(const std::string& path, mode_t mode) {
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
  chmods.emplace_back(path, mode);
  calls.push_back("chmod " + path + " " + octal);
  if (real_writes) return RealPlatform().chmod(path, mode);
  auto it = nodes_.find(path);
  if (it == nodes_.end()) return IoError::os(ENOENT);
  Node& n = it->second;
  if (n.chmod_error != 0) return IoError::os(n.chmod_error);
  if (n.kind == Node::Link) return IoError::os(ELOOP);
  if (n.kind != Node::File) return IoError::not_regular();
  // Keeps the node's type bits and replaces only the low twelve permission bits.
  n.mode = (n.mode & ~static_cast<mode_t>(07777)) | (mode & 07777);
  return Unit{};
}

// On an injected error nothing is appended, so stdout_text holds only successful writes.
Result<Unit, IoError> FakePlatform::write_stdout(std::string_view data) {
  if (stdout_error != 0) return IoError::os(stdout_error);
  stdout_text.append(data);
  return Unit{};
}

Result<Unit, IoError> FakePlatform::write_stderr(std::string_view data) {
  if (stderr_error != 0) return IoError::os(stderr_error);
  stderr_text.append(data);
  return Unit{};
}

// The path is not link-followed. A node that is not a directory gives ENOTDIR before any
// list_error is checked.
Result<std::vector<std::string>, IoError> FakePlatform::list_dir(const std::string& path) {
  dirs_listed.push_back(path);
  auto it = nodes_.find(path);
  if (it == nodes_.end()) return IoError::os(ENOENT);
  if (it->second.kind != Node::Dir) return IoError::os(ENOTDIR);
  if (it->second.list_error != 0) return IoError::os(it->second.list_error);
  return it->second.entries;
}

// The command is recorded before checks, so an empty argv or an unknown program still appears in
// commands_run and calls.
Result<ProcessOutput, IoError> FakePlatform::run(const std::vector<std::string>& argv) {
  commands_run.push_back(argv);
  calls.push_back("run " + join(argv, " "));
  if (argv.empty()) return IoError::os(EINVAL);
  auto it = programs_.find(argv[0]);
  if (it == programs_.end()) return IoError::os(ENOENT);
  // The handler receives the full argv, argv[0] included.
  FakeProgram p = it->second(argv);
  if (p.start_error != 0) return IoError::os(p.start_error);
  return ProcessOutput{p.out, p.err, p.exited, p.code};
}

// An unset name returns a default-constructed EnvValue.
EnvValue FakePlatform::env(const std::string& name) {
  env_read.push_back(name);
  auto it = env_.find(name);
  if (it == env_.end()) return {};
  return it->second;
}

// Returns the current clock and then advances it, so with step 1 two calls give t and t+1 seconds;
// a step of 0 freezes time.
UtcTime FakePlatform::now() {
  UtcTime t = clock;
  clock.seconds += clock_step_seconds;
  return t;
}

Result<std::string, IoError> FakePlatform::hostname() {
  if (hostname_error != 0) return IoError::os(hostname_error);
  return host_name;
}

Result<std::string, IoError> FakePlatform::current_dir() { return cwd; }

}  // namespace corvane
