/*
 * Turns session requests into operations on a session store and their results into answers. A
 * method table picks the handler, which checks its parameters, builds a store and either calls it
 * directly or hands a lambda to the cancellable wait. Parameter readers return either a value or a
 * finished error response, so a handler can return the error side unchanged. The request's id is
 * moved into the response, so building a response from the request has to be the last use of that
 * id. Two functions at the end build a store without opening it, just to work out file and lock
 * paths.
 */
#include "core/handler/session/methods.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_member.h"
#include "base/record.h"
#include "base/text.h"
#include "core/handler/cancelable.h"
#include "core/handler/method_table.h"
#include "core/handler/params.h"
#include "session/listing.h"
#include "session/migration.h"
#include "tools/policy/engine.h"

namespace vantorel::core::handler {

namespace {

using session::SessionError;
using session::SessionStore;

// ---- Parameter kinds ---------------------------------------------------------

const Json* member(const Request& request, std::string_view key) {
  // The pointer refers into the request's params, so it is valid only while they live unchanged. A
  // key whose value is null still gives a pointer, not nullptr: callers that test only for nullptr
  // go on to parse that null instead of treating the key as absent.
  if (!request.params || !request.params->is_object()) return nullptr;
  auto it = request.params->find(key);
  return it == request.params->end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Request& request, std::string_view key) {
  const Json* value = member(request, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A non-negative integer that fits 64 bits; anything else (negative,
// fractional, 1.0 included, or no number) counts as absent.
std::optional<std::uint64_t> count_member(const Request& request, std::string_view key) {
  const Json* value = member(request, key);
  if (value == nullptr) return std::nullopt;
  // Unsigned values are taken first because one above the signed 64-bit maximum would not survive
  // the signed read below. The second branch is for non-negative numbers that are stored as
  // signed.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    auto signed_value = value->get<std::int64_t>();
    if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
  }
  return std::nullopt;
}

Read<std::uint64_t> required_count(const Request& request, std::string_view key) {
  auto value = count_member(request, key);
  // Absent and unusable values share one message: both a missing "index" and "index": -1 answer
  // "missing params.index". Zero is a usable count and passes.
  if (!value) return std::unexpected(invalid_params(request, "missing params." + std::string(key)));
  return *value;
}

Read<std::vector<std::string>> string_list(const Request& request, const Json& value, std::string_view key) {
  // The list is read as a whole, so a value that does not convert refuses the request instead of
  // being skipped; `named_session_files` is more lenient and passes over elements that are not
  // strings.
  auto list = base::record::read<std::vector<std::string>>(value);
  if (!list) {
    return std::unexpected(invalid_params(request, "invalid params." + std::string(key) + ": " + list.error().message));
  }
  return std::move(*list);
}

Read<ai::types::Message> read_message(const Request& request) {
  auto value = required_value(request, "message");
  if (!value) return std::unexpected(std::move(value.error()));
  auto message = ai::types::message_from_json(value->get());
  if (!message) return std::unexpected(invalid_params(request, "invalid message: " + message.error()));
  return std::move(*message);
}

// ---- Answers -----------------------------------------------------------------

Response store_error(Request& request, const SessionError& error) {
  // Moves the id out of the request, so the caller has to return this response and build no other
  // from the same request.
  return Response::err(std::move(request.id), kFailed, error.message);
}

OperationFailure failure(const SessionError& error) {
  // Carries the cancelled kind beside the text, because the wait receives only an OperationFailure
  // and could not otherwise tell a cancelled store call from a failed one.
  return OperationFailure{error.message, error.kind == SessionError::Kind::kCancelled};
}

Response answer(Request& request, Read<Json> result) {
  // The error side is already a complete response, id included, and goes out as it is. Callers
  // pass the result of `cancelable_response` as an argument, so the operation has ended, and the
  // request has been read, before the id is moved here.
  if (!result) return std::move(result.error());
  return Response::ok(std::move(request.id), std::move(*result));
}

// Declares `var` in the caller's scope and returns from the caller on error. `var` is the whole
// result, not the value, which is why later lines write `*session_id`. It expands to two
// statements, so it must not be the unbraced body of an `if`.
#define VANTOREL_TRY_READ(var, expr) \
  auto var = (expr);                 \
  if (!var) return std::move(var.error())

// ---- Reading -----------------------------------------------------------------

// A page of a session's records by "offset" (default 0) and "limit"
// (default: the total), each record answered as `item` gives it, under
// `key`: {"limit", key, "offset", "total"}.
template <class F>
Response load_page(Request& request, const RouterContext& context, std::string_view key, F&& item) {
  SessionStore store = open_session_store(request, context);
  VANTOREL_TRY_READ(session_id, required_string(request, "session_id"));
  // An "offset" that is not a usable count is not refused: -5 or "3" reads as 0, and a bad "limit"
  // likewise reads as no limit.
  const std::uint64_t offset = count_member(request, "offset").value_or(0);
  const std::optional<std::uint64_t> limit = count_member(request, "limit");
  auto page = store.load_ui_page(*session_id, offset, limit);
  if (!page) return store_error(request, page.error());
  // Starting from an explicit array makes a page without records answer [] and not null.
  Json list = Json::array();
  for (auto& record : page->records) list.push_back(item(record));
  Json out = Json::object();
  // Echoes the limit asked for, not the number of records returned. With a total of 7, offset 5
  // and no limit, the answer says limit 7, offset 5, total 7.
  out["limit"] = limit.value_or(page->total);
  out[std::string(key)] = std::move(list);
  out["offset"] = offset;
  out["total"] = page->total;
  return Response::ok(std::move(request.id), std::move(out));
}

Response cmd_list(Request request, const RouterContext& context) {
  SessionStore store = open_session_store(request, context);
  // Both counts are passed on as optionals, so a missing or unusable one reaches the listing as
  // absent; no default is chosen here.
  auto page = session::list_sessions_page(store, count_member(request, "page"), count_member(request, "per_page"));
  if (!page) return store_error(request, page.error());
  return Response::ok(std::move(request.id), Json(*page));
}

Response cmd_load(Request request, const RouterContext& context) {
  // Keeps just the message of each record; `cmd_load_records` pages in the same way but answers
  // the whole record.
  return load_page(request, context, "messages", [](session::SessionRecord& record) { return Json(record.message); });
}

Response cmd_load_records(Request request, const RouterContext& context) {
  return load_page(request, context, "records", [](session::SessionRecord& record) { return Json(record); });
}

Response cmd_exists(Request request, const RouterContext& context) {
  SessionStore store = open_session_store(request, context);
  VANTOREL_TRY_READ(session_id, required_string(request, "session_id"));
  return Response::ok(std::move(request.id), store.exists(*session_id));
}

Response cmd_load_compaction(Request request, const RouterContext& context) {
  SessionStore store = open_session_store(request, context);
  VANTOREL_TRY_READ(session_id, required_string(request, "session_id"));
  auto data = store.load_compaction(*session_id);
  if (!data) return store_error(request, data.error());
  // Two layers are unwrapped: `data` holds the error or the result, and `*data` is itself
  // optional. A session without compaction data is therefore a successful null, not an error.
  return Response::ok(std::move(request.id), *data ? Json(**data) : Json(nullptr));
}

// ---- Writing -----------------------------------------------------------------

Response cmd_append(Request request, const RouterContext& context) {
  SessionStore store = open_session_store(request, context);
  // Called for its check alone: `params` is not used again, but a request that fails it is refused
  // before its single keys are looked at.
  VANTOREL_TRY_READ(params, require_params(request));
  VANTOREL_TRY_READ(session_id, required_string(request, "session_id"));
  VANTOREL_TRY_READ(message, read_message(request));
  // The lambda owns its store, id and message by value, so the operation refers to neither this
  // function's locals nor the request. The other operations passed to the wait follow the same
  // rule; a capture by reference would tie them to this frame.
  return answer(request, cancelable_response(request, context,
                                             [store, id = *session_id, message = std::move(*message)](
                                                 const base::CancellationToken* cancel) -> OperationOutcome {
                                               auto record_id = store.append(id, message, cancel);
                                               if (!record_id) return std::unexpected(failure(record_id.error()));
                                               return Json{{"record_id", *record_id}};
                                             }));
}

Response cmd_append_all(Request request, const RouterContext& context) {
  SessionStore store = open_session_store(request, context);
  VANTOREL_TRY_READ(params, require_params(request));
  VANTOREL_TRY_READ(session_id, required_string(request, "session_id"));
  VANTOREL_TRY_READ(value, required_value(request, "messages"));
  auto messages = ai::types::messages_from_json(value->get());
  // One unreadable message refuses the whole request before the store is touched, so no part of
  // the list is appended.
  if (!messages) return invalid_params(request, "invalid messages: " + messages.error());
  return answer(request, cancelable_response(request, context,
                                             [store, id = *session_id, messages = std::move(*messages)](
                                                 const base::CancellationToken* cancel) -> OperationOutcome {
                                               auto ids = store.append_all(id, messages, cancel);
                                               if (!ids) return std::unexpected(failure(ids.error()));
                                               // "appended" is the length of the request's list,
                                               // not a count of the ids the store returned.
                                               return Json{{"appended", messages.size()}, {"record_ids", *ids}};
                                             }));
}

Response cmd_edit_message(Request request, const RouterContext& context) {
  SessionStore store = open_session_store(request, context);
  VANTOREL_TRY_READ(params, require_params(request));
  VANTOREL_TRY_READ(session_id, required_string(request, "session_id"));
  // Checked only for being a non-negative 64-bit integer. Whether the session has a message at
  // that index is left to the store, whose error comes back through `failure`.
  VANTOREL_TRY_READ(index, required_count(request, "index"));
  VANTOREL_TRY_READ(message, read_message(request));
  return answer(request, cancelable_response(request, context,
                                             [store, id = *session_id, index = *index, message = std::move(*message)](
                                                 const base::CancellationToken* cancel) -> OperationOutcome {
                                               auto done = store.edit_message(id, index, message, cancel);
                                               if (!done) return std::unexpected(failure(done.error()));
                                               return Json("ok");
                                             }));
}

Response cmd_delete_message(Request request, const RouterContext& context) {
  SessionStore store = open_session_store(request, context);
  VANTOREL_TRY_READ(params, require_params(request));
  VANTOREL_TRY_READ(session_id, required_string(request, "session_id"));
  VANTOREL_TRY_READ(index, required_count(request, "index"));
  return answer(request, cancelable_response(request, context,
                                             [store, id = *session_id, index = *index](
                                                 const base::CancellationToken* cancel) -> OperationOutcome {
                                               auto done = store.delete_message(id, index, cancel);
                                               if (!done) return std::unexpected(failure(done.error()));
                                               return Json("ok");
                                             }));
}

Response cmd_save_compaction(Request request, const RouterContext& context) {
  SessionStore store = open_session_store(request, context);
  VANTOREL_TRY_READ(params, require_params(request));
  VANTOREL_TRY_READ(session_id, required_string(request, "session_id"));
  VANTOREL_TRY_READ(summary, required_string(request, "summary"));
  VANTOREL_TRY_READ(covered, required_count(request, "covered_message_count"));
  // The last member stays empty because the request has no parameter for it; only the summary and
  // the covered count come from the caller.
  session::CompactionData data{std::move(*summary), *covered, std::nullopt};
  return answer(request, cancelable_response(request, context,
                                             [store, id = *session_id, data = std::move(data)](
                                                 const base::CancellationToken* cancel) -> OperationOutcome {
                                               auto done = store.save_compaction(id, data, cancel);
                                               if (!done) return std::unexpected(failure(done.error()));
                                               return Json("ok");
                                             }));
}

Response cmd_fork(Request request, const RouterContext& context) {
  SessionStore store = open_session_store(request, context);
  VANTOREL_TRY_READ(params, require_params(request));
  VANTOREL_TRY_READ(session_id, required_string(request, "session_id"));
  VANTOREL_TRY_READ(from_index, required_count(request, "from_index"));
  std::string new_id = base::uuid_v4();
  // Unlike the append, edit and delete operations, this call gets no cancellation token and runs
  // directly in the handler. The new id is made here and answered only after the fork succeeded,
  // so a failed fork never reports an id.
  if (auto done = store.fork(*session_id, new_id, *from_index); !done) return store_error(request, done.error());
  return Response::ok(std::move(request.id), Json{{"new_session_id", new_id}});
}

// ---- Deletion ----------------------------------------------------------------

// Runs the intent; on success the policy engine forgets every session named
// in `cleared`, as the request spelled them.
Read<Json> run_delete_intent(const Request& request, const RouterContext& context, const SessionStore& store,
                             session::SessionDeleteIntentInput input, const std::vector<std::string>& cleared) {
  // `input` is moved into the operation, which is why the ids to clear come separately in
  // `cleared`. That list is borrowed and must outlive this call.
  auto result = cancelable_response(request, context,
                                    [store, input = std::move(input)](
                                        const base::CancellationToken* cancel) -> OperationOutcome {
                                      auto status = store.delete_intent(input, cancel);
                                      if (!status) return std::unexpected(failure(status.error()));
                                      return Json(*status);
                                    });
  // Policy state is dropped only after the deletion returned a status; a failed or cancelled one
  // leaves it in place for sessions that may still exist. The engine is optional, so its pointer
  // is tested first.
  if (result && context.services->policy) {
    for (const std::string& id : cleared) context.services->policy->clear_session_state(id);
  }
  return result;
}

Response cmd_delete(Request request, const RouterContext& context) {
  // Read before the store is opened, so a request without an id is refused without starting the
  // background pass that opening brings.
  VANTOREL_TRY_READ(session_id, required_string(request, "session_id"));
  SessionStore store = open_session_store(request, context);
  session::SessionDeleteIntentInput input;
  input.session_ids = {*session_id};
  // The id is given twice, once to delete and once to clear from the policy engine. The returned
  // status is used only for its error: success answers a plain "ok", whereas `cmd_delete_intent`
  // answers the status itself.
  auto status = run_delete_intent(request, context, store, std::move(input), {*session_id});
  if (!status) return std::move(status.error());
  return Response::ok(std::move(request.id), "ok");
}

std::optional<session::ChannelPatchSummary> read_channel_patch(const Request& request) {
  const Json* patch = member(request, "channel_patch");
  if (patch == nullptr || !patch->is_object()) return std::nullopt;
  session::ChannelPatchSummary out{base::string_member(*patch, "channel"), base::string_member(*patch, "channel_ref")};
  // A patch naming neither member counts as no patch, so "channel_patch": {} has the same effect
  // as leaving the key out. A patch that is not an object is ignored as well, never refused.
  if (!out.channel && !out.channel_ref) return std::nullopt;
  return out;
}

Response cmd_delete_intent(Request request, const RouterContext& context) {
  VANTOREL_TRY_READ(params, require_params(request));
  const Json* ids_value = member(request, "session_ids");
  if (ids_value == nullptr) return invalid_params(request, "missing params.session_ids");
  VANTOREL_TRY_READ(ids, string_list(request, *ids_value, "session_ids"));
  session::SessionDeleteIntentInput input;
  // Copied, not moved, because `ids` is needed again below as the list of sessions to clear.
  input.session_ids = *ids;
  input.linked_session_id = string_member(request, "linked_session_id");
  input.channel_patch = read_channel_patch(request);
  const Json* abandon = member(request, "abandon_scratch");
  // Only the boolean true turns this on; 1, "true" and null all read as false, with no error.
  input.abandon_scratch = abandon != nullptr && abandon->is_boolean() && abandon->get<bool>();
  input.scratch_root = string_member(request, "scratch_root");
  SessionStore store = open_session_store(request, context);
  auto status = run_delete_intent(request, context, store, std::move(input), *ids);
  return answer(request, std::move(status));
}

Response cmd_list_delete_states(Request request, const RouterContext& context) {
  SessionStore store = open_session_store(request, context);
  // Absent and empty stay distinct: without "session_ids" the store gets no list at all, while []
  // reaches it as a list with no entries.
  std::optional<std::vector<std::string>> ids;
  if (const Json* value = member(request, "session_ids")) {
    VANTOREL_TRY_READ(list, string_list(request, *value, "session_ids"));
    ids = std::move(*list);
  }
  auto states = store.list_delete_states(ids);
  if (!states) return store_error(request, states.error());
  return Response::ok(std::move(request.id), Json{{"items", *states}});
}

// ---- Prompt history, record ids, migration -----------------------------------

Response cmd_prompt_history_step(Request request, const RouterContext& context) {
  SessionStore store = open_session_store(request, context);
  const Json* direction_value = member(request, "direction");
  // A missing direction and an unreadable one are answered with different messages, so the key is
  // looked up before its value is parsed.
  if (direction_value == nullptr) return invalid_params(request, "missing params.direction");
  auto direction = base::record::read<session::PromptHistoryDirection>(*direction_value);
  if (!direction) return invalid_params(request, "invalid params.direction: " + direction.error().message);
  auto start = string_member(request, "start_session_id");
  auto stop = string_member(request, "stop_session_id");
  std::optional<session::PromptHistoryCursor> cursor;
  // The cursor is optional but strict: leaving it out is fine, while one that does not parse
  // refuses the request. The start, stop and skip strings are lenient, and a value of another type
  // counts as absent.
  if (const Json* cursor_value = member(request, "cursor")) {
    auto read = base::record::read<session::PromptHistoryCursor>(*cursor_value);
    if (!read) return invalid_params(request, "invalid params.cursor: " + read.error().message);
    cursor = std::move(*read);
  }
  auto skip = string_member(request, "skip_value");
  auto entry = store.prompt_history_step(*direction, cursor, start, stop, skip);
  if (!entry) return store_error(request, entry.error());
  // Finding no entry is a success with "item" null, so a caller can tell it from a store error.
  return Response::ok(std::move(request.id), Json{{"item", *entry ? Json(**entry) : Json(nullptr)}});
}

Response cmd_backfill_record_ids(Request request, const RouterContext& context) {
  SessionStore store = open_session_store(request, context);
  const Json* ids_value = member(request, "session_ids");
  if (ids_value == nullptr) return invalid_params(request, "missing params.session_ids");
  VANTOREL_TRY_READ(ids, string_list(request, *ids_value, "session_ids"));
  return answer(request, cancelable_response(request, context,
                                             [store, ids = std::move(*ids)](
                                                 const base::CancellationToken* cancel) -> OperationOutcome {
                                               // One store call takes the whole list with a single
                                               // token; this handler neither loops over the ids nor
                                               // reports on them one by one.
                                               auto counts = store.backfill_record_ids_batch(ids, cancel);
                                               if (!counts) return std::unexpected(failure(counts.error()));
                                               return Json(*counts);
                                             }));
}

Response cmd_migrate_legacy_store(Request request, const RouterContext& context) {
  VANTOREL_TRY_READ(input, read_params<session::LegacyStoreMigrationInput>(request, "invalid params: "));
  // No session store is opened here, as the migration is a free function that takes its locations
  // from the input. It needs just the services' options, copied into the operation.
  session::StoreOptions options = context.services->session_options();
  return answer(request,
                cancelable_response(
                    request, context,
                    [input = std::move(*input), options](const base::CancellationToken* cancel) -> OperationOutcome {
                      auto result = session::migrate_legacy_store(input, options, cancel);
                      if (!result) {
                        // The migration has its own error type, so `failure` cannot be used and
                        // the cancelled kind is translated by hand.
                        bool cancelled = result.error().kind == session::LegacyStoreMigrationError::Kind::kCancelled;
                        return std::unexpected(OperationFailure{result.error().message, cancelled});
                      }
                      return Json(*result);
                    }));
}

#undef VANTOREL_TRY_READ

}  // namespace

SessionStore open_session_store(const Request& request, const RouterContext& context) {
  // Left empty when the key is missing or not a string, which leaves the default directory to the
  // store. The services are used without a null check, so callers must have them.
  std::optional<std::filesystem::path> sessions_dir;
  std::optional<std::filesystem::path> images_dir;
  if (auto dir = string_member(request, "sessions_dir")) sessions_dir = *dir;
  if (auto dir = string_member(request, "images_dir")) images_dir = *dir;
  return SessionStore::open(std::move(sessions_dir), std::move(images_dir), context.services->session_options());
}

namespace {

// The store a request names, made, not opened: nothing starts and nothing is
// read.
SessionStore unopened_store(const Request& request, const RouterContext& context) {
  std::optional<std::filesystem::path> sessions_dir;
  if (auto dir = string_member(request, "sessions_dir")) sessions_dir = *dir;
  // No images directory is read because the callers ask only for session file and lock paths,
  // which they take from a store built on "sessions_dir".
  return SessionStore(std::move(sessions_dir), std::nullopt, context.services->session_options());
}

}  // namespace

std::vector<std::filesystem::path> named_session_files(const Request& request, const RouterContext& context,
                                                       std::span<const std::string_view> keys) {
  // A store cannot be made without the services' options, so the answer is an empty list and the
  // pointer is not touched.
  if (!context.services) return {};
  const SessionStore store = unopened_store(request, context);
  std::vector<std::filesystem::path> files;
  for (std::string_view key : keys) {
    // A value is either a string or an array, so at most one of the two tests adds files for a
    // key. With "a" under the first key and ["b", 3, "a"] under the second, the result is the
    // paths of a, b and a: the number is skipped, while order and duplicates are kept.
    if (auto id = string_member(request, key)) files.push_back(store.file_path(*id));
    if (const Json* ids = member(request, key); ids != nullptr && ids->is_array()) {
      for (const Json& id : *ids) {
        if (id.is_string()) files.push_back(store.file_path(id.get_ref<const std::string&>()));
      }
    }
  }
  return files;
}

std::filesystem::path tombstones_lock_path(const Request& request, const RouterContext& context) {
  // Needs the services, unlike `named_session_files`, which tests for them. The temporary store
  // lives until the return value has been made, so the path handed back does not depend on it.
  return unopened_store(request, context).delete_controller().tombstone_lock_path();
}

// The family's methods, each of which must have a row in the router's
// table (core/router.cc).
const MethodTable& session_methods() {
  // Built once, on the first call, and kept for the rest of the program, so the returned reference
  // stays valid. Initialisation of a local static is thread-safe, so concurrent first requests
  // need no lock.
  static const MethodTable kMethods("unknown session method: ",
                                    {
                                        {"session.list", cmd_list},
                                        {"session.load", cmd_load},
                                        {"session.load-records", cmd_load_records},
                                        {"session.exists", cmd_exists},
                                        {"session.append", cmd_append},
                                        {"session.append-all", cmd_append_all},
                                        {"session.edit-message", cmd_edit_message},
                                        {"session.delete-message", cmd_delete_message},
                                        {"session.fork", cmd_fork},
                                        {"session.delete", cmd_delete},
                                        {"session.delete-intent", cmd_delete_intent},
                                        {"session.list-delete-states", cmd_list_delete_states},
                                        {"session.load-compaction", cmd_load_compaction},
                                        {"session.save-compaction", cmd_save_compaction},
                                        {"session.prompt-history-step", cmd_prompt_history_step},
                                        {"session.backfill-record-ids", cmd_backfill_record_ids},
                                        {"session.migrate-legacy-store", cmd_migrate_legacy_store},
                                    });
  return kMethods;
}

Response handle_session(Request request, const RouterContext& context) {
  // The request is moved along to the chosen handler, which takes it by value and so is free to
  // move the id out of it.
  return session_methods().dispatch(std::move(request), context);
}

}  // namespace vantorel::core::handler
