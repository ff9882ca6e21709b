#include "session/delete_controller.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "base/log.h"
#include "base/mutex.h"
#include "base/text.h"
#include "session/listing.h"
#include "session/records.h"
#include "session/registry.h"
#include "session/writer_lock.h"

namespace vantorel::session {

namespace fs = std::filesystem;

// How often a cancellable wait tries the tombstones' lock another holder has.
constexpr std::chrono::milliseconds kLockRetry = SessionWriteLock::kRetry;

std::uint64_t next_retry_delay_ms(std::uint32_t retry_count) {
  if (retry_count <= 1) return 5000;
  if (retry_count >= 6) return 60000;
  return std::min<std::uint64_t>(60000, 5000ull << (retry_count - 1));
}

std::string sanitize_scratch_session_id(std::string_view session_id) {
  std::string out;
  std::size_t i = 0;
  while (i < session_id.size()) {
    char c = session_id[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_') {
      out += c;
      ++i;
      continue;
    }
    out += '-';
    char32_t cp = 0;
    std::size_t n = base::decode_utf8_at(session_id, i, cp);
    i += n == 0 ? 1 : n;
  }
  return out;
}

namespace {

// The registry's set of tombstones being advanced. Keyed by the tombstone's
// file path, so that stores of different directories never wait on each
// other. The mutex is held only to add or remove a key.
class ProcessingGuard {
 public:
  // Without `wait`, none while another advance holds the key; with it, once
  // that advance has ended.
  static std::optional<ProcessingGuard> acquire(Registry::KeySet& set, std::string key, bool wait) {
    base::MutexLock lock(set.mutex);
    if (wait) set.removed.wait(lock, [&]() VANTOREL_REQUIRES(set.mutex) { return !set.keys.contains(key); });
    if (!set.keys.insert(key).second) return std::nullopt;
    return ProcessingGuard(set, std::move(key));
  }
  ProcessingGuard(ProcessingGuard&& other) noexcept
      : set_(other.set_), key_(std::move(other.key_)), held_(other.held_) {
    other.held_ = false;
  }
  ProcessingGuard& operator=(ProcessingGuard&&) = delete;
  ~ProcessingGuard() {
    if (!held_) return;
    {
      base::MutexLock lock(set_->mutex);
      set_->keys.erase(key_);
    }
    set_->removed.notify_all();
  }

 private:
  ProcessingGuard(Registry::KeySet& set, std::string key) : set_(&set), key_(std::move(key)), held_(true) {}
  Registry::KeySet* set_;
  std::string key_;
  bool held_;
};

AdvanceOutcome outcome(AdvanceOutcome::Kind kind, std::uint64_t at = 0) { return {kind, at}; }

DeleteError io_text(std::string_view text) { return DeleteError::io_text(text); }

}  // namespace

SessionDeleteController::SessionDeleteController(fs::path sessions_dir, fs::path images_dir, StoreOptions options)
    : sessions_dir_(std::move(sessions_dir)), images_dir_(std::move(images_dir)), options_(options) {}

fs::path SessionDeleteController::tombstones_dir() const { return paths().tombstones_dir(); }

fs::path SessionDeleteController::tombstone_path(std::string_view tombstone_id) const {
  return paths().tombstone_file(tombstone_id);
}

std::uint64_t SessionDeleteController::now_ms() const { return options_.machine.clock.unix_ms(); }

SessionPaths SessionDeleteController::paths() const { return SessionPaths{sessions_dir_, images_dir_}; }
fs::path SessionDeleteController::session_file_path(std::string_view id) const { return paths().of(id).messages; }
fs::path SessionDeleteController::compaction_path(std::string_view id) const { return paths().of(id).compaction; }
fs::path SessionDeleteController::meta_path(std::string_view id) const { return paths().of(id).meta; }
fs::path SessionDeleteController::image_dir_path(std::string_view id) const { return paths().of(id).images; }

DeleteResult<std::vector<SessionDeleteTombstone>> SessionDeleteController::read_tombstones() const {
  auto entries = options_.machine.fs.list(tombstones_dir());
  if (!entries) {
    if (entries.error().not_found()) return std::vector<SessionDeleteTombstone>();
    return std::unexpected(DeleteError::io(entries.error(), "list", tombstones_dir()));
  }
  std::vector<SessionDeleteTombstone> out;
  for (const auto& entry : *entries) {
    fs::path path = tombstones_dir() / entry.name;
    if (entry.type != base::FileType::kRegular) continue;
    if (fs::path(entry.name).extension() != ".json") continue;
    auto text = options_.machine.fs.read_file(path);
    if (!text) {
      // Collected between the listing and the read: it no longer gates anything.
      if (text.error().not_found()) continue;
      return std::unexpected(DeleteError::io(text.error(), "read", path));
    }
    if (!base::is_valid_utf8(*text)) return std::unexpected(io_text("stream did not contain valid UTF-8"));
    auto tombstone = parse_tombstone(*text);
    if (!tombstone) return std::unexpected(DeleteError::serialize(tombstone.error()));
    out.push_back(std::move(*tombstone));
  }
  return out;
}

DeleteResult<void> SessionDeleteController::write_tombstone(const SessionDeleteTombstone& tombstone,
                                                            const base::CancellationToken* cancel) const {
  if (!is_safe_file_component(tombstone.tombstone_id)) {
    return std::unexpected(io_text("tombstone id is not a file name"));
  }
  if (auto made = options_.machine.fs.create_dirs(tombstones_dir()); !made)
    return std::unexpected(DeleteError::io(made.error(), "create", tombstones_dir()));
  std::string text = tombstone_file_text(tombstone);
  // Held while the temporary exists, so that no collection, in this process
  // or another, takes it away before the rename.
  auto held = base::lock_unless_cancelled(options_.machine.fs, tombstone_lock_path(), {}, cancel, kLockRetry);
  if (!held && base::is_cancelled_wait(held.error())) return std::unexpected(DeleteError::cancelled());
  if (!held) return std::unexpected(DeleteError::io(held.error(), "lock", tombstone_lock_path()));
  if (auto written = options_.machine.fs.atomic_write(tombstone_path(tombstone.tombstone_id), text); !written) {
    return std::unexpected(DeleteError::io(written.error(), "write", tombstone_path(tombstone.tombstone_id)));
  }
  return {};
}

DeleteResult<std::optional<SessionDeleteTombstone>> SessionDeleteController::load_tombstone(
    std::string_view tombstone_id) const {
  auto loaded = load_tombstone_text(tombstone_id);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return std::optional<SessionDeleteTombstone>();
  return std::optional<SessionDeleteTombstone>(std::move((*loaded)->tombstone));
}

DeleteResult<std::optional<SessionDeleteController::LoadedTombstone>> SessionDeleteController::load_tombstone_text(
    std::string_view tombstone_id) const {
  using Loaded = std::optional<LoadedTombstone>;
  if (!is_safe_file_component(tombstone_id)) return Loaded();
  auto text = options_.machine.fs.read_file(tombstone_path(tombstone_id));
  if (!text) {
    if (text.error().not_found()) return Loaded();
    return std::unexpected(DeleteError::io(text.error(), "read", tombstone_path(tombstone_id)));
  }
  if (!base::is_valid_utf8(*text)) return std::unexpected(io_text("stream did not contain valid UTF-8"));
  auto tombstone = parse_tombstone(*text);
  if (!tombstone) return std::unexpected(DeleteError::serialize(tombstone.error()));
  return Loaded(LoadedTombstone{std::move(*tombstone), std::move(*text)});
}

namespace {

// Whether `path` holds exactly `expected` (none: whether it is missing).
DeleteResult<bool> holds(base::FileSystem& files, const fs::path& path, const std::optional<std::string>& expected) {
  auto text = files.read_file(path);
  if (!text) {
    if (text.error().not_found()) return !expected;
    return std::unexpected(DeleteError::io(text.error(), "read", path));
  }
  return expected && *text == *expected;
}

}  // namespace

DeleteResult<bool> SessionDeleteController::rewrite_tombstone_if(const SessionDeleteTombstone& tombstone,
                                                                 std::optional<std::string>& expected,
                                                                 const base::CancellationToken* cancel) const {
  if (!is_safe_file_component(tombstone.tombstone_id)) {
    return std::unexpected(io_text("tombstone id is not a file name"));
  }
  std::string text = tombstone_file_text(tombstone);
  auto held = base::lock_unless_cancelled(options_.machine.fs, tombstone_lock_path(), {}, cancel, kLockRetry);
  if (!held && base::is_cancelled_wait(held.error())) return std::unexpected(DeleteError::cancelled());
  if (!held) return std::unexpected(DeleteError::io(held.error(), "lock", tombstone_lock_path()));
  const fs::path path = tombstone_path(tombstone.tombstone_id);
  auto unchanged = holds(options_.machine.fs, path, expected);
  if (!unchanged || !*unchanged) return unchanged;
  if (auto written = options_.machine.fs.atomic_write(path, text); !written) {
    return std::unexpected(DeleteError::io(written.error(), "write", path));
  }
  expected = std::move(text);
  return true;
}

DeleteResult<bool> SessionDeleteController::remove_tombstone_if(std::string_view tombstone_id,
                                                                const std::string& expected) const {
  if (!is_safe_file_component(tombstone_id)) return false;
  auto held = options_.machine.fs.lock(tombstone_lock_path());
  if (!held) return std::unexpected(DeleteError::io(held.error(), "lock", tombstone_lock_path()));
  const fs::path path = tombstone_path(tombstone_id);
  auto unchanged = holds(options_.machine.fs, path, expected);
  if (!unchanged || !*unchanged) return unchanged;
  if (auto r = remove_file_if_exists(path); !r) return std::unexpected(r.error());
  return true;
}

DeleteResult<void> SessionDeleteController::remove_file_if_exists(const fs::path& path) const {
  auto removed = options_.machine.fs.remove(path);
  if (!removed && !removed.error().not_found())
    return std::unexpected(DeleteError::io(removed.error(), "remove", path));
  return {};
}

DeleteResult<void> SessionDeleteController::remove_dir_if_exists(const fs::path& path) const {
  auto removed = options_.machine.fs.remove_all(path);
  if (!removed && !removed.error().not_found())
    return std::unexpected(DeleteError::io(removed.error(), "remove", path));
  return {};
}

DeleteResult<void> SessionDeleteController::cleanup_primary(const SessionDeleteTombstone& tombstone) const {
  for (const auto& sid : tombstone.session_ids) {
    // The writers' lock: an append or a summary that waits for it asks the
    // gate again once it has it, and finds this tombstone.
    fs::path file = session_file_path(sid);
    // A session whose file is already gone has no writer to wait for.
    auto held = SessionWriteLock::acquire(options_, file, /*create=*/false);
    if (!held && !held.error().not_found()) return std::unexpected(DeleteError::io(held.error(), "lock", file));
    if (auto r = remove_file_if_exists(file); !r) return r;
    note_session_written(options_.registry->cache(), sessions_dir_, file);
    if (auto r = remove_file_if_exists(compaction_path(sid)); !r) return r;
    // Left-over copies of the conversation go with it.
    base::remove_stale_temporaries(options_.machine.fs, file);
    base::remove_stale_temporaries(options_.machine.fs, compaction_path(sid));
  }
  return {};
}

DeleteResult<void> SessionDeleteController::cleanup_secondary(const SessionDeleteTombstone& tombstone) const {
  for (const auto& sid : tombstone.session_ids) {
    if (auto r = remove_file_if_exists(meta_path(sid)); !r) return r;
    // An empty stem names the images root, with every other conversation.
    if (sanitize_session_id(sid).empty()) {
      base::log::warn("session", "not removing the images root for an empty session id");
    } else if (auto r = remove_dir_if_exists(image_dir_path(sid)); !r) {
      return r;
    }
    if (tombstone.abandon_scratch && tombstone.scratch_root) {
      std::string name = sanitize_scratch_session_id(sid);
      // "." and ".." are kept by the scratch rule and would name the scratch
      // root itself or its parent.
      if (name.empty() || name == "." || name == "..") {
        base::log::warn("session", "not removing a scratch directory that is not below the scratch root",
                        {{"scratch_name", name}});
        continue;
      }
      if (auto r = remove_dir_if_exists(fs::path(*tombstone.scratch_root) / name); !r) return r;
    }
  }
  return {};
}

std::optional<std::uint64_t> SessionDeleteController::record_failure(SessionDeleteTombstone& tombstone,
                                                                     std::string error_text,
                                                                     SessionDeleteState retry_state) const {
  tombstone.retry_count += 1;
  tombstone.last_error = std::move(error_text);
  if (tombstone.retry_count <= kDeleteRetryLimit) {
    tombstone.state = retry_state;
    tombstone.next_retry_at = now_ms() + next_retry_delay_ms(tombstone.retry_count);
    return tombstone.next_retry_at;
  }
  tombstone.state = SessionDeleteState::kCleanupFailed;
  tombstone.next_retry_at.reset();
  return std::nullopt;
}

DeleteResult<void> SessionDeleteController::remove_tombstone_file(std::string_view tombstone_id) const {
  if (!is_safe_file_component(tombstone_id)) return {};
  return remove_file_if_exists(tombstone_path(tombstone_id));
}

bool SessionDeleteController::is_gc_expired(const SessionDeleteTombstone& tombstone) const {
  if (!tombstone.purged_at) return false;
  if (options_.machine.clock.system_now() < std::chrono::system_clock::time_point{}) return false;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t due =
      *tombstone.purged_at > kMax - kTombstoneCollectDelayMs ? kMax : *tombstone.purged_at + kTombstoneCollectDelayMs;
  return now_ms() >= due;
}

DeleteResult<AdvanceOutcome> SessionDeleteController::advance_tombstone_by_id(std::string_view tombstone_id,
                                                                              bool wait_if_busy) const {
  using Kind = AdvanceOutcome::Kind;
  // An id that is not one file name is never turned into a path.
  if (!is_safe_file_component(tombstone_id)) return outcome(Kind::kMissing);
  auto guard =
      ProcessingGuard::acquire(options_.registry->advancing(), tombstone_path(tombstone_id).string(), wait_if_busy);
  if (!guard) return outcome(Kind::kBusy);

  collect_tombstone_temporaries(kTombstoneTemporaryAgeSec);
  auto loaded = load_tombstone_text(tombstone_id);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return outcome(Kind::kMissing);
  SessionDeleteTombstone t = std::move((*loaded)->tombstone);
  // What the file holds as far as this advance knows: each write below
  // replaces exactly that, so an advance in another process that read the
  // tombstone before this one moved it on can take nothing back.
  std::optional<std::string> on_disk = std::move((*loaded)->text);
  // Writes `t`; Busy when the tombstone changed under this advance.
  auto store = [&]() -> DeleteResult<std::optional<AdvanceOutcome>> {
    auto written = rewrite_tombstone_if(t, on_disk);
    if (!written) return std::unexpected(written.error());
    if (!*written) return std::optional<AdvanceOutcome>(outcome(Kind::kBusy));
    return std::optional<AdvanceOutcome>();
  };

  for (;;) {
    if (t.state == SessionDeleteState::kPurged) {
      if (!is_gc_expired(t)) return outcome(Kind::kIdle);
      auto removed = remove_tombstone_if(tombstone_id, *on_disk);
      if (!removed) return std::unexpected(removed.error());
      return outcome(*removed ? Kind::kFinished : Kind::kBusy);
    }
    if (t.state == SessionDeleteState::kCleanupFailed) return outcome(Kind::kIdle);
    if (t.next_retry_at && now_ms() < *t.next_retry_at) return outcome(Kind::kRetryAt, *t.next_retry_at);

    auto stage_failed = [&](const DeleteError& error, SessionDeleteState retry_state) -> DeleteResult<AdvanceOutcome> {
      auto at = record_failure(t, error.message, retry_state);
      auto stored = store();
      if (!stored) return std::unexpected(stored.error());
      if (*stored) return **stored;
      if (at) return outcome(Kind::kRetryAt, *at);
      return outcome(Kind::kIdle);
    };
    auto next_state = [&](SessionDeleteState state) {
      t.state = state;
      t.last_error.reset();
      t.next_retry_at.reset();
    };

    switch (t.state) {
      case SessionDeleteState::kPending: {
        if (auto r = cleanup_primary(t); !r) return stage_failed(r.error(), SessionDeleteState::kPending);
        next_state(SessionDeleteState::kPrimaryDeleted);
        break;
      }
      case SessionDeleteState::kPrimaryDeleted: {
        next_state(SessionDeleteState::kSecondaryPending);
        break;
      }
      case SessionDeleteState::kSecondaryPending: {
        if (auto r = cleanup_secondary(t); !r) return stage_failed(r.error(), SessionDeleteState::kSecondaryPending);
        next_state(SessionDeleteState::kPurged);
        t.purged_at = now_ms();
        break;
      }
      default: return outcome(Kind::kIdle);
    }
    auto stored = store();
    if (!stored) return std::unexpected(stored.error());
    if (*stored) return **stored;
    if (t.state == SessionDeleteState::kPurged) return outcome(Kind::kFinished);
  }
}

bool SessionDeleteController::sleep_until(std::uint64_t time_ms) const {
  const base::CancellationToken& stopping = options_.registry->stopping();
  for (;;) {
    if (stopping.is_cancelled()) return false;
    std::uint64_t now = now_ms();
    if (now >= time_ms) return true;
    options_.machine.clock.sleep_for(std::chrono::milliseconds(time_ms - now), &stopping);
  }
}

void SessionDeleteController::start_processing(std::string tombstone_id) const {
  options_.registry->spawn([controller = *this, id = std::move(tombstone_id)] {
    for (;;) {
      auto r = controller.advance_tombstone_by_id(id);
      if (!r) {
        base::log::debug("session", "tombstone processing ended with an error", {{"error", r.error().message}});
        return;
      }
      if (r->kind != AdvanceOutcome::Kind::kRetryAt) return;
      // The server is stopping: the tombstone waits for the next reconciliation.
      if (!controller.sleep_until(r->retry_at)) return;
    }
  });
}

fs::path SessionDeleteController::tombstone_lock_path() const { return tombstones_dir() / ".rewrite.lock"; }

std::size_t SessionDeleteController::collect_tombstone_temporaries(std::int64_t age_sec) const {
  // Every writer of a tombstone holds the lock while its temporary exists:
  // with the lock, none is in flight in any process. When a writer has it,
  // this collection is skipped; the next one comes soon enough. Without the
  // lock file no rewrite that takes it has begun, and what is there is old
  // by the age alone (the file is never made here: a directory no tombstone
  // was written to stays as it is).
  auto held = options_.machine.fs.lock(tombstone_lock_path(), {.wait = false, .create = false});
  if (!held && !held.error().not_found()) return 0;
  auto listing = options_.machine.fs.list(tombstones_dir());
  if (!listing) return 0;
  // The temporaries of any tombstone, also of one that is gone:
  // ".<id>.json.<uuid>.tmp".
  constexpr std::size_t kUuidAndSuffix = 1 + 36 + 4;
  std::set<std::string> files;
  for (const auto& entry : *listing) {
    const std::string& name = entry.name;
    if (entry.type != base::FileType::kRegular || !name.starts_with('.') || !name.ends_with(".tmp")) continue;
    if (name.size() <= 1 + kUuidAndSuffix) continue;
    std::string file = name.substr(1, name.size() - 1 - kUuidAndSuffix);
    if (file.ends_with(".json")) files.insert(std::move(file));
  }
  const std::int64_t before = static_cast<std::int64_t>(now_ms() / 1000) - age_sec;
  std::size_t removed = 0;
  for (const auto& file : files)
    removed += base::remove_stale_temporaries(options_.machine.fs, tombstones_dir() / file, before);
  if (removed > 0) {
    base::log::info("session", "removed temporary files of interrupted tombstone rewrites",
                    {{"dir", tombstones_dir().string()}, {"files", removed}});
  }
  return removed;
}

DeleteResult<void> SessionDeleteController::reconcile_all(bool wait_if_busy) const {
  collect_tombstone_temporaries(kTombstoneTemporaryAgeSec);
  auto tombstones = read_tombstones();
  if (!tombstones) return std::unexpected(tombstones.error());
  for (const auto& t : *tombstones) {
    if (!is_safe_file_component(t.tombstone_id)) continue;
    auto r = advance_tombstone_by_id(t.tombstone_id, wait_if_busy);
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

void SessionDeleteController::collect_abandoned_temporaries() const {
  const auto before = static_cast<std::int64_t>(now_ms() / 1000) - kTombstoneTemporaryAgeSec;
  std::size_t removed = 0;
  for (std::string_view written : {std::string_view(".jsonl"), std::string_view(".compaction.json")}) {
    removed += base::remove_stale_temporaries_in(options_.machine.fs, sessions_dir_, written, before);
  }
  if (removed > 0) {
    base::log::info("session", "removed temporary files of abandoned writes",
                    {{"path", sessions_dir_.string()}, {"files", removed}});
  }
}

void SessionDeleteController::request_reconciliation() const {
  std::string key = sessions_dir_.string();
  key += '\0';
  key += images_dir_.string();
  {
    auto& p = options_.registry->passes();
    base::MutexLock lock(p.mutex);
    auto& state = p.by_dirs[key];
    if (state.running) {
      state.queued = true;  // joins the queued pass when there is one already
      return;
    }
    state.running = true;
  }
  options_.registry->spawn([controller = *this, key] {
    controller.collect_abandoned_temporaries();
    for (;;) {
      if (auto r = controller.reconcile_all(); !r) {
        base::log::debug("session", "background reconciliation failed", {{"error", r.error().message}});
      }
      auto& p = controller.options_.registry->passes();
      base::MutexLock lock(p.mutex);
      auto& state = p.by_dirs[key];
      if (!state.queued) {
        p.by_dirs.erase(key);
        return;
      }
      state.queued = false;
    }
  });
}

DeleteResult<std::optional<SessionDeleteTombstone>> SessionDeleteController::find_existing_tombstone(
    const std::vector<std::string>& ids) const {
  auto tombstones = read_tombstones();
  if (!tombstones) return std::unexpected(tombstones.error());
  for (auto& t : *tombstones) {
    bool names_one = std::any_of(t.session_ids.begin(), t.session_ids.end(), [&](const std::string& sid) {
      return std::find(ids.begin(), ids.end(), sid) != ids.end();
    });
    if (names_one) return std::optional<SessionDeleteTombstone>(std::move(t));
  }
  return std::optional<SessionDeleteTombstone>();
}

DeleteResult<SessionDeleteStatus> SessionDeleteController::commit_intent(const SessionDeleteIntentInput& input,
                                                                         const base::CancellationToken* cancel) const {
  std::vector<std::string> requested = input.session_ids;
  if (input.linked_session_id) requested.push_back(*input.linked_session_id);
  std::vector<std::string> ids = normalize_session_ids(requested);
  if (ids.empty()) return std::unexpected(DeleteError::invalid_intent("missing session_ids"));

  auto existing = find_existing_tombstone(ids);
  if (!existing) return std::unexpected(existing.error());
  auto cancelled = [&] { return cancel != nullptr && cancel->is_cancelled(); };

  if (*existing) {
    // A tombstone whose id is no file name is never advanced or rewritten;
    // its sessions stay hidden and gated as they are.
    if (!is_safe_file_component((*existing)->tombstone_id)) return (*existing)->to_status();
    const std::string id = (*existing)->tombstone_id;
    // A renewal replaces the failed tombstone only as it was read: another
    // process may renew or advance it meanwhile, and then that is its state.
    // One found under another file name is renewed into a file of its id.
    constexpr int kAttempts = 8;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      auto loaded = load_tombstone_text(id);
      if (!loaded) return std::unexpected(loaded.error());
      SessionDeleteTombstone t = *loaded ? std::move((*loaded)->tombstone) : **existing;
      std::optional<std::string> expected;
      if (*loaded) expected = std::move((*loaded)->text);
      if (t.state != SessionDeleteState::kCleanupFailed || attempt + 1 == kAttempts) {
        start_processing(id);
        return t.to_status();
      }
      t.retry_count = 0;
      t.last_error.reset();
      t.next_retry_at.reset();
      t.purged_at.reset();
      t.state = SessionDeleteState::kSecondaryPending;
      for (const auto& sid : t.session_ids) {
        bool present = false;
        for (const auto& path : {session_file_path(sid), compaction_path(sid)}) {
          auto st = options_.machine.fs.stat(path);
          if (st) {
            present = true;
          } else if (!st.error().not_found()) {
            return std::unexpected(DeleteError::io(st.error(), "read the status of", path));
          }
        }
        if (present) {
          t.state = SessionDeleteState::kPending;
          break;
        }
      }
      if (cancelled()) return std::unexpected(DeleteError::cancelled());
      auto renewed = rewrite_tombstone_if(t, expected, cancel);
      if (!renewed) return std::unexpected(renewed.error());
      if (*renewed) {
        start_processing(id);
        return t.to_status();
      }
    }
  }

  SessionDeleteTombstone t;
  t.schema_version = 1;
  t.tombstone_id = base::uuid_v4();
  t.session_ids = std::move(ids);
  t.linked_session_id = input.linked_session_id;
  t.state = SessionDeleteState::kPending;
  t.requested_at = now_ms();
  t.retry_count = 0;
  t.abandon_scratch = input.abandon_scratch;
  t.scratch_root = input.scratch_root;
  t.channel_patch = input.channel_patch;
  if (cancelled()) return std::unexpected(DeleteError::cancelled());
  if (auto w = write_tombstone(t, cancel); !w) return std::unexpected(w.error());
  start_processing(t.tombstone_id);
  return t.to_status();
}

DeleteResult<std::vector<SessionDeleteStatus>> SessionDeleteController::list_states(
    const std::optional<std::vector<std::string>>& filter) const {
  std::optional<std::set<std::string>> wanted;
  if (filter) {
    auto normalized = normalize_session_ids(*filter);
    wanted.emplace(normalized.begin(), normalized.end());
  }
  auto tombstones = read_tombstones();
  if (!tombstones) return std::unexpected(tombstones.error());
  std::vector<SessionDeleteTombstone> kept;
  for (auto& t : *tombstones) {
    if (is_gc_expired(t)) continue;
    if (wanted) {
      bool match = std::any_of(t.session_ids.begin(), t.session_ids.end(),
                               [&](const std::string& sid) { return wanted->contains(sid); });
      if (!match) continue;
    }
    kept.push_back(std::move(t));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const SessionDeleteTombstone& a, const SessionDeleteTombstone& b) {
    return a.requested_at > b.requested_at;
  });
  std::vector<SessionDeleteStatus> out;
  out.reserve(kept.size());
  for (const auto& t : kept) out.push_back(t.to_status());
  return out;
}

}  // namespace vantorel::session
