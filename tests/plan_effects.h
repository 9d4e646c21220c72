#pragma once
// Makes a planned fix's changes on the recording fake as the host would, so
// that a planner's test can judge the check again afterwards.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fake_platform.h"
#include "fix/change.h"

namespace corvane {

/// How the fake host answers what a plan does.
struct FakeHostEffects {
  /// A value written to an attribute; unset: the file then holds the value.
  std::function<void(FakePlatform&, const WriteValue&)> write;
  /// A command run; unset: any command fails the test.
  std::function<void(FakePlatform&, const RunCommand&)> run;
};

/// Makes every change of plan on f, in order.
inline void apply_on_fake(FakePlatform& f, const CheckPlan& plan, const FakeHostEffects& effects = {}) {
  for (const auto& change : plan.changes) {
    if (const auto* w = std::get_if<WriteValue>(&change.action)) {
      if (effects.write)
        effects.write(f, *w);
      else
        f.add_file(w->path, w->value);
    } else if (const auto* i = std::get_if<InstallFile>(&change.action)) {
      f.add_file(i->path, i->content, 0100000 | i->mode);
    } else if (const auto* m = std::get_if<SetMode>(&change.action)) {
      ASSERT_TRUE(f.chmod(m->path, m->mode).ok()) << m->path;
    } else if (const auto* r = std::get_if<RunCommand>(&change.action)) {
      if (effects.run)
        effects.run(f, *r);
      else
        ADD_FAILURE() << "unexpected command " << r->argv.front();
    }
  }
}

}  // namespace corvane
