#pragma once
// The services object: everything a request may need beside the request
// itself, made once and shared by every request of a server. The stdio
// server owns one (Services::for_server); the one-shot command line builds a
// minimal one (Services::minimal) without the shared state of a session with
// a host. Tests build their own from fakes, so two servers in one process
// never see each other's state. What the process itself keeps is listed in
// docs/THREADS.md ("Process-wide state that is left"): the seams' defaults,
// the default session registry, and two caches filled once and never
// changed (the detected runtimes, the segmenter's word table).
//
// The services own the work that outlives a request (the session stores'
// clean-up, a listing or a name lookup left behind by its time-out): it runs
// on their background task set, which the stdio shut-down drains and the
// destructor waits for, at most kBackgroundDrain.
//
// Every member is thread-safe on its own; the object itself is not changed
// once a server runs. The seams are fixed when the services are made: their
// factories hand them to their parts (the Python runtime, the backup
// managers, the permission broker's clock), so a seam swapped afterwards
// would leave those parts on the old one.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/environment.h"
#include "base/fs.h"
#include "base/live_groups.h"
#include "base/machine.h"
#include "base/mutex.h"
#include "base/process.h"
#include "base/task_set.h"
#include "protocol/line_sender.h"
#include "session/registry.h"
#include "session/store_options.h"
#include "tools/backup/types.h"
#include "tools/options.h"

// The services hold these by shared pointer only; their headers stay with the
// code that uses them, not with everything that takes the services.
namespace vantorel::agent {
class ToolRpcBroker;
}  // namespace vantorel::agent
namespace vantorel::config::store {
class ConfigCache;
}  // namespace vantorel::config::store
namespace vantorel::tools::backup {
class BackupManager;
}  // namespace vantorel::tools::backup
namespace vantorel::tools::policy {
class PermissionBroker;
class PolicyEngine;
}  // namespace vantorel::tools::policy
namespace vantorel::python {
class PythonRuntimeState;
}  // namespace vantorel::python

namespace vantorel::core {

// One backup manager per workspace path, made on first use and kept for the
// life of the services. Paths are compared component by component
// (base::path_components): repeated separators, a trailing separator and "."
// components do not make a new key; nothing else is normalised (a link or a
// ".." step gives another key).
class BackupMap {
 public:
  using Creator = std::function<tools::backup::BackupResult<std::shared_ptr<tools::backup::BackupManager>>(
      const std::filesystem::path&)>;

  // `create` opens a backup session (BackupManager::create_session on the
  // services' machine; tests inject a failing one).
  explicit BackupMap(Creator create);

  // The workspace's shared manager, made under the write lock when missing;
  // null when none exists and none can be made (logged as a warning; the
  // next call tries again). Two concurrent first calls get the same manager.
  std::shared_ptr<tools::backup::BackupManager> ensure(const std::filesystem::path& workspace);

  // The workspace's manager when one was made; never makes one (a look-up
  // under the read lock).
  std::shared_ptr<tools::backup::BackupManager> find(const std::filesystem::path& workspace) const;

  std::size_t size() const;

 private:
  using Key = std::vector<std::string>;

  Creator create_;
  mutable base::SharedMutex mutex_;
  std::map<Key, std::shared_ptr<tools::backup::BackupManager>> managers_ VANTOREL_GUARDED_BY(mutex_);
};

// How long the end of a server or a one-shot command waits for background
// work.
inline constexpr std::chrono::milliseconds kBackgroundDrain{5000};

// The parts of the machine the maker of a Services chooses; each one left
// empty is the real machine's. Tests put a manual clock, a faulty file
// system, a runner that refuses or scripts spawns, an environment built from
// a map or a client with its own settings here.
struct ServicesOptions {
  base::FileSystem* fs = nullptr;
  const base::Clock* clock = nullptr;
  base::ProcessRunner* processes = nullptr;
  const base::Environment* env = nullptr;
  // Shared with the services, which may outlive their maker (a request
  // abandoned at shut-down keeps them).
  std::shared_ptr<net::HttpClient> http = nullptr;
};

struct Services {
  using Options = ServicesOptions;

  explicit Services(Options options = {});
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;
  // Drains the background work (see drain). When it does not end in time it
  // is left running with the task set and registry it uses, which then stay
  // until the process ends.
  ~Services();

  // ---- Work that outlives a request -----------------------------------------
  // Declared first so that it goes last. Never null.
  std::shared_ptr<base::TaskSet> background = session::make_background_task_set();
  // What the session stores of these services share (their cache, writer
  // locks, tombstones being advanced), running background work on
  // `background`. Never null.
  std::shared_ptr<session::Registry> sessions = std::make_shared<session::Registry>(*background);

  // ---- State shared with the host for the life of a server -----------------
  // Null in the minimal services: the methods that need them answer -3.
  std::shared_ptr<tools::policy::PolicyEngine> policy;
  std::shared_ptr<tools::policy::PermissionBroker> permissions;
  std::shared_ptr<BackupMap> backups;
  // The managed Python runtime: the preparation registry and the cache of
  // execution contexts, over the seams below. Made by for_server and minimal;
  // null only in services a test builds by hand (then "python-runtime."
  // methods answer -3 and processes get no managed environment).
  std::shared_ptr<python::PythonRuntimeState> python_runtime;
  // The parsed configuration files, kept while unchanged on disk (the
  // stores of config_store_for carry it). Null: every load reads the file.
  std::shared_ptr<config::store::ConfigCache> config_cache;
  // Calls of host-declared tools ("tool.respond", "tool.update").
  std::shared_ptr<vantorel::agent::ToolRpcBroker> tool_rpc;

  // ---- One seam per operating-system facility ------------------------------
  // The system runner on the chosen environment when no runner was chosen
  // and a test gave an environment: its children start from that
  // Environment, not the process's. Null otherwise (the real machine's
  // runner is shared); process_groups wraps it.
  const std::shared_ptr<base::ProcessRunner> system_runner;
  // Fixed at construction (see Options), never null.
  // The runner of every child process these services start (a run's
  // program, python_execute, a hook, the OCR runner, every uv), around the
  // chosen one: it keeps their process groups, so that the shut-down ends
  // what still runs.
  const std::shared_ptr<base::LiveGroupRunner> process_groups;
  const base::Clock* const clock;
  base::FileSystem* const fs;
  base::ProcessRunner* const processes;  // process_groups
  // The process environment as taken at start by default.
  const base::Environment* const env;
  // Every HTTP request (model providers included) goes through it. The
  // default is made on its first request, so a server that never speaks
  // HTTP never loads it.
  const std::shared_ptr<net::HttpClient> http;

  // The machine these services run on: the seams above and the background
  // task set.
  base::Machine machine() const { return base::Machine{*fs, *clock, *processes, *background, *env}; }

  // The server's services: a fresh policy engine, a permission broker and a
  // tool-RPC broker writing to `out`, no backup managers yet, on `options`.
  static std::shared_ptr<Services> for_server(protocol::LineSender out, Options options = {});
  // The one-shot command line's services: the seams only.
  static std::shared_ptr<Services> minimal(Options options = {});

  // The machine and the HTTP client as the built-in tools take them (the
  // client stays these services', so the tools must not outlive them).
  tools::ToolOptions tool_options() const { return tools::ToolOptions{machine(), http.get()}; }
  // The session stores' options on these services' machine and registry.
  session::StoreOptions session_options() const { return session::StoreOptions{machine(), sessions.get()}; }

  // Stops the session registry (background tasks waiting for a retry time
  // end) and waits for the background work until `timeout`; true when none
  // runs.
  bool drain(std::chrono::milliseconds timeout) const;

  // See BackupMap::ensure; null without a backup map.
  std::shared_ptr<tools::backup::BackupManager> ensure_backup(const std::filesystem::path& workspace) const {
    return backups ? backups->ensure(workspace) : nullptr;
  }
};

}  // namespace vantorel::core
