#pragma once
// What the session component reaches of the machine and of its server: the
// file system, the clock, the environment and the registry the stores of one server share
// (its cache, writer locks and background work). Production code hands in
// the server's (core::Services); tests hand in a FaultyFileSystem and a
// ManualClock, and may leave the default registry. The file system and the
// clock are always the caller's (never null once used). All three must
// outlive every store, controller and background task built with them
// (tests wait for Registry::wait_idle first).

#include "base/clock.h"
#include "base/environment.h"
#include "base/fs.h"
#include "session/registry.h"

namespace vantorel::session {

struct Env {
  base::FileSystem* fs = nullptr;
  const base::Clock* clock = nullptr;
  Registry* registry = &default_registry();
  // Where the image store's root may be named (VANTOREL_IMAGES_DIR).
  const base::Environment* env = &base::Environment::empty();
};

}  // namespace vantorel::session
