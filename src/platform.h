#pragma once
// The one seam through which the program reads and writes the host: files,
// metadata, directory listings, programs, environment, clock and host name.
// Real by default; tests install a fake with `ScopedPlatform`.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "utc_time.h"

namespace corvane {

/// An I/O failure: an OS error number, text that was not valid UTF-8, a
/// whole-file read of something that is not a regular file, or a write whose
/// file is no longer the one expected.
struct IoError {
  enum class Kind { Os, InvalidUtf8, NotRegular, Replaced, TooLarge };
  Kind kind = Kind::Os;
  int errnum = 0;

  /// An OS error with the given errno value.
  static IoError os(int err) { return IoError{Kind::Os, err}; }
  /// Content that is not valid UTF-8.
  static IoError invalid_utf8() { return IoError{Kind::InvalidUtf8, 0}; }
  /// A path that is neither a regular file nor a directory (a FIFO, socket or device).
  static IoError not_regular() { return IoError{Kind::NotRegular, 0}; }
  /// The opened file is not the one the caller created.
  static IoError replaced() { return IoError{Kind::Replaced, 0}; }
  /// More bytes than the reader's limit.
  static IoError too_large() { return IoError{Kind::TooLarge, 0}; }
  /// "No such file or directory (os error 2)", "stream did not contain valid
  /// UTF-8", "not a regular file" or "not the expected file".
  std::string message() const;
  /// True for ENOENT.
  bool not_found() const;
};

/// "<strerror text> (os error N)".
std::string os_error_text(int err);

/// File metadata (links followed unless read with lstat).
struct FileMeta {
  mode_t mode = 0;
  std::uint64_t size = 0;
  std::optional<UtcTime> modified;  ///< the modification time
  uid_t uid = 0;                    ///< the owner
  bool is_dir() const;
  /// True for a regular file.
  bool is_regular() const;
  /// True for a symbolic link (only lstat sees one).
  bool is_symlink() const;
};

/// How a started program ended, with what it printed.
struct ProcessOutput {
  std::string out;  ///< standard output, raw bytes
  std::string err;  ///< standard error, raw bytes
  bool exited = true;  ///< false when ended by a signal
  int code = 0;        ///< exit code when exited, else the signal number
  /// True for a normal exit with code 0.
  bool success() const { return exited && code == 0; }
};

/// An environment variable: unset, set but not valid Unicode, or set.
struct EnvValue {
  enum class State { Unset, NotUnicode, Set };
  State state = State::Unset;
  std::string value;  ///< raw bytes when set
  /// The value when set and valid Unicode.
  std::optional<std::string> text() const {
    if (state == State::Set) return value;
    return std::nullopt;
  }
};

/// Which file an open reached: device and inode number.
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

/// How a write opens its file; no mode opens through a symbolic link at the
/// path itself (ELOOP), and new files get 0666 less the umask.
enum class WriteMode {
  CreateNew,  ///< create; EEXIST when anything has the name
  Replace,    ///< create, or truncate an existing file
  Append,     ///< append to an existing file, never create
  Existing,   ///< truncate an existing file, never create (a /sys or /proc/sys attribute)
};

/// What read_input read: the bytes as they are, and the modification time
/// when the input is a regular file.
struct InputBytes {
  std::string bytes;
  std::optional<UtcTime> modified;
};

/// A temporary file being written in parts: removed when dropped unless kept.
class TempFile {
 public:
  virtual ~TempFile() = default;
  /// Where it is.
  virtual const std::string& path() const = 0;
  /// Appends data whole.
  virtual Result<Unit, IoError> write(std::string_view data) = 0;
  /// Syncs it to disk and closes it; from then on its path is the caller's to
  /// rename or remove. On error nothing stays behind.
  virtual Result<std::string, IoError> keep() = 0;
};

/// Everything the program reads from the host.
class Platform {
 public:
  virtual ~Platform() = default;
  /// Reads a file whole without blocking on its open; fails when missing,
  /// unreadable, not a regular file or not UTF-8.
  virtual Result<std::string, IoError> read_file(const std::string& path) = 0;
  /// Reads an input the user named ("-": standard input) whole, blocking as
  /// the input does: a regular file, pipe, FIFO or character device; at most
  /// limit bytes (TooLarge beyond), a directory is EISDIR.
  virtual Result<InputBytes, IoError> read_input(const std::string& path, std::size_t limit) = 0;
  /// Opens path as mode says, checks that the opened file is `expected` when
  /// one is given (else nothing is written: Replaced), writes data whole and
  /// closes; returns which file was written.
  virtual Result<FileId, IoError> write_file(const std::string& path, std::string_view data, WriteMode mode,
                                             const std::optional<FileId>& expected) = 0;
  /// Metadata with symbolic links followed.
  virtual Result<FileMeta, IoError> stat(const std::string& path) = 0;
  /// Entry names of a directory in the order the system returns them
  /// ("." and ".." left out).
  virtual Result<std::vector<std::string>, IoError> list_dir(const std::string& path) = 0;
  /// Starts argv[0] (searched on PATH unless it holds "/", an entry that
  /// cannot be used is passed over as a shell does), stdin empty, both outputs
  /// captured, and waits; the error is why it could not start.
  virtual Result<ProcessOutput, IoError> run(const std::vector<std::string>& argv) = 0;
  /// An environment variable.
  virtual EnvValue env(const std::string& name) = 0;
  /// The current UTC time.
  virtual UtcTime now() = 0;
  /// gethostname into a zero-filled 256-byte buffer, bytes up to the first NUL.
  virtual Result<std::string, IoError> hostname() = 0;
  /// The current working directory.
  virtual Result<std::string, IoError> current_dir() = 0;
  /// Whether standard output is a terminal.
  virtual bool stdout_is_terminal() = 0;
  /// Whether standard error is a terminal.
  virtual bool stderr_is_terminal() = 0;
  /// Metadata of the path itself, a symbolic link not followed.
  virtual Result<FileMeta, IoError> lstat(const std::string& path) = 0;
  /// Creates a new file with an unused hidden name in the directory of
  /// `target` (within NAME_MAX whatever the target's length), mode 0666 less
  /// the umask, to be written in parts; kept, it is synced to disk, and
  /// dropped, it is removed.
  virtual Result<std::unique_ptr<TempFile>, IoError> create_temp_beside(const std::string& target) = 0;
  /// Renames from to to, replacing what to names.
  virtual Result<Unit, IoError> rename(const std::string& from, const std::string& to) = 0;
  /// Removes a file (not a directory).
  virtual Result<Unit, IoError> remove(const std::string& path) = 0;
  /// Writes data whole to standard output; a failed or short write is an error.
  virtual Result<Unit, IoError> write_stdout(std::string_view data) = 0;
  /// Writes data whole to standard error.
  virtual Result<Unit, IoError> write_stderr(std::string_view data) = 0;
  /// The width of the terminal on standard output, when it is one that says.
  virtual std::optional<std::size_t> terminal_columns() = 0;
  /// The target a symbolic link holds, as it holds it (EINVAL for anything else).
  virtual Result<std::string, IoError> read_link(const std::string& path) = 0;
  /// Sets the permission bits of a regular file, never through a symbolic
  /// link at the path itself (ELOOP); anything but a regular file is NotRegular.
  virtual Result<Unit, IoError> chmod(const std::string& path, mode_t mode) = 0;
};

/// The real host.
class RealPlatform : public Platform {
 public:
  Result<std::string, IoError> read_file(const std::string& path) override;
  Result<InputBytes, IoError> read_input(const std::string& path, std::size_t limit) override;
  Result<FileId, IoError> write_file(const std::string& path, std::string_view data, WriteMode mode,
                                     const std::optional<FileId>& expected) override;
  Result<FileMeta, IoError> stat(const std::string& path) override;
  Result<std::vector<std::string>, IoError> list_dir(const std::string& path) override;
  Result<ProcessOutput, IoError> run(const std::vector<std::string>& argv) override;
  EnvValue env(const std::string& name) override;
  UtcTime now() override;
  Result<std::string, IoError> hostname() override;
  Result<std::string, IoError> current_dir() override;
  bool stdout_is_terminal() override;
  bool stderr_is_terminal() override;
  Result<FileMeta, IoError> lstat(const std::string& path) override;
  Result<std::unique_ptr<TempFile>, IoError> create_temp_beside(const std::string& target) override;
  Result<Unit, IoError> rename(const std::string& from, const std::string& to) override;
  Result<Unit, IoError> remove(const std::string& path) override;
  Result<Unit, IoError> write_stdout(std::string_view data) override;
  Result<Unit, IoError> write_stderr(std::string_view data) override;
  std::optional<std::size_t> terminal_columns() override;
  Result<std::string, IoError> read_link(const std::string& path) override;
  Result<Unit, IoError> chmod(const std::string& path, mode_t mode) override;
};

/// The platform in use (the real one unless a test replaced it).
Platform& platform();

/// Replaces the platform for the lifetime of this object.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& p);
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

/// Expands "*" path components against the platform's directory listings;
/// matches are in ascending byte order of the names "*" matched, and any
/// directory that cannot be listed on the way is an error. A candidate whose
/// metadata cannot be read for a reason other than its absence (a directory
/// on the way that cannot be searched) is kept, so that reading it fails.
Result<std::vector<std::string>, IoError> glob_paths(const std::string& pattern);

}  // namespace corvane
