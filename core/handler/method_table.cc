#include "core/handler/method_table.h"

namespace vantorel::core::handler {

MethodTable::MethodTable(std::string unknown_prefix,
                         std::initializer_list<std::pair<std::string_view, Handler>> methods)
    : unknown_prefix_(std::move(unknown_prefix)) {
  for (const auto& [name, handler] : methods) methods_.emplace(std::string(name), handler);
}

Response MethodTable::dispatch(Request request, const RouterContext& context) const {
  auto it = methods_.find(request.method);
  if (it == methods_.end()) {
    std::string message = unknown_prefix_ + request.method;
    return Response::err(std::move(request.id), kUnknownMethod, message);
  }
  return it->second(std::move(request), context);
}

std::vector<std::string_view> MethodTable::names() const {
  std::vector<std::string_view> out;
  out.reserve(methods_.size());
  for (const auto& entry : methods_) out.push_back(entry.first);
  return out;
}

}  // namespace vantorel::core::handler
