#pragma once
// The methods of one family by name, with the family's own answer to a name
// it does not know (-1 "{unknown_prefix}{method}").

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/handler/context.h"

namespace vantorel::core::handler {

class MethodTable {
 public:
  MethodTable(std::string unknown_prefix, std::initializer_list<std::pair<std::string_view, Handler>> methods);

  // The method's handler, or the unknown-method answer. Names are compared
  // byte for byte.
  Response dispatch(Request request, const RouterContext& context) const;

  // Every name served, in byte order.
  std::vector<std::string_view> names() const;

 private:
  std::string unknown_prefix_;
  std::map<std::string, Handler, std::less<>> methods_;
};

}  // namespace vantorel::core::handler
