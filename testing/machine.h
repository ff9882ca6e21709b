#pragma once
// The machine for a test: the real one, with the parts the test names
// replaced by its fakes (a manual clock, a faulty file system, a scripted
// runner, an environment built from a map). The parts given must outlive
// the machine and what is built with it.

#include "base/clock.h"
#include "base/environment.h"
#include "base/fs.h"
#include "base/machine.h"
#include "base/process.h"
#include "base/task_set.h"

namespace vantorel::testing {

// Each part left null is the real machine's.
struct MachineParts {
  base::FileSystem* fs = nullptr;
  const base::Clock* clock = nullptr;
  base::ProcessRunner* processes = nullptr;
  base::TaskSet* background = nullptr;
  const base::Environment* env = nullptr;
};

// The machine of `parts`. Without a task set of the test's, the work that
// outlives a call runs on one shared by the tests of this process, never
// destroyed (a test that needs to wait for it brings its own).
base::Machine machine_with(const MachineParts& parts = {});

}  // namespace vantorel::testing
