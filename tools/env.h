#pragma once
// What every built-in tool reaches the machine through: the caller's file
// system, clock, process runner, environment and HTTP client (the services' seams in the
// runtime, fakes in a test). A tool never names the real machine's defaults
// itself, so a test can hand a whole tool set a faulty file system or a
// manual clock.

#include <memory>

#include "base/clock.h"
#include "base/environment.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/task_set.h"
#include "net/http_client.h"

namespace vantorel::tools {

// Every member but `background` is set (never null) when a tool is built
// with it; the pointees must outlive the tools, and the client is shared by
// them.
struct ToolEnv {
  base::FileSystem* fs = nullptr;
  const base::Clock* clock = nullptr;
  base::ProcessRunner* processes = nullptr;
  std::shared_ptr<net::HttpClient> http;
  // Where work that outlives a tool's call runs (an abandoned listing, a
  // name lookup past its deadline); null: on detached threads of its own.
  base::TaskSet* background = nullptr;
  // The runtime's own environment (its PATH, its SHELL); never null, none
  // set unless the caller gives one.
  const base::Environment* env = &base::Environment::empty();
};

}  // namespace vantorel::tools
