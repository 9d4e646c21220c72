/*
 * Runs the path helpers and collected_at against a FakePlatform installed by ScopedPlatform, so
 * listings, link targets, modification times and the clock all come from the tree each test
 * declares.
 */
#include "report/input/collector_paths.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "fake_platform.h"

namespace corvane::report {
namespace {

TEST(CollectorPaths, NamesOfAPath) {
  const struct {
    std::string path, base, dir;
  } cases[] = {
      {"/res/20250131T091502Z/n1.json", "n1.json", "/res/20250131T091502Z"},
      {"n1.json", "n1.json", "."},
      {"/res/run/", "run", "/res/run"},
      {"/n1.json", "n1.json", ""},
  };
  // base_name ignores trailing slashes but dir_name does not, so "/res/run/" gives "run" and
  // "/res/run"; a path whose only slash is its first byte gives an empty directory, not ".".
  for (const auto& c : cases) {
    EXPECT_EQ(base_name(c.path), c.base) << c.path;
    EXPECT_EQ(dir_name(c.path), c.dir) << c.path;
  }
  // A directory that already ends in "/" gets no second slash.
  EXPECT_EQ(join_path("/res", "n1.json"), "/res/n1.json");
  EXPECT_EQ(join_path("/res/", "n1.json"), "/res/n1.json");
}

TEST(CollectorPaths, VisibleEntriesInNameOrder) {
  FakePlatform fake;
  // The listing is out of name order and mixes a hidden file, a real directory, and links to a
  // file, to a directory and to nothing, so one result shows the sorting, the hiding and each kind
  // of link.
  fake.add_dir("/r", {"b.json", ".partial.tmp", "a.json", "sub", "to-file", "to-dir", "dangling"});
  fake.add_file("/r/b.json", "{}");
  fake.add_file("/r/.partial.tmp", "{");
  fake.add_file("/r/a.json", "{}");
  fake.set_mtime("/r/a.json", UtcTime{42, 0});
  fake.add_dir("/r/sub");
  fake.add_file("/elsewhere/c.json", "{}");
  fake.set_mtime("/elsewhere/c.json", UtcTime{7, 0});
  fake.add_symlink("/r/to-file", "/elsewhere/c.json");
  fake.add_symlink("/r/to-dir", "/r/sub");
  fake.add_symlink("/r/dangling", "/nowhere");
  ScopedPlatform scope(fake);
  auto got = visible_entries("/r");
  ASSERT_TRUE(got.ok()) << got.error();
  std::vector<std::string> names;
  for (const auto& [path, meta] : *got)
    names.push_back(path + (meta.is_dir() ? " dir" : meta.is_regular() ? " file" : " other"));
  // Hidden names are a writer's; a link to a directory would name it twice.
  EXPECT_EQ(names, (std::vector<std::string>{"/r/a.json file", "/r/b.json file", "/r/sub dir", "/r/to-file file"}));
  // Index 0 is a.json only because entries come back sorted; its metadata carries the time set on
  // it.
  EXPECT_EQ(got->at(0).second.modified, (UtcTime{42, 0}));
  EXPECT_EQ(got->at(3).second.modified, (UtcTime{7, 0})) << "a link stands for its file";

  // A directory that cannot be listed yields describe()'s "path: message" form, with no line part.
  fake.add_stat_error("/gone", ENOENT);
  auto gone = visible_entries("/gone");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().rfind("/gone: ", 0), 0u) << gone.error();
}

TEST(CollectorPaths, TheCollectorsTime) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  const UtcTime modified{1738400000, 0};
  const struct {
    std::string file;
    std::optional<UtcTime> modified;
    UtcTime want;
    const char* what;
  } cases[] = {
      {"/res/20250131T091502Z/n1.json", modified, UtcTime{1738314902, 0}, "a run directory's name, over the file's time"},
      {"/res/2025-01-30T12:00:00Z/n1.json", std::nullopt, UtcTime{1738238400, 0}, "in either form"},
      {"/res/latest/n1.json", modified, modified, "else the file's modification time"},
      {"/20250131T091502Z", modified, modified, "a file named as a run is no run directory"},
  };
  // The last case traces as: dir_name gives "", base_name of "" is "", which is no run name, so
  // the modification time is used.
  for (const auto& c : cases) EXPECT_EQ(collected_at(c.file, c.modified), c.want) << c.what;
  // Standard input has no time of its own: it is read now.
  const UtcTime now = fake.clock;
  EXPECT_EQ(collected_at("-", std::nullopt), now);
  // Each now() on the fake moves its clock on by clock_step_seconds, so this second call, with no
  // run name and no time, lands one step after the first.
  EXPECT_EQ(collected_at("/res/latest/n1.json", std::nullopt), (UtcTime{now.seconds + fake.clock_step_seconds, 0}));
}

}  // namespace
}  // namespace corvane::report
