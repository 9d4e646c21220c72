#include "remote/remote_audit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "fake_platform.h"

namespace corvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(RemoteAudit, LoginChoiceKeyFileDefaultKeyOrAgent) {
  using K = LoginPlan::Kind;
  struct Case {
    std::optional<std::string> key;
    bool home;
    int pub_state;  // 0 missing, 1 present, else the errno of its metadata read
    std::optional<LoginPlan> plan;
    std::string stop;
    const char* what;
  };
  std::vector<Case> cases = {
      // The key is used as typed, without "~" expansion.
      {"/k/id", true, 1, LoginPlan{K::KeyFile, "/k/id.pub", "/k/id"}, "", "key given"},
      {"~/id", true, 1, LoginPlan{K::KeyFile, "~/id.pub", "~/id"}, "", "key not expanded"},
      {std::nullopt, true, 1, LoginPlan{K::KeyFile, "/home/op/.ssh/id_rsa.pub", "/home/op/.ssh/id_rsa"}, "",
       "default key"},
      {std::nullopt, true, 0, LoginPlan{K::Agent, "", ""}, "", "agent"},
      {std::nullopt, true, EACCES, std::nullopt,
       "cannot test for the key file /home/op/.ssh/id_rsa.pub: Permission denied (os error 13)", "test fails"},
      {std::nullopt, false, 1, std::nullopt, "HOME env var not set", "no HOME"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    ScopedPlatform scoped(fake);
    if (c.home) fake.set_env("HOME", "/home/op");
    if (c.pub_state == 1) fake.add_file("/home/op/.ssh/id_rsa.pub", "ssh-rsa AAAA op\n");
    if (c.pub_state > 1) fake.add_stat_error("/home/op/.ssh/id_rsa.pub", c.pub_state);
    auto got = choose_login(c.key);
    if (c.plan) {
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(*got, *c.plan);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message, c.stop);
    }
    if (c.key) {
      // HOME is not consulted and nothing is tested when the key is given.
      EXPECT_THAT(fake.env_read, IsEmpty());
      EXPECT_THAT(fake.stats, IsEmpty());
    } else if (c.home) {
      // Only the public key file is tested.
      EXPECT_THAT(fake.stats, ElementsAre("/home/op/.ssh/id_rsa.pub"));
    }
  }
}

}  // namespace
}  // namespace corvane
