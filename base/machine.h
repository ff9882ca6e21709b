#pragma once
// The machine a component runs on, as one value: a seam for each operating-
// system facility (the file system, the clock, child processes, the
// environment) and the task set where work that outlives a call runs.
// Components take a `const Machine&` and their own options; the services
// of a server hand out theirs (core::Services::machine()), a test builds one
// from fakes.
//
// A Machine refers to its seams and owns none: they must outlive it and
// everything built with it. The HTTP client is not part of it, since only
// the components that may speak HTTP take one, beside the Machine.

#include "base/clock.h"
#include "base/environment.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/task_set.h"

namespace vantorel::base {

struct Machine {
  FileSystem& fs;
  const Clock& clock;
  ProcessRunner& processes;
  TaskSet& background;
  const Environment& env;
};

}  // namespace vantorel::base
