#include "core/handler/tool_registry_stub.h"

namespace vantorel::core::handler::tool {

StandInToolRegistry build_registry(const std::string&, const std::optional<std::string>&,
                                   const std::optional<std::string>&, std::shared_ptr<tools::backup::BackupManager>,
                                   protocol::RuntimeProfile) {
  return StandInToolRegistry{};
}

}  // namespace vantorel::core::handler::tool
