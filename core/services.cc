/*
 * Builds the shared object that requests draw on, and ends it in an orderly way. The constructor
 * turns the chosen seams into concrete ones, and the two factories then add the parts that work on
 * those seams, so a part is made only after the seams it reads. Backup managers are made later, on
 * the first request for a workspace, and kept in a map under a reader-writer lock. At the end, the
 * destructor drains the background work and keeps alive what a stuck task still uses.
 */
#include "core/services.h"

#include "agent/tool_rpc.h"
#include "base/log.h"
#include "base/paths.h"
#include "config/cache.h"
#include "net/http_client.h"
#include "tools/backup/backup_manager.h"
#include "tools/policy/broker.h"
#include "tools/policy/engine.h"
#include "python/runtime.h"

namespace vantorel::core {

BackupMap::BackupMap(Creator create) : create_(std::move(create)) {}

std::shared_ptr<tools::backup::BackupManager> BackupMap::ensure(const std::filesystem::path& workspace) {
  // For example, "/w//a/" and "/w/./a" give one key and share a manager, while "/w/x/../a" gives
  // another.
  Key key = base::path_components(workspace);
  {
    base::ReaderLock lock(mutex_);
    if (auto it = managers_.find(key); it != managers_.end()) return it->second;
  }
  // The read lock is gone by now, so another thread may have added the manager in between; hence
  // the second look-up. The creator runs under this lock: other callers of the map wait for it,
  // and it must not call back into the map.
  base::WriterLock lock(mutex_);
  if (auto it = managers_.find(key); it != managers_.end()) return it->second;
  auto created = create_(workspace);
  if (!created) {
    base::log::warn("core::handler", "failed to create backup session: " + created.error().message);
    return nullptr;
  }
  auto manager = std::move(*created);
  // Only a success is stored, which is why a failed creation is tried again on the next call.
  managers_.emplace(std::move(key), manager);
  return manager;
}

std::shared_ptr<tools::backup::BackupManager> BackupMap::find(const std::filesystem::path& workspace) const {
  Key key = base::path_components(workspace);
  base::ReaderLock lock(mutex_);
  auto it = managers_.find(key);
  return it == managers_.end() ? nullptr : it->second;
}

std::size_t BackupMap::size() const {
  base::ReaderLock lock(mutex_);
  return managers_.size();
}

// The initialisers rely on the members' declaration order: system_runner is set before
// process_groups wraps it, and process_groups before processes points to it. A chosen runner wins
// over a chosen environment, which then reaches env but starts no system runner here.
Services::Services(Options options)
    : system_runner(options.processes || !options.env
                        ? nullptr
                        : std::make_shared<base::SystemProcessRunner>(
                              *options.env, options.clock ? *options.clock : base::system_clock())),
      process_groups(std::make_shared<base::LiveGroupRunner>(options.processes ? *options.processes
                                                             : system_runner   ? *system_runner
                                                                               : base::system_process_runner())),
      clock(options.clock ? options.clock : &base::system_clock()),
      fs(options.fs ? options.fs : &base::default_file_system()),
      processes(process_groups.get()),
      env(options.env ? options.env : &base::process_environment()),
      http(options.http ? std::move(options.http) : net::make_http_client_on_first_use()) {}

Services::~Services() {
  if (drain(kBackgroundDrain)) return;
  // A task is stuck (a listing of a hung file system, a name lookup, a
  // Python preparation whose uv ignores its end): it keeps using the task
  // set, the registry and the process runner, which must not go under it.
  base::log::warn("core::services", "background work still running was left behind",
                  {{"count", background->running()}});
  // Each heap copy holds one reference that is never released, so the object outlives the members
  // destroyed after this body.
  new std::shared_ptr<base::TaskSet>(background);                              // never freed, on purpose
  new std::shared_ptr<session::Registry>(sessions);                            // never freed, on purpose
  new std::shared_ptr<base::LiveGroupRunner>(process_groups);                  // never freed, on purpose
  if (system_runner) new std::shared_ptr<base::ProcessRunner>(system_runner);  // never freed, on purpose
}

bool Services::drain(std::chrono::milliseconds timeout) const {
  // Stopping comes first, since a task sleeping until its retry time could otherwise use up the
  // whole timeout.
  if (sessions) sessions->stop();
  return !background || background->wait_all_for(timeout);
}

namespace {

std::shared_ptr<python::PythonRuntimeState> make_python_runtime(const Services& services) {
  return std::make_shared<python::PythonRuntimeState>(services.machine());
}

}  // namespace

std::shared_ptr<Services> Services::for_server(protocol::LineSender out, Options options) {
  auto services = std::make_shared<Services>(std::move(options));
  services->policy = std::make_shared<tools::policy::PolicyEngine>(*services->env);
  services->permissions =
      std::make_shared<tools::policy::PermissionBroker>(out, tools::policy::kPermissionTimeout, *services->clock);
  // The backup managers work on the seams of these services, like every
  // other component.
  services->backups =
      std::make_shared<BackupMap>([machine = services->machine()](const std::filesystem::path& workspace) {
        // The lambda holds the machine, not the services, which own this map: a shared pointer to
        // them here would be a cycle that never frees them.
        return tools::backup::BackupManager::create_session(workspace, machine);
      });
  // The last use of the sender, so it is moved; the permission broker above must take its copy
  // before this.
  services->tool_rpc = std::make_shared<vantorel::agent::ToolRpcBroker>(std::move(out));
  services->python_runtime = make_python_runtime(*services);
  services->config_cache = std::make_shared<config::store::ConfigCache>();
  return services;
}

std::shared_ptr<Services> Services::minimal(Options options) {
  auto services = std::make_shared<Services>(std::move(options));
  services->config_cache = std::make_shared<config::store::ConfigCache>();
  services->python_runtime = make_python_runtime(*services);
  return services;
}

}  // namespace vantorel::core
