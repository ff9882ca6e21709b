/*
 * Keeps one backup manager per workspace and builds the context that holds this map beside the
 * policy engine and the permission broker. A lookup turns the path into a key, searches under the
 * shared lock and takes the exclusive lock only when nothing is found. Entries are added but not
 * removed here.
 */
#include "core/handler/security_context.h"

#include <mutex>

#include "base/log.h"

namespace vantorel::core::handler {

BackupMap::BackupMap(Creator create) : create_(std::move(create)) {
  if (!create_) create_ = [](const std::filesystem::path& ws) { return tools::backup::BackupManager::create_session(ws); };
}

BackupMap::Key BackupMap::key_of(const std::filesystem::path& workspace) {
  // Components as the path's own iteration gives them, with "." dropped
  // after a separator and a trailing separator ignored.
  const std::string& text = workspace.native();
  Key key;
  if (!text.empty() && text.front() == '/') key.emplace_back("/");
  std::size_t pos = 0;
  bool first = true;
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(pos, end - pos);
    // A leading "." is kept, so "./a" and "a" are two keys, while "/a//b/./c/" gives "/", "a",
    // "b", "c".
    if (!piece.empty() && !(piece == "." && !first)) key.push_back(std::move(piece));
    if (end == text.size()) break;
    first = false;
    pos = end + 1;
  }
  return key;
}

std::shared_ptr<tools::backup::BackupManager> BackupMap::ensure(const std::filesystem::path& workspace) {
  Key key = key_of(workspace);
  {
    std::shared_lock lock(mutex_);
    if (auto it = managers_.find(key); it != managers_.end()) return it->second;
  }
  std::unique_lock lock(mutex_);
  // Another thread may have added the manager between the two locks, so the search is repeated
  // before creating one.
  if (auto it = managers_.find(key); it != managers_.end()) return it->second;
  // Runs with the exclusive lock held: calls for other workspaces wait too, and a creator must not
  // call back into this map.
  auto created = create_(workspace);
  if (!created) {
    base::log::warn("core::handler", "failed to create backup session: " + created.error().message);
    return nullptr;
  }
  auto manager = std::move(*created);
  managers_.emplace(std::move(key), manager);
  return manager;
}

std::size_t BackupMap::size() const {
  std::shared_lock lock(mutex_);
  return managers_.size();
}

std::shared_ptr<SecurityContext> SecurityContext::create(stdio::OutputSender out) {
  auto context = std::make_shared<SecurityContext>();
  context->policy = std::make_shared<tools::policy::PolicyEngine>();
  context->permissions = std::make_shared<permission::PermissionBroker>(std::move(out));
  context->backups = std::make_shared<BackupMap>();
  return context;
}

}  // namespace vantorel::core::handler
