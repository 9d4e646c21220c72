#include "report/output/output_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "fake_platform.h"
#include "scratch_dir_test.h"

namespace corvane::report {
namespace {

FileOutput text_output(const std::string& path, const std::string& text) {
  return {path, [text](const Fleet&) -> Result<std::string> { return text; }};
}

class OutputFiles : public ScratchDirTest {
 protected:
  const std::string& dir() const { return dir_; }
  static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  static std::string read(const std::string& path) {
    std::ostringstream s;
    s << std::ifstream(path).rdbuf();
    return s.str();
  }
};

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

TEST_F(OutputFiles, ReplacesAtomicallyWithTheUmaskMode) {
  std::string path = dir() + "/fleet.prom";
  write(path, "old\n");
  ::chmod(path.c_str(), 0600);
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
  EXPECT_EQ(r.error().message, dir() + "/no/such/f.xml: No such file or directory (os error 2)");
  EXPECT_EQ(r.error().status, 2);
}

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
  std::string name = std::string(245, 'n') + ".html";
  auto r = write_outputs({text_output(dir() + "/" + name, "page")}, Fleet{});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(read(dir() + "/" + name), "page");
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{name});
}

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
         f.add_device("/dev/null");
         f.add_symlink("/out/t", "/dev/null");
       },
       "/out/t: not a regular file; refusing to replace it"},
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
    EXPECT_TRUE(fake.temps_written.empty()) << c.what;
    EXPECT_TRUE(fake.renames.empty()) << c.what;
    EXPECT_EQ(fake.stdout_text, "") << c.what;
    EXPECT_EQ(fake.content("/out/first.xml"), "kept") << c.what;
  }
}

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

}  // namespace
}  // namespace corvane::report
