/*
 * Loads a library, then resolves symbols through repeated lookups that only record a failure, so
 * the caller checks once, in finish(), before calling what it bound.
 */
#include "base/dynamic_library.h"

#include <dlfcn.h>

namespace vantorel::base {

std::expected<DynamicLibrary, std::string> DynamicLibrary::open(const std::string& file, std::string_view what) {
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    std::string message(what);
    message.append(" could not be loaded: ").append(why != nullptr ? why : file);
    return std::unexpected(std::move(message));
  }
  return DynamicLibrary(handle, file, what);
}

void* DynamicLibrary::lookup(const char* symbol) {
  void* found = ::dlsym(handle_, symbol);
  // Only the first missing name is kept; later lookups still run.
  if (found == nullptr && missing_.empty()) missing_ = symbol;
  return found;
}

std::expected<void, std::string> DynamicLibrary::finish() {
  if (missing_.empty()) return {};
  ::dlclose(handle_);
  // Pointers bound earlier may dangle once the library is closed, so none may be called after this
  // error.
  handle_ = nullptr;
  return std::unexpected(what_ + " could not be loaded: " + file_ + " lacks " + missing_);
}

}  // namespace vantorel::base
