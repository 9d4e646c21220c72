#pragma once
// A test fixture whose fake host's working directory is a fresh scratch
// directory on the real file system, for code that writes report files.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "fake_platform.h"

namespace corvane {

/// Installs a FakePlatform whose cwd is a scratch directory removed afterwards
/// and whose writes reach the real file system.
class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fake_.cwd = dir_;
    fake_.real_writes = true;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  /// A path inside the scratch directory.
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

  FakePlatform fake_;
  ScopedPlatform scope_{fake_};
  std::string dir_;
};

}  // namespace corvane
