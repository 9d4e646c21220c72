/*
 * Tests the file outputs inside a scratch directory, writing and reading files through plain
 * streams and listing the directory afterwards to check that no temporary file is left behind. One
 * test replaces an existing file and checks that the new file's mode comes from the umask, not
 * from the old file; one checks the error text for a path whose directory does not exist; one
 * checks that a render failing for any output leaves every target as it was.
 */
#include "report/output_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>

#include <fstream>
#include <sstream>

#include "scratch_dir_test.h"

namespace corvane::report {
namespace {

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

// Lists a directory's entries without "." and "..", sorted so that comparing with an expected list
// does not depend on readdir order; a directory that cannot be opened gives an empty list.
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
  // The old file is 0600 and the mask is 027, so the expected 0640 (0666 with 027 cleared) can
  // only come from the umask; the mask is restored at once so later tests see it unchanged.
  mode_t old_mask = ::umask(027);
  auto r = write_atomically(path, "new\n");
  ::umask(old_mask);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(read(path), "new\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"fleet.prom"}) << "no temporary file is left";
}

TEST_F(OutputFiles, AMissingDirectoryIsAnErrorNamingThePath) {
  auto r = write_atomically(dir() + "/no/such/f.xml", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, dir() + "/no/such/f.xml: No such file or directory (os error 2)");
}

TEST_F(OutputFiles, NothingIsWrittenWhenOneOutputCannotBeRendered) {
  std::string a = dir() + "/a.xml", b = dir() + "/b.prom";
  write(a, "kept");
  std::vector<FileOutput> outputs = {
      {a, [](const Fleet&) -> Result<std::string> { return std::string("new a"); }},
      {b, [](const Fleet&) -> Result<std::string> { return Error{"cannot render"}; }},
  };
  // a renders first and goes into its temporary file before b fails, so this also checks that a's
  // temporary file is removed and that a still holds "kept".
  auto r = write_outputs(outputs, Fleet{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, b + ": cannot render");
  EXPECT_EQ(read(a), "kept");
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"a.xml"});
}

}  // namespace
}  // namespace corvane::report
