#pragma once
// The services that tool execution shares across requests: the permission
// policy, the broker that asks the host for consent, and one backup manager
// per workspace. The stdio server makes one context at start-up and every
// request shares it (through a shared pointer); all three services are
// thread-safe on their own.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/handler/permission/broker.h"
#include "core/stdio/output.h"
#include "tools/backup/backup_manager.h"
#include "tools/policy/engine.h"

namespace vantorel::core::handler {

// One backup manager per workspace path, made on first use and kept for the
// life of the context. Paths are compared component by component: repeated
// separators, a trailing separator and "." components do not make a new
// key; nothing else is normalised (a link or a ".." step gives another key).
class BackupMap {
 public:
  using Creator = std::function<tools::backup::BackupResult<std::shared_ptr<tools::backup::BackupManager>>(
      const std::filesystem::path&)>;

  // `create` opens a backup session; the default is
  // BackupManager::create_session (tests inject a failing one).
  explicit BackupMap(Creator create = {});

  // The workspace's shared manager, made under the write lock when missing;
  // null when none exists and none can be made (logged as a warning; the
  // next call tries again). Two concurrent first calls get the same manager.
  std::shared_ptr<tools::backup::BackupManager> ensure(const std::filesystem::path& workspace);

  std::size_t size() const;

 private:
  using Key = std::vector<std::string>;
  static Key key_of(const std::filesystem::path& workspace);

  Creator create_;
  mutable std::shared_mutex mutex_;
  std::map<Key, std::shared_ptr<tools::backup::BackupManager>> managers_;
};

struct SecurityContext {
  std::shared_ptr<tools::policy::PolicyEngine> policy;
  std::shared_ptr<permission::PermissionBroker> permissions;
  std::shared_ptr<BackupMap> backups;

  // The server's context: a fresh policy engine, a broker writing to `out`,
  // no backup managers yet.
  static std::shared_ptr<SecurityContext> create(stdio::OutputSender out);

  // See BackupMap::ensure.
  std::shared_ptr<tools::backup::BackupManager> ensure_backup(const std::filesystem::path& workspace) const {
    return backups->ensure(workspace);
  }
};

}  // namespace vantorel::core::handler
