#pragma once
// STAND-IN for the tool registry of the tool methods. The built-in tools are
// not part of this build yet, so the registry built here holds no tool and
// every listing is empty. The real registry (built-in tools bound to the
// request's directories and filtered by the runtime profile) replaces this
// file; "tool.list" keeps calling build_registry and the three listings.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "protocol/profile.h"

namespace vantorel::tools::backup {
class BackupManager;
}

namespace vantorel::core::handler::tool {

class StandInToolRegistry {
 public:
  // Every tool's schema, the non-deferred ones, the deferred ones.
  std::vector<base::Json> to_schemas() const { return {}; }
  std::vector<base::Json> to_static_schemas() const { return {}; }
  std::vector<base::Json> to_deferred_schemas() const { return {}; }
};

StandInToolRegistry build_registry(const std::string& cwd, const std::optional<std::string>& workspace,
                                   const std::optional<std::string>& runtime_cwd,
                                   std::shared_ptr<tools::backup::BackupManager> backup,
                                   protocol::RuntimeProfile profile);

}  // namespace vantorel::core::handler::tool
