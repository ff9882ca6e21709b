#include "net/curl_library.h"

#include <atomic>
#include <mutex>

#if !defined(__APPLE__)
#include <dlfcn.h>
#endif

namespace vantorel::net::curl {

namespace {

std::mutex load_mutex;
std::atomic<const Library*> ready{nullptr};
std::string library_name_override;  // guarded by load_mutex

#if defined(__APPLE__)

std::expected<Library, std::string> open_library() {
  Library lib{};
  lib.global_init = &::curl_global_init;
  lib.easy_init = &::curl_easy_init;
  lib.easy_cleanup = &::curl_easy_cleanup;
  lib.easy_getinfo = &::curl_easy_getinfo;
  lib.easy_setopt = &::curl_easy_setopt;
  lib.easy_strerror = &::curl_easy_strerror;
  lib.free = &::curl_free;
  lib.multi_init = &::curl_multi_init;
  lib.multi_cleanup = &::curl_multi_cleanup;
  lib.multi_add_handle = &::curl_multi_add_handle;
  lib.multi_remove_handle = &::curl_multi_remove_handle;
  lib.multi_perform = &::curl_multi_perform;
  lib.multi_poll = &::curl_multi_poll;
  lib.multi_wakeup = &::curl_multi_wakeup;
  lib.multi_info_read = &::curl_multi_info_read;
  lib.multi_strerror = &::curl_multi_strerror;
  lib.share_setopt = &::curl_share_setopt;
  lib.share_init = &::curl_share_init;
  lib.share_cleanup = &::curl_share_cleanup;
  lib.slist_append = &::curl_slist_append;
  lib.slist_free_all = &::curl_slist_free_all;
  lib.url = &::curl_url;
  lib.url_cleanup = &::curl_url_cleanup;
  lib.url_get = &::curl_url_get;
  lib.url_set = &::curl_url_set;
  return lib;
}

#else

constexpr const char* kDefaultName = "libcurl.so.4";

template <typename Fn>
bool bind(void* handle, const char* symbol, Fn& out, std::string& missing) {
  void* found = ::dlsym(handle, symbol);
  if (found == nullptr) {
    if (missing.empty()) missing = symbol;
    return false;
  }
  out = reinterpret_cast<Fn>(found);
  return true;
}

std::expected<Library, std::string> open_library() {
  const std::string name = library_name_override.empty() ? kDefaultName : library_name_override;
  // Kept for the life of the process: transfers and their handles may run
  // on any thread until exit.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    std::string message = "libcurl could not be loaded: ";
    message.append(why != nullptr ? why : name.c_str());
    return std::unexpected(std::move(message));
  }
  Library lib{};
  std::string missing;
  bool ok = true;
  auto need = [&](const char* symbol, auto& out) { ok = bind(handle, symbol, out, missing) && ok; };
  need("curl_global_init", lib.global_init);
  need("curl_easy_init", lib.easy_init);
  need("curl_easy_cleanup", lib.easy_cleanup);
  need("curl_easy_getinfo", lib.easy_getinfo);
  need("curl_easy_setopt", lib.easy_setopt);
  need("curl_easy_strerror", lib.easy_strerror);
  need("curl_free", lib.free);
  need("curl_multi_init", lib.multi_init);
  need("curl_multi_cleanup", lib.multi_cleanup);
  need("curl_multi_add_handle", lib.multi_add_handle);
  need("curl_multi_remove_handle", lib.multi_remove_handle);
  need("curl_multi_perform", lib.multi_perform);
  need("curl_multi_poll", lib.multi_poll);
  need("curl_multi_wakeup", lib.multi_wakeup);
  need("curl_multi_info_read", lib.multi_info_read);
  need("curl_multi_strerror", lib.multi_strerror);
  need("curl_share_setopt", lib.share_setopt);
  need("curl_share_init", lib.share_init);
  need("curl_share_cleanup", lib.share_cleanup);
  need("curl_slist_append", lib.slist_append);
  need("curl_slist_free_all", lib.slist_free_all);
  need("curl_url", lib.url);
  need("curl_url_cleanup", lib.url_cleanup);
  need("curl_url_get", lib.url_get);
  need("curl_url_set", lib.url_set);
  if (!ok) {
    ::dlclose(handle);
    std::string message = "libcurl could not be loaded: ";
    message.append(name).append(" lacks ").append(missing);
    return std::unexpected(std::move(message));
  }
  return lib;
}

#endif

}  // namespace

std::expected<const Library*, std::string> load() {
  if (const Library* lib = ready.load(std::memory_order_acquire)) return lib;
  std::lock_guard lock(load_mutex);
  if (const Library* lib = ready.load(std::memory_order_relaxed)) return lib;
  auto opened = open_library();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto* lib = new Library(*opened);  // lives as long as the process
  if (lib->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    delete lib;
    return std::unexpected(std::string("libcurl could not be loaded: its global set-up failed"));
  }
  ready.store(lib, std::memory_order_release);
  return lib;
}

const Library* loaded() { return ready.load(std::memory_order_acquire); }

void set_library_name_for_testing(std::string name) {
  std::lock_guard lock(load_mutex);
  library_name_override = std::move(name);
}

}  // namespace vantorel::net::curl
