/*
 * Tests the file writer against a fake platform: numbered_path's name arithmetic, write_file's
 * turning of symbolic-link, EACCES and replaced-file errors into refusals that name the path while
 * other OS errors keep their own text, and create_numbered's walk over taken names. Each
 * FileWriterTest starts with only the /work directory in its fake, and the checks read the fake's
 * contents, the paths it wrote and the error messages.
 */
#include "file_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace corvane {
namespace {

using ::testing::ElementsAre;

// Each row traces numbered_path: an n of 1 returns the path unchanged; with an n of 3,
// "report.json.tsv" takes the number before its last dot only; in "/srv/v1.2/report" the last dot
// lies before the last slash, so the number goes on the end.
TEST(NumberedPath, InsertsTheNumberBeforeTheExtension) {
  struct Case {
    const char* path;
    unsigned n;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"/work/audit-20250102-030405.tsv", 1, "/work/audit-20250102-030405.tsv"},
      {"/work/audit-20250102-030405.tsv", 2, "/work/audit-20250102-030405-2.tsv"},
      {"/work/audit-20250102-030405.tsv", 13, "/work/audit-20250102-030405-13.tsv"},
      {"report.json.tsv", 3, "report.json-3.tsv"},
      // A dot in a directory name or a leading dot is no extension.
      {"/srv/v1.2/report", 2, "/srv/v1.2/report-2"},
      {"/work/.report", 2, "/work/.report-2"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_path(c.path, c.n), c.expected) << c.path << " " << c.n;
}

class FileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_.add_dir("/work"); }
  // fake_ is declared before scope_, so it is built first and outlives the scope that refers to
  // it.
  FakePlatform fake_;
  ScopedPlatform scope_{fake_};
};

TEST_F(FileWriterTest, RefusalsNameThePath) {
  fake_.add_file("/etc/shadow", "root:x:\n");
  // A link at the path pointing to another file must be refused in both Replace and Append, and
  // the file it points to must keep its content.
  fake_.add_symlink("/work/r.tsv", "/etc/shadow");
  struct Case {
    WriteMode mode;
    const char* what;
  };
  for (const auto& c : {Case{WriteMode::Replace, "replace"}, Case{WriteMode::Append, "append"}}) {
    auto written = write_file("/work/r.tsv", "row\n", c.mode);
    ASSERT_FALSE(written.ok()) << c.what;
    EXPECT_EQ(written.error().message, "refusing to write through the symbolic link /work/r.tsv") << c.what;
  }
  EXPECT_EQ(fake_.content("/etc/shadow"), "root:x:\n");
  // fs.protected_symlinks in a sticky directory: EACCES, yet the same refusal.
  fake_.add_unwritable("/work/r.tsv", EACCES);
  for (const auto& c : {Case{WriteMode::Replace, "replace, EACCES"}, Case{WriteMode::Append, "append, EACCES"}}) {
    auto written = write_file("/work/r.tsv", "row\n", c.mode);
    ASSERT_FALSE(written.ok()) << c.what;
    EXPECT_EQ(written.error().message, "refusing to write through the symbolic link /work/r.tsv") << c.what;
  }
  // EACCES on a file that is no link stays the OS's message.
  fake_.add_file("/work/ro.tsv", "");
  fake_.add_unwritable("/work/ro.tsv", EACCES);
  // Here lstat shows a regular file, so the OS message comes through unchanged.
  auto denied = write_file("/work/ro.tsv", "row\n", WriteMode::Replace);
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().message, "Permission denied (os error 13)");

  auto first = write_file("/work/a.tsv", "header\n", WriteMode::Replace);
  ASSERT_TRUE(first.ok());
  // The new file under the same name no longer matches the id from the first write, so write_file
  // takes its Replaced branch.
  fake_.add_file("/work/a.tsv", "planted\n");  // a new file under the same name
  auto appended = write_file("/work/a.tsv", "row\n", WriteMode::Append, *first);
  ASSERT_FALSE(appended.ok());
  EXPECT_EQ(appended.error().message,
            "refusing to write to /work/a.tsv: the file was replaced after it was created");
  EXPECT_EQ(fake_.content("/work/a.tsv"), "planted\n");
}

TEST_F(FileWriterTest, ModesAndOsErrors) {
  ASSERT_TRUE(write_file("/work/r.tsv", "old old\n", WriteMode::Replace).ok());
  // A second Replace truncates the earlier content; an Append with that write's id goes into the
  // same file and returns the same id.
  auto id = write_file("/work/r.tsv", "new\n", WriteMode::Replace);
  ASSERT_TRUE(id.ok());
  auto again = write_file("/work/r.tsv", "row\n", WriteMode::Append, *id);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *id);
  EXPECT_EQ(fake_.content("/work/r.tsv"), "new\nrow\n");

  // Append to a missing path fails with ENOENT instead of creating the file.
  auto missing = write_file("/work/gone.tsv", "row\n", WriteMode::Append);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  fake_.add_unwritable("/work/full.tsv", ENOSPC);
  auto full = write_file("/work/full.tsv", "x", WriteMode::Replace);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().message, "No space left on device (os error 28)");
}

TEST_F(FileWriterTest, CreateNumberedTakesTheFirstFreeName) {
  // A regular file, a link and a directory each hold a name, so the search goes on to the fourth
  // one.
  fake_.add_file("/work/audit-1.tsv", "someone else's\n");
  fake_.add_symlink("/work/audit-1-2.tsv", "/etc/passwd");
  fake_.add_dir("/work/audit-1-3.tsv");
  auto created = create_numbered("/work/audit-1.tsv", "header\n");
  ASSERT_TRUE(created.ok()) << created.error().message;
  EXPECT_EQ(created->path, "/work/audit-1-4.tsv");
  EXPECT_EQ(fake_.content("/work/audit-1-4.tsv"), "header\n");
  EXPECT_EQ(fake_.content("/work/audit-1.tsv"), "someone else's\n");
  // Every name tried is recorded in order, the refused ones included, so a skipped or repeated
  // number would show here.
  EXPECT_THAT(fake_.files_written,
              ElementsAre("/work/audit-1.tsv", "/work/audit-1-2.tsv", "/work/audit-1-3.tsv", "/work/audit-1-4.tsv"));

  // Any other error ends the search at once.
  auto no_dir = create_numbered("/missing/audit-1.tsv", "header\n");
  ASSERT_FALSE(no_dir.ok());
  EXPECT_EQ(no_dir.error().message, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace corvane
