#include "report/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "fd.h"
#include "platform.h"

namespace corvane::report {
namespace {

Error failed(const std::string& path, int err) { return Error{fmt::format("{}: {}", path, os_error_text(err))}; }

Result<Unit> write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{os_error_text(errno)};
    }
    done += static_cast<std::size_t>(n);
  }
  return Unit{};
}

}  // namespace

Result<Unit> write_atomically(const std::string& path, std::string_view data) {
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmp = fmt::format("{}/.{}.XXXXXX", dir, base);
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd.valid()) return failed(path, errno);
  auto discard = [&](int err) {
    ::unlink(tmp.c_str());
    return failed(path, err);
  };
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd.get(), 0666 & ~mask) != 0) return discard(errno);
  if (auto w = write_all(fd.get(), data); !w) {
    ::unlink(tmp.c_str());
    return Error{fmt::format("{}: {}", path, w.error().message)};
  }
  // After fsync the data is on disk; closing cannot lose it any more.
  if (::fsync(fd.get()) != 0) return discard(errno);
  fd.reset();
  if (::rename(tmp.c_str(), path.c_str()) != 0) return discard(errno);
  return Unit{};
}

Result<Unit> write_outputs(const std::vector<FileOutput>& outputs, const Fleet& fleet) {
  std::vector<std::string> texts;
  for (const auto& o : outputs) {
    auto text = o.render(fleet);
    if (!text) return Error{fmt::format("{}: {}", o.path, text.error().message)};
    texts.push_back(std::move(*text));
  }
  for (std::size_t i = 0; i < outputs.size(); ++i)
    if (auto w = write_atomically(outputs[i].path, texts[i]); !w) return w.error();
  return Unit{};
}

}  // namespace corvane::report
