#pragma once
// The project's one owner of a POSIX file descriptor.

#include <unistd.h>

#include <utility>

namespace corvane {

/// An owned file descriptor, closed when the owner goes; -1 owns nothing.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  /// The descriptor, or -1.
  int get() const { return fd_; }
  /// Whether a descriptor is owned.
  bool valid() const { return fd_ >= 0; }
  /// Closes the descriptor, if any.
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace corvane
