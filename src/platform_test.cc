/*
 * Tests RealPlatform's file writes and metadata calls on real files in the directory the
 * ScratchDirTest fixture provides. Each test makes files with put, calls one RealPlatform method,
 * then checks the result with raw lstat or a read-back, so a change that went through a symlink or
 * reached a non-regular file shows up.
 */
#include "platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "scratch_dir_test.h"

namespace corvane {
namespace {

// The real host's calls that a fix makes, in a scratch directory.
class RealPlatformWrites : public ScratchDirTest {
 protected:
  // Writes the content first, then sets the mode with chmod, since the mode an ofstream creates a
  // file with depends on the umask; an ASSERT failure here returns from this helper only, not from
  // the calling test.
  void put(const std::string& name, const std::string& content, mode_t mode = 0644) {
    std::ofstream(file(name)) << content;
    ASSERT_EQ(::chmod(file(name).c_str(), mode), 0);
  }
  // Uses lstat so that a symlink's own mode is never taken for its target's, and masks with 07777
  // to keep the permission, setuid, setgid and sticky bits without the file type bits.
  static mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  RealPlatform real_;
};

TEST_F(RealPlatformWrites, ChmodChangesARegularFileAndNothingElse) {
  put("conf", "x", 0666);
  ASSERT_TRUE(real_.chmod(file("conf"), 0640));
  EXPECT_EQ(mode_of(file("conf")), 0640u);

  // A link at the path is refused and its target keeps its mode.
  ASSERT_EQ(::symlink(file("conf").c_str(), file("link").c_str()), 0);
  // Expects ELOOP for a symlink at the path, and afterwards the target must still show the 0640
  // set above.
  auto through_link = real_.chmod(file("link"), 0600);
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().errnum, ELOOP);
  EXPECT_EQ(mode_of(file("conf")), 0640u);

  // A FIFO is neither blocked on nor changed; a directory is not a regular file.
  ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0644), 0);
  auto fifo = real_.chmod(file("fifo"), 0600);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().kind, IoError::Kind::NotRegular);
  EXPECT_EQ(mode_of(file("fifo")), 0644u);
  std::filesystem::create_directory(file("dir"));
  auto dir = real_.chmod(file("dir"), 0700);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().kind, IoError::Kind::NotRegular);

  // A missing path must give an error that not_found() recognises, not the NotRegular kind.
  auto missing = real_.chmod(file("missing"), 0600);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
}

TEST_F(RealPlatformWrites, ExistingWriteTruncatesButNeverCreatesOrFollows) {
  put("attr", "mq-deadline\n");
  // The old content "mq-deadline\n" is 12 bytes and "none" is 4, so the exact read-back proves
  // truncation: a write without it would leave "noneeadline\n".
  ASSERT_TRUE(real_.write_file(file("attr"), "none", WriteMode::Existing, std::nullopt));
  EXPECT_EQ(read(file("attr")), "none");

  // Checks with std::filesystem::exists as well as the error, because creating the file would be
  // wrong even if an error came back.
  auto absent = real_.write_file(file("absent"), "none", WriteMode::Existing, std::nullopt);
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().not_found());
  EXPECT_FALSE(std::filesystem::exists(file("absent")));

  ASSERT_EQ(::symlink(file("attr").c_str(), file("link").c_str()), 0);
  // Writing through the link must fail with ELOOP and leave the target holding the "none" written
  // earlier.
  auto linked = real_.write_file(file("link"), "kyber", WriteMode::Existing, std::nullopt);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().errnum, ELOOP);
  EXPECT_EQ(read(file("attr")), "none");
}

TEST_F(RealPlatformWrites, MetadataNamesTheOwner) {
  put("conf", "x");
  // Both lstat and stat must report getuid(), the owner of a file this process created.
  auto meta = real_.lstat(file("conf"));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->uid, ::getuid());
  auto followed = real_.stat(file("conf"));
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->uid, ::getuid());
}

}  // namespace
}  // namespace corvane
