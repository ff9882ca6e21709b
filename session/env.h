#pragma once
// What the session component reaches of the machine: the file system and the
// clock. Production code uses the defaults; tests hand in a FaultyFileSystem
// and a ManualClock. Both must outlive every store, controller and background
// task built with them (tests wait for wait_for_background_idle() first).

#include "base/clock.h"
#include "base/fs.h"

namespace vantorel::session {

struct Env {
  base::FileSystem* fs = &base::default_file_system();
  const base::Clock* clock = &base::system_clock();
};

}  // namespace vantorel::session
