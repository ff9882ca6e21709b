/*
 * Saves an image, turns an image reference into a path, and deletes a conversation from the store,
 * each through a store object opened for that one request. A handler opens the store, then checks
 * its parameters in a fixed order, and the first one that fails decides the error. Saving and
 * deleting run inside cancelable_response, so a token cancelled beforehand keeps them from
 * starting; resolving a reference calls the store directly and does not look at the token.
 */
#include "core/handler/images.h"

#include <optional>
#include <string>
#include <utility>

#include "base/json_member.h"
#include "base/text.h"
#include "core/handler/cancelable.h"
#include "core/handler/method_table.h"
#include "core/handler/params.h"
#include "session/image_store.h"

namespace vantorel::core::handler {

namespace {

using session::ImageStore;
using session::ImageStoreError;

// The request's store: "images_dir" (a string member, used as given), else
// the store's default; on the services' seams.
ImageStore open_image_store(const Request& request, const RouterContext& context) {
  std::optional<std::filesystem::path> dir;
  // The handlers call this before require_params, so a request without parameters gets this far
  // and must not be dereferenced; it is refused right after the store is opened.
  if (request.params) {
    if (auto value = base::string_member(*request.params, "images_dir")) dir = *value;
  }
  return ImageStore(std::move(dir), context.services->session_options());
}

// The flag is false for every store error, so the store's own message is what gets answered; in
// this family "request cancelled" comes only from the check cancelable_response makes before it
// runs the operation.
OperationFailure failure(const ImageStoreError& error) { return OperationFailure{error.message, false}; }

// Takes the request by reference because the callers also pass it to cancelable_response in the
// same call. That argument is complete before this body starts, so moving the id out here cannot
// empty it for an error response, which already carries its own copy.
Response image_answer(Request& request, Read<Json> result) {
  if (!result) return std::move(result.error());
  return Response::ok(std::move(request.id), std::move(*result));
}

Response cmd_save(Request request, const RouterContext& context) {
  ImageStore store = open_image_store(request, context);
  auto params = require_params(request);
  if (!params) return std::move(params.error());
  auto conversation_id = required_string(request, "conversation_id");
  if (!conversation_id) return std::move(conversation_id.error());
  auto media_type = required_string(request, "media_type");
  if (!media_type) return std::move(media_type.error());
  auto data = required_string(request, "data");
  if (!data) return std::move(data.error());
  // The operation owns its strings and a copy of the store, and leaves its token parameter
  // unnamed: a cancel that arrives once the save has begun does not change the answer, which stays
  // the new reference or the store's error.
  return image_answer(request, cancelable_response(request, context,
                                             [store, conversation = std::move(*conversation_id),
                                              media_type = std::move(*media_type),
                                              data = std::move(*data)](const base::CancellationToken*)
                                                 -> OperationOutcome {
                                               auto reference = store.save(conversation, media_type, data);
                                               if (!reference) return std::unexpected(failure(reference.error()));
                                               return Json{{"ref", *reference}};
                                             }));
}

Response cmd_resolve_ref(Request request, const RouterContext& context) {
  ImageStore store = open_image_store(request, context);
  auto params = require_params(request);
  if (!params) return std::move(params.error());
  auto reference = required_string(request, "ref");
  if (!reference) return std::move(reference.error());
  auto path = store.resolve_ref(*reference);
  if (!path) return Response::err(std::move(request.id), kFailed, path.error().message);
  // A native path may hold bytes that are not UTF-8, while JSON text must be UTF-8, so the path is
  // converted before it goes into the answer.
  return Response::ok(std::move(request.id), Json{{"path", base::lossy_utf8(path->native())}});
}

Response cmd_delete_conversation(Request request, const RouterContext& context) {
  ImageStore store = open_image_store(request, context);
  auto params = require_params(request);
  if (!params) return std::move(params.error());
  auto conversation_id = required_string(request, "conversation_id");
  if (!conversation_id) return std::move(conversation_id.error());
  // As with saving, the token counts only before the deletion starts; after that the host hears
  // "ok" or the store's error, never a cancellation.
  return image_answer(request, cancelable_response(request, context,
                                             [store, conversation = std::move(*conversation_id)](
                                                 const base::CancellationToken*) -> OperationOutcome {
                                               auto done = store.delete_conversation(conversation);
                                               if (!done) return std::unexpected(failure(done.error()));
                                               return Json("ok");
                                             }));
}

}  // namespace

// The family's methods, each of which must have a row in the router's
// table (core/router.cc).
const MethodTable& images_methods() {
  static const MethodTable kMethods("unknown images method: ",
                                    {
                                        {"images.save", cmd_save},
                                        {"images.resolve-ref", cmd_resolve_ref},
                                        {"images.delete-conversation", cmd_delete_conversation},
                                    });
  return kMethods;
}

Response handle_images(Request request, const RouterContext& context) {
  return images_methods().dispatch(std::move(request), context);
}

}  // namespace vantorel::core::handler
