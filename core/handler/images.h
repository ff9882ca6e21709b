#pragma once
// The "images." methods over the image store: "images.save" stores a Base64
// image and answers its reference, "images.resolve-ref" turns a reference
// into a path (no file is touched), "images.delete-conversation" removes a
// conversation's images. Every request builds its own store from
// "images_dir" (a string member, used as given), else the store's default.

#include "core/handler/context.h"
#include "core/handler/method_table.h"

namespace vantorel::core::handler {

// Serves every "images." method; -1 "unknown images method: {}" for any
// other name.
Response handle_images(Request request, const RouterContext& context);
// The methods `handle_images` serves.
const MethodTable& images_methods();

}  // namespace vantorel::core::handler
