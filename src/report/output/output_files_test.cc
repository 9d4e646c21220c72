/*
 * Tests write_outputs and output_target on two backends. One is the real file system under a
 * scratch directory, used for file modes, long names, links, and a file size limit that stops a
 * write part way. The other is a FakePlatform installed by ScopedPlatform, which records every
 * temporary file written, every rename and the text sent to each standard stream. Outputs come
 * from text_output, rendered whole, or from streamed, which spills each piece to the sink and may
 * fail afterwards. Most failure cases assert the same all-or-nothing state: no rename, no
 * temporary file left, old contents kept, and nothing on standard output.
 */
#include "report/output/output_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>

#include "fake_platform.h"
#include "scratch_dir_test.h"

namespace corvane::report {
namespace {

// A whole-text output whose render always succeeds with the given text.
FileOutput text_output(const std::string& path, const std::string& text) {
  return {path, [text](const Fleet&) -> Result<std::string> { return text; }};
}

class OutputFiles : public ScratchDirTest {
 protected:
  const std::string& dir() const { return dir_; }
  static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  // Reads the whole file; a file that cannot be opened reads as an empty string.
  static std::string read(const std::string& path) {
    std::ostringstream s;
    s << std::ifstream(path).rdbuf();
    return s.str();
  }
};

// An output rendered in `parts` pieces, each handed to the sink as it is
// written; with fails, its render then fails.
FileOutput streamed(const std::string& path, const std::string& piece, std::size_t parts, bool fails = false) {
  // Each piece is appended and spilled at once, so a long output reaches its temporary file in
  // several writes rather than one.
  return {path, RenderInto([=](const Fleet&, OutputSink& sink) -> Result<Unit> {
            for (std::size_t i = 0; i < parts; ++i) {
              sink.buffer() += piece;
              sink.spill();
            }
            // The failure comes after every piece has been handed to the sink, so the temporary
            // file already holds data when the render fails.
            if (fails) return Error{"cannot render"};
            return Unit{};
          })};
}

std::string repeated(const std::string& piece, std::size_t parts) {
  std::string all;
  for (std::size_t i = 0; i < parts; ++i) all += piece;
  return all;
}

// Lists a directory's entries other than "." and "..", sorted, so tests can assert that no
// temporary file is left. A directory that cannot be opened gives an empty list.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The old file has mode 0600, yet under umask 027 the replacement gets 0666 & ~027 = 0640. The new
// file takes its mode from the umask, not from the file it replaces.
TEST_F(OutputFiles, ReplacesAtomicallyWithTheUmaskMode) {
  std::string path = dir() + "/fleet.prom";
  write(path, "old\n");
  ::chmod(path.c_str(), 0600);
  // The umask is process-wide, so it is restored right after the call, before any assertion could
  // return early.
  mode_t old_mask = ::umask(027);
  auto r = write_outputs({text_output(path, "new\n")}, Fleet{});
  ::umask(old_mask);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(read(path), "new\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"fleet.prom"}) << "no temporary file is left";
}

TEST_F(OutputFiles, AMissingDirectoryIsAnErrorNamingThePath) {
  auto r = write_outputs({text_output(dir() + "/no/such/f.xml", "x")}, Fleet{});
  ASSERT_FALSE(r.ok());
  // The message is the path as given, followed by the system error text and its number.
  EXPECT_EQ(r.error().message, dir() + "/no/such/f.xml: No such file or directory (os error 2)");
  EXPECT_EQ(r.error().status, 2);
}

// b's render fails after a's temporary file is made. a must keep its contents, and its temporary
// file must be removed.
TEST_F(OutputFiles, NothingIsWrittenWhenOneOutputCannotBeRendered) {
  std::string a = dir() + "/a.xml", b = dir() + "/b.prom";
  write(a, "kept");
  std::vector<FileOutput> outputs = {
      text_output(a, "new a"),
      {b, [](const Fleet&) -> Result<std::string> { return Error{"cannot render"}; }},
  };
  auto r = write_outputs(outputs, Fleet{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, b + ": cannot render");
  EXPECT_EQ(read(a), "kept");
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"a.xml"});
  // The view names no path.
  outputs[1].path = std::string(kStandardOutput);
  auto view = write_outputs(outputs, Fleet{});
  ASSERT_FALSE(view.ok());
  EXPECT_EQ(view.error().message, "cannot render");
  EXPECT_EQ(read(a), "kept");
}

// The second output's directory is missing: the first file stays as it was
// and its temporary file is gone.
TEST_F(OutputFiles, ASecondOutputThatFailsLeavesTheFirstUntouched) {
  // b's directory does not exist, so making b's temporary file fails after a's already exists.
  std::string a = dir() + "/ok.xml", b = dir() + "/missing-dir/x.prom";
  write(a, "kept");
  auto r = write_outputs({text_output(a, "new a"), text_output(b, "new b")}, Fleet{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, b + ": No such file or directory (os error 2)");
  EXPECT_EQ(read(a), "kept");
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"ok.xml"});
}

// A name of 250 bytes is valid; its temporary file's name must stay within NAME_MAX too.
TEST_F(OutputFiles, ALongTargetNameWorks) {
  // 245 bytes of 'n' plus ".html" is 250 bytes, five under the usual NAME_MAX of 255, which leaves
  // little room for a temporary name built beside it.
  std::string name = std::string(245, 'n') + ".html";
  auto r = write_outputs({text_output(dir() + "/" + name, "page")}, Fleet{});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(read(dir() + "/" + name), "page");
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{name});
}

// On the real file system: the file a link leads to is replaced in its own
// directory and the link stays; a target longer than a first read of it
// is read whole.
TEST_F(OutputFiles, ALinkToAFileReplacesTheFileAndKeepsTheLink) {
  ASSERT_EQ(::mkdir((dir() + "/r").c_str(), 0755), 0);
  write(dir() + "/r/f.prom", "old\n");
  std::string long_target;
  // 150 "./" pairs plus "r/f.prom" make a target of 308 bytes.
  for (int i = 0; i < 150; ++i) long_target += "./";
  long_target += "r/f.prom";
  // The targets are relative, long relative and absolute. Each must replace r/f.prom and leave
  // link as a link.
  for (const std::string& target : {std::string("r/f.prom"), long_target, dir() + "/r/f.prom"}) {
    ASSERT_EQ(::symlink(target.c_str(), (dir() + "/link").c_str()), 0);
    auto r = write_outputs({text_output(dir() + "/link", "new\n")}, Fleet{});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(read(dir() + "/r/f.prom"), "new\n");
    struct stat st {};
    ASSERT_EQ(::lstat((dir() + "/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << target.size();
    EXPECT_EQ(names_in(dir() + "/r"), std::vector<std::string>{"f.prom"}) << "no temporary file is left";
    ::unlink((dir() + "/link").c_str());
    write(dir() + "/r/f.prom", "old\n");
  }
}

// Outputs of several parts each on the real file system: written whole, or,
// when the process's file size limit stops a write part way (as a full disk
// would), nothing replaced and nothing left.
TEST_F(OutputFiles, AnOutputOfManyPartsArrivesWholeOrNotAtAll) {
  // Each piece is 256 KiB, so twelve of them make 3 MiB for b.
  const std::string piece(256 << 10, 'p');
  // In the limited case, the expected message shows the limit reached while b's temporary file is
  // written, after a's three bytes are complete.
  struct Case {
    const char* what;
    rlim_t limit;  // RLIM_INFINITY: none
    std::string message;
  } cases[] = {
      {"no limit", RLIM_INFINITY, ""},
      {"a limit reached in the second output", 3 * kSpillBytes / 2, "/b.prom: File too large (os error 27)"},
  };
  for (const auto& c : cases) {
    std::string a = dir() + "/a.xml", b = dir() + "/b.prom";
    write(a, "old a");
    write(b, "old b");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // The soft limit may not exceed the hard one, so it is capped at rlim_max. With RLIM_INFINITY
    // asked, the hard limit itself is used.
    limited.rlim_cur = std::min(c.limit, saved.rlim_max);
    // Past the limit write() fails with EFBIG instead of the process being killed.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The limit and the signal handler are restored right after the call, before the assertions,
    // so later tests and cases run without them.
    auto r = write_outputs({streamed(a, "A", 3), streamed(b, piece, 12)}, Fleet{});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    if (c.message.empty()) {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message;
      EXPECT_EQ(read(a), "AAA") << c.what;
      EXPECT_EQ(read(b), repeated(piece, 12)) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().message, dir() + c.message) << c.what;
      EXPECT_EQ(read(a), "old a") << c.what;
      EXPECT_EQ(read(b), "old b") << c.what;
    }
    // Success and failure alike must leave only the two targets in the directory.
    EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"a.xml", "b.prom"})) << c.what << ": no temporary file is left";
  }
}

// Each setup makes /out/t something to refuse. Every path is resolved before any temporary file is
// made, so first.xml, listed before t, is never written, and standard output, listed after it,
// stays empty.
TEST(OutputFilesFake, TargetsThatAreNotRegularFilesAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::function<void(FakePlatform&)> setup;
    std::string message;
  } cases[] = {
      {"device", [](FakePlatform& f) { f.add_device("/out/t"); }, "/out/t: not a regular file; refusing to replace it"},
      {"FIFO", [](FakePlatform& f) { f.add_fifo("/out/t"); }, "/out/t: not a regular file; refusing to replace it"},
      {"directory", [](FakePlatform& f) { f.add_dir("/out/t"); }, "/out/t: a directory; refusing to replace it"},
      {"link to a device",
       [](FakePlatform& f) {
         // The link itself is not under /dev, so the message names where it leads.
         f.add_device("/dev/null");
         f.add_symlink("/out/t", "/dev/null");
       },
       "/out/t: leads to /dev/null, under /dev; refusing to replace it"},
      {"link to a directory",
       [](FakePlatform& f) {
         // The link is followed, and the directory it leads to is what gets refused.
         f.add_dir("/srv");
         f.add_symlink("/out/t", "/srv");
       },
       "/out/t: a directory; refusing to replace it"},
      {"link into /proc", [](FakePlatform& f) { f.add_symlink("/out/t", "/proc/self/fd/1"); },
       "/out/t: leads to /proc/self/fd/1, under /proc; refusing to replace it"},
      {"relative link into /dev",
       [](FakePlatform& f) {
         f.add_dir("/dev");
         // The target is resolved from /out: ".." goes back to the root and "dev" then gives /dev,
         // which is refused before sda is looked at.
         f.add_symlink("/out/t", "../dev/sda");
       },
       "/out/t: leads to /dev/sda, under /dev; refusing to replace it"},
      {"chain ending in /dev",
       [](FakePlatform& f) {
         // /out/t leads to /out/u, which leads to /dev/stdout. The refusal names the last target,
         // not the first.
         f.add_symlink("/out/t", "/out/u");
         f.add_symlink("/out/u", "/dev/stdout");
       },
       "/out/t: leads to /dev/stdout, under /dev; refusing to replace it"},
      {"directory on the way that is a link into /dev",
       [](FakePlatform& f) {
         // Resolving /out/d/x meets the link /out/d first. Its target is checked at /dev with shm
         // and x still to come, so the message joins them as /dev/shm/x.
         f.add_symlink("/out/t", "/out/d/x");
         f.add_symlink("/out/d", "/dev/shm");
       },
       "/out/t: leads to /dev/shm/x, under /dev; refusing to replace it"},
      {"dangling link", [](FakePlatform& f) { f.add_symlink("/out/t", "gone.prom"); },
       "/out/t: a symbolic link that leads to /out/gone.prom, which does not exist; refusing to replace it"},
      {"chain ending nowhere",
       [](FakePlatform& f) {
         // The final name came from a link and is missing, so it is refused. The same missing name
         // reached with no link on the way would be created as a new file.
         f.add_symlink("/out/t", "/out/u");
         f.add_symlink("/out/u", "/srv/gone");
         f.add_dir("/srv");
       },
       "/out/t: a symbolic link that leads to /srv/gone, which does not exist; refusing to replace it"},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.add_file("/out/first.xml", "kept");
    c.setup(fake);
    ScopedPlatform scope(fake);
    auto r = write_outputs({text_output("/out/first.xml", "new"), text_output("/out/t", "x"),
                            text_output(std::string(kStandardOutput), "view")},
                           Fleet{});
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
    EXPECT_EQ(r.error().status, 2) << c.what;
    // No temporary file was written, which shows the refusal came before even the valid first
    // output was rendered.
    EXPECT_TRUE(fake.temps_written.empty()) << c.what;
    EXPECT_TRUE(fake.renames.empty()) << c.what;
    EXPECT_EQ(fake.stdout_text, "") << c.what;
    EXPECT_EQ(fake.content("/out/first.xml"), "kept") << c.what;
  }
}

// Each rename moves the temporary file made for the same output, in output order. b.prom did not
// exist and is created, and paths_below shows no temporary file left under /out.
TEST(OutputFilesFake, AllTemporariesAndStandardOutputComeBeforeAnyRename) {
  FakePlatform fake;
  fake.add_file("/out/a.xml", "old a");
  fake.add_dir("/out");
  ScopedPlatform scope(fake);
  auto r = write_outputs({text_output("/out/a.xml", "A"), text_output(std::string(kStandardOutput), "page"),
                          text_output("/out/b.prom", "B")},
                         Fleet{});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(fake.stdout_text, "page");
  EXPECT_EQ(fake.content("/out/a.xml"), "A");
  EXPECT_EQ(fake.content("/out/b.prom"), "B");
  ASSERT_EQ(fake.temps_written.size(), 2u);
  ASSERT_EQ(fake.renames.size(), 2u);
  EXPECT_EQ(fake.renames[0], std::make_pair(fake.temps_written[0], std::string("/out/a.xml")));
  EXPECT_EQ(fake.renames[1], std::make_pair(fake.temps_written[1], std::string("/out/b.prom")));
  EXPECT_EQ(fake.paths_below("/out"), (std::vector<std::string>{"/out/a.xml", "/out/b.prom"}));
}

// Each case fails at the second file's temporary file or at the standard stream. A stream failure
// gives status 3 and a file failure status 2. In every case a's finished temporary file is removed
// and nothing is renamed.
TEST(OutputFilesFake, AFailureRemovesEveryTemporaryAndReplacesNothing) {
  struct Case {
    const char* what;
    std::function<void(FakePlatform&)> fail;
    std::string message;
    int status;
  } cases[] = {
      {"full disk for the second", [](FakePlatform& f) { f.fail_temp_beside("/out/b.prom", ENOSPC); },
       "/out/b.prom: No space left on device (os error 28)", 2},
      {"standard output", [](FakePlatform& f) { f.stdout_error = ENOSPC; },
       "the report could not be written to standard output: No space left on device (os error 28)", 3},
      {"closed standard output", [](FakePlatform& f) { f.stdout_error = EBADF; },
       "the report could not be written to standard output: Bad file descriptor (os error 9)", 3},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.add_file("/out/a.xml", "old a");
    fake.add_file("/out/b.prom", "old b");
    c.fail(fake);
    ScopedPlatform scope(fake);
    auto r = write_outputs({text_output("/out/a.xml", "A"), text_output("/out/b.prom", "B"),
                            text_output(std::string(kStandardOutput), "view")},
                           Fleet{});
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
    EXPECT_EQ(r.error().status, c.status) << c.what;
    EXPECT_TRUE(fake.renames.empty()) << c.what;
    EXPECT_EQ(fake.content("/out/a.xml"), "old a") << c.what;
    EXPECT_EQ(fake.content("/out/b.prom"), "old b") << c.what;
    EXPECT_EQ(fake.paths_below("/out"), (std::vector<std::string>{"/out/a.xml", "/out/b.prom"})) << c.what;
  }
}

// Names under /dev and /proc other than the standard streams are refused
// by name: nothing there is looked at, let alone replaced.
TEST(OutputFilesFake, PathsUnderDevAndProcAreRefusedByName) {
  // Each path reaches /dev or /proc by name, after repeated slashes, "." and ".." are resolved, or
  // through the working directory. For example, /work/../dev/stdout: /work is a directory, ".."
  // returns to the root, and /dev is refused before stdout is reached. For shm/report.prom, the
  // working directory /dev is refused before any component.
  struct Case {
    std::string path;
    std::string cwd;
    std::string message;
  } cases[] = {
      {"/dev/sda", "/work", "/dev/sda: under /dev; refusing to replace it"},
      {"/dev/stdin", "/work", "/dev/stdin: under /dev; refusing to replace it"},
      {"/proc/self/fd/0", "/work", "/proc/self/fd/0: under /proc; refusing to replace it"},
      // A descriptor the program did not open for its output may be one it uses itself.
      {"/proc/self/fd/3", "/work", "/proc/self/fd/3: under /proc; refusing to replace it"},
      {"/dev/fd/3", "/work", "/dev/fd/3: under /dev; refusing to replace it"},
      {"/proc/1/fd/1", "/work", "/proc/1/fd/1: under /proc; refusing to replace it"},
      {"/dev//./stdout", "/work", "/dev//./stdout: under /dev; refusing to replace it"},
      {"/work/../dev/stdout", "/work", "/work/../dev/stdout: under /dev; refusing to replace it"},
      {"shm/report.prom", "/dev", "shm/report.prom: under /dev; refusing to replace it"},
      {"../proc/sys/kernel/hostname", "/work", "../proc/sys/kernel/hostname: under /proc; refusing to replace it"},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.cwd = c.cwd;
    fake.add_dir("/work");
    ScopedPlatform scope(fake);
    auto r = write_outputs({text_output(c.path, "x")}, Fleet{});
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().message, c.message) << c.path;
    EXPECT_EQ(r.error().status, 2) << c.path;
    EXPECT_TRUE(fake.temps_written.empty()) << c.path;
    EXPECT_EQ(fake.stdout_text + fake.stderr_text, "") << c.path;
  }
}

// Here the stream names are links that lead to /work/out.txt, as when standard output is
// redirected to a file. standard_stream matches the names before any resolving, so the report goes
// to the stream and neither the links nor out.txt change.
TEST(OutputFilesFake, StandardStreamNamesWriteToTheStreamsAndNothingElse) {
  struct Case {
    std::string path;
    bool to_error;
  } cases[] = {
      {"-", false},          {"/dev/stdout", false}, {"/proc/self/fd/1", false}, {"/dev/fd/1", false},
      {"/dev/stderr", true}, {"/proc/self/fd/2", true}, {"/dev/fd/2", true},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    // As on a host whose standard output goes to a file: the names are links
    // that lead to it, and following them would replace the file or the link.
    fake.add_file("/work/out.txt", "");
    fake.add_symlink("/dev/stdout", "/proc/self/fd/1");
    fake.add_symlink("/dev/stderr", "/proc/self/fd/2");
    fake.add_symlink("/proc/self/fd/1", "/work/out.txt");
    fake.add_symlink("/proc/self/fd/2", "/work/out.txt");
    ScopedPlatform scope(fake);
    // The file output alongside checks that the stream name plays no part in the renames.
    auto r = write_outputs({text_output(c.path, "report"), text_output("/work/a.xml", "A")}, Fleet{});
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.error().message;
    EXPECT_EQ(c.to_error ? fake.stderr_text : fake.stdout_text, "report") << c.path;
    EXPECT_EQ(c.to_error ? fake.stdout_text : fake.stderr_text, "") << c.path;
    ASSERT_EQ(fake.renames.size(), 1u) << c.path;
    EXPECT_EQ(fake.renames[0].second, "/work/a.xml") << c.path;
    EXPECT_EQ(fake.content("/work/out.txt"), "") << c.path;
    auto link = fake.lstat("/dev/stdout");
    ASSERT_TRUE(link.ok());
    EXPECT_TRUE(link->is_symlink()) << c.path;
  }
}

// A link is followed to its final file, which is replaced in its own
// directory; the link stays a link.
TEST(OutputFilesFake, LinksAreFollowedToTheFileTheyLeadTo) {
  // Every case ends at /srv/r/f.prom or a new file beside it. The temporary file must be made in
  // /srv/r, the final file's own directory.
  struct Case {
    const char* what;
    std::string path;
    std::function<void(FakePlatform&)> setup;
    std::string final_file;
  } cases[] = {
      {"link to a file", "/out/t", [](FakePlatform& f) { f.add_symlink("/out/t", "/srv/r/f.prom"); }, "/srv/r/f.prom"},
      {"relative link", "/out/t", [](FakePlatform& f) { f.add_symlink("/out/t", "../srv/r/f.prom"); }, "/srv/r/f.prom"},
      {"chain", "/out/t",
       [](FakePlatform& f) {
         // "u" is relative to /out, giving /out/u. That leads to /srv/v, whose relative target
         // r/f.prom resolves against /srv to give /srv/r/f.prom.
         f.add_symlink("/out/t", "u");
         f.add_symlink("/out/u", "/srv/v");
         f.add_symlink("/srv/v", "r/f.prom");
       },
       "/srv/r/f.prom"},
      {"directory that is a link, file that exists", "/out/d/f.prom",
       [](FakePlatform& f) { f.add_symlink("/out/d", "/srv/r"); }, "/srv/r/f.prom"},
      {"directory that is a link, file that is new", "/out/d/new.prom",
       [](FakePlatform& f) { f.add_symlink("/out/d", "/srv/r"); }, "/srv/r/new.prom"},
      {"\"..\" after a link is taken from where the link leads", "/out/d/../r/f.prom",
       [](FakePlatform& f) { f.add_symlink("/out/d", "/srv/r"); }, "/srv/r/f.prom"},
      {"relative path", "t", [](FakePlatform& f) { f.add_symlink("/out/t", "/srv/r/f.prom"); }, "/srv/r/f.prom"},
  };
  // In the ".." case, /out/d leads to /srv/r, so ".." goes to /srv and r/f.prom gives
  // /srv/r/f.prom, not /out/r/f.prom.
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.cwd = "/out";
    fake.add_dir("/out");
    fake.add_file("/srv/r/f.prom", "old");
    c.setup(fake);
    ScopedPlatform scope(fake);
    auto r = write_outputs({text_output(c.path, "new")}, Fleet{});
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message;
    ASSERT_EQ(fake.temps_written.size(), 1u) << c.what;
    EXPECT_TRUE(fake.temps_written[0].starts_with("/srv/r/.")) << c.what << ": " << fake.temps_written[0];
    ASSERT_EQ(fake.renames.size(), 1u) << c.what;
    EXPECT_EQ(fake.renames[0].second, c.final_file) << c.what;
    EXPECT_EQ(fake.content(c.final_file), "new") << c.what;
    // Each of these links that exists in a case must still be a link after the write.
    for (const std::string link : {"/out/t", "/out/d"}) {
      if (auto m = fake.lstat(link)) {
        EXPECT_TRUE(m->is_symlink()) << c.what << ": " << link;
      }
    }
  }
}

// Without a link on the way the path is written as given: a relative one
// stays relative to the working directory, which a caller may hold open
// (cd into a directory it opened) while a parent of it is swapped.
TEST(OutputFilesFake, APathWithoutALinkIsWrittenAsGiven) {
  // Neither path holds a link, so the rename target is the path as given, and a relative path gets
  // a relative temporary name.
  for (const std::string path : {"f.prom", "/out/sub/f.prom"}) {
    FakePlatform fake;
    fake.cwd = "/out";
    fake.add_dir("/out/sub");
    ScopedPlatform scope(fake);
    auto r = write_outputs({text_output(path, "new")}, Fleet{});
    ASSERT_TRUE(r.ok()) << path << ": " << r.error().message;
    ASSERT_EQ(fake.renames.size(), 1u) << path;
    EXPECT_EQ(fake.renames[0].second, path);
    ASSERT_EQ(fake.temps_written.size(), 1u) << path;
    EXPECT_EQ(fake.temps_written[0].starts_with("/"), path.starts_with("/")) << fake.temps_written[0];
  }
}

// a and b point at each other, so resolution keeps following links and fails with ELOOP on the
// link after the kMaxLinks-th.
TEST(OutputFilesFake, ALinkLoopIsAnError) {
  FakePlatform fake;
  fake.add_symlink("/out/a", "b");
  fake.add_symlink("/out/b", "a");
  ScopedPlatform scope(fake);
  auto r = write_outputs({text_output("/out/a", "x")}, Fleet{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "/out/a: Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(r.error().status, 2);
}

// Two outputs to one stream or one file would lose one of them.
TEST(OutputFilesFake, TwoOutputsToOneStreamOrFileAreRefused) {
  // Streams are compared by which stream they are, and files by their resolved final path.
  // /out/link resolves to /out/a.xml and so clashes with it, and both standard-output names map to
  // Output.
  struct Case {
    std::string first, second, message;
  } cases[] = {
      {"-", "/dev/stdout", "/dev/stdout: the same stream as -; refusing to write two outputs to it"},
      {"/dev/stderr", "/proc/self/fd/2", "/proc/self/fd/2: the same stream as /dev/stderr; refusing to write two outputs to it"},
      {"/out/a.xml", "/out/link", "/out/link: the same file as /out/a.xml; refusing to write two outputs to it"},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.add_file("/out/a.xml", "old");
    fake.add_symlink("/out/link", "a.xml");
    ScopedPlatform scope(fake);
    auto r = write_outputs({text_output(c.first, "1"), text_output(c.second, "2")}, Fleet{});
    ASSERT_FALSE(r.ok()) << c.second;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().status, 2);
    EXPECT_TRUE(fake.temps_written.empty());
    EXPECT_EQ(fake.stdout_text + fake.stderr_text, "");
    EXPECT_EQ(fake.content("/out/a.xml"), "old");
  }
}

TEST(OutputFilesFake, StandardErrorThatCannotBeWrittenIsStatusThree) {
  FakePlatform fake;
  fake.add_file("/out/a.xml", "old");
  fake.stderr_error = ENOSPC;
  ScopedPlatform scope(fake);
  auto r = write_outputs({text_output("/out/a.xml", "A"), text_output("/dev/stderr", "report")}, Fleet{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "the report could not be written to standard error: No space left on device (os error 28)");
  EXPECT_EQ(r.error().status, 3);
  EXPECT_EQ(fake.content("/out/a.xml"), "old");
  EXPECT_TRUE(fake.renames.empty());
}

// An output fails part way through its temporary file: the temporary files
// made so far are removed, no target is replaced and standard output, which
// comes after the files, is not written.
TEST(OutputFilesFake, AFailurePartWayThroughAnOutputLeavesNothingBehind) {
  const std::string piece(256 << 10, 'p');
  struct Case {
    const char* what;
    std::function<void(FakePlatform&)> fail;
    bool second_fails_to_render;
    std::string message;
    std::size_t temps_made;
  } cases[] = {
      {"the disk fills during the second", [](FakePlatform& f) { f.fail_temp_write_after("/out/b.prom", 3 * kSpillBytes / 2, ENOSPC); },
       false, "/out/b.prom: No space left on device (os error 28)", 2},
      {"the disk fills during the first", [](FakePlatform& f) { f.fail_temp_write_after("/out/a.xml", 100, ENOSPC); }, false,
       "/out/a.xml: No space left on device (os error 28)", 1},
      {"the second fails to render after some parts", [](FakePlatform&) {}, true, "/out/b.prom: cannot render", 2},
  };
  // temps_made counts the temporary files created. When the first output fails, the second's
  // temporary file is never made.
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.add_file("/out/a.xml", "old a");
    fake.add_file("/out/b.prom", "old b");
    c.fail(fake);
    ScopedPlatform scope(fake);
    auto r = write_outputs({streamed("/out/a.xml", piece, 12), streamed("/out/b.prom", piece, 12, c.second_fails_to_render),
                            text_output(std::string(kStandardOutput), "view")},
                           Fleet{});
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
    EXPECT_EQ(r.error().status, 2) << c.what;
    EXPECT_EQ(fake.temps_written.size(), c.temps_made) << c.what;
    EXPECT_TRUE(fake.renames.empty()) << c.what;
    // Standard output is written only after every file, so any file failure leaves it empty.
    EXPECT_EQ(fake.stdout_text, "") << c.what;
    EXPECT_EQ(fake.content("/out/a.xml"), "old a") << c.what;
    EXPECT_EQ(fake.content("/out/b.prom"), "old b") << c.what;
    EXPECT_EQ(fake.paths_below("/out"), (std::vector<std::string>{"/out/a.xml", "/out/b.prom"})) << c.what;
  }
}

}  // namespace
}  // namespace corvane::report
