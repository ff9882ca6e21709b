/*
 * Connects the compaction interfaces to the real session store and the real compaction routine.
 * default_compaction_services returns two factories: one opens a store at a given location and
 * wraps it in StoreAdapter, the other makes a RealCompactor. The adapter passes calls straight on
 * and reduces the store's errors to their message text, the only error form the interface carries.
 */
#include "core/handler/agent/compact_services.h"

#include <utility>

#include "compaction/compact.h"
#include "session/store.h"

namespace vantorel::core::handler::agent {

namespace {

// The session store seen through the compaction's interface.
class StoreAdapter final : public SessionStoreApi {
 public:
  // Takes the store by value and moves it in, so the adapter owns it for as long as the caller
  // keeps the returned pointer.
  explicit StoreAdapter(vantorel::session::SessionStore store) : store_(std::move(store)) {}

  std::expected<std::vector<ai::types::Message>, std::string> load(const std::string& session_id) override {
    auto messages = store_.load(session_id);
    // Only the text survives here; a caller cannot tell one kind of store error from another.
    if (!messages) return std::unexpected(messages.error().message);
    return std::move(*messages);
  }
  std::expected<std::optional<CompactionData>, std::string> load_compaction(const std::string& session_id) override {
    auto data = store_.load_compaction(session_id);
    if (!data) return std::unexpected(data.error().message);
    // An empty optional goes out as a success holding nothing, so callers must test both levels:
    // first for an error, then for a record.
    return std::move(*data);
  }
  std::expected<void, std::string> save_compaction(const std::string& session_id,
                                                   const CompactionData& data) override {
    // The store writes the time of saving; the record's own is not used.
    auto saved = store_.save_compaction(session_id, data);
    if (!saved) return std::unexpected(saved.error().message);
    return {};
  }

 private:
  vantorel::session::SessionStore store_;
};

class RealCompactor final : public Compactor {
 public:
  std::expected<CompactionResult, std::string> compact(const std::vector<ai::types::Message>& messages,
                                                       const std::string& system_prompt,
                                                       const std::optional<PreviousSummary>& previous,
                                                       const CompactionConfig& config,
                                                       CompactionReason reason) override {
    // The qualified name is needed: a plain compact would find this member first and call itself.
    return vantorel::compaction::compact(messages, system_prompt, previous, config, reason);
  }
};

}  // namespace

CompactionServices default_compaction_services(base::FileSystem* fs, const base::Clock* clock,
                                               vantorel::session::Registry* registry) {
  CompactionServices services;
  // The three pointers are captured as they are, without ownership, and used each time a store is
  // opened, not only while this function runs.
  services.open_store = [fs, clock, registry](const SessionStoreLocation& where) -> std::unique_ptr<SessionStoreApi> {
    std::optional<std::filesystem::path> sessions_dir;
    std::optional<std::filesystem::path> images_dir;
    // Converts text to a path only when present. An absent member stays absent, which is different
    // from handing the store an empty path.
    if (where.sessions_dir) sessions_dir = *where.sessions_dir;
    if (where.images_dir) images_dir = *where.images_dir;
    return std::make_unique<StoreAdapter>(
        vantorel::session::SessionStore::open(std::move(sessions_dir), std::move(images_dir),
                                              vantorel::session::Env{fs, clock, registry}));
  };
  // RealCompactor has no state, so a new one for each run costs little and shares nothing between
  // runs.
  services.make_compactor = []() -> std::unique_ptr<Compactor> { return std::make_unique<RealCompactor>(); };
  return services;
}

}  // namespace vantorel::core::handler::agent
