/*
 * Builds a default context that differs only in holding the minimal services.
 */
#include "core/handler/context.h"

namespace vantorel::core::handler {

RouterContext RouterContext::one_shot() {
  RouterContext context;
  context.services = Services::minimal();
  return context;
}

}  // namespace vantorel::core::handler
