/*
 * Supplies compaction services whose factories succeed but whose objects answer each operation
 * with a fixed error text. A caller therefore gets its failure through the normal error path of
 * the first call it makes, not from a null pointer when opening.
 */
#include "core/handler/agent/compaction_seam.h"

#include <utility>

namespace vantorel::core::handler::agent {

namespace {

// Each text becomes the std::string error of the std::expected returned, so a caller can show it
// unchanged.
constexpr const char* kNoStore = "session store is not available in this build";
constexpr const char* kNoCompactor = "compaction is not available in this build";

class UnavailableStore final : public SessionStoreApi {
 public:
  std::expected<std::vector<ai::types::Message>, std::string> load(const std::string&) override {
    // An error rather than an empty list, since an empty list would read as a session without
    // messages.
    return std::unexpected(kNoStore);
  }
  std::expected<std::optional<CompactionData>, std::string> load_compaction(const std::string&) override {
    // Likewise an error and not an empty optional, which would mean that no record is stored.
    return std::unexpected(kNoStore);
  }
  std::expected<void, std::string> save_compaction(const std::string&, const CompactionData&) override {
    return std::unexpected(kNoStore);
  }
};

class UnavailableCompactor final : public Compactor {
 public:
  std::expected<CompactionResult, std::string> compact(const std::vector<ai::types::Message>&, const std::string&,
                                                       const std::optional<PreviousSummary>&,
                                                       const CompactionConfig&, CompactionReason) override {
    return std::unexpected(kNoCompactor);
  }
};

}  // namespace

CompactionServices default_compaction_services() {
  CompactionServices services;
  // The location is ignored, so nothing is opened or created whatever directories are given.
  services.open_store = [](const SessionStoreLocation&) -> std::unique_ptr<SessionStoreApi> {
    return std::make_unique<UnavailableStore>();
  };
  services.make_compactor = []() -> std::unique_ptr<Compactor> { return std::make_unique<UnavailableCompactor>(); };
  return services;
}

}  // namespace vantorel::core::handler::agent
