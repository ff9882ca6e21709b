#include "net/curl_library.h"

#include <atomic>

#include "base/mutex.h"

#if !defined(__APPLE__)
#include "base/dynamic_library.h"
#endif

namespace vantorel::net::curl {

namespace {

base::Mutex load_mutex;
std::atomic<const Library*> ready{nullptr};
std::string library_name_override VANTOREL_GUARDED_BY(load_mutex);

#if defined(__APPLE__)

std::expected<Library, std::string> open_library() VANTOREL_REQUIRES(load_mutex) {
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
  return lib;
}

#else

constexpr const char* kDefaultName = "libcurl.so.4";

std::expected<Library, std::string> open_library() VANTOREL_REQUIRES(load_mutex) {
  const std::string name = library_name_override.empty() ? kDefaultName : library_name_override;
  auto library = base::DynamicLibrary::open(name, "libcurl");
  if (!library) return std::unexpected(std::move(library.error()));
  Library lib{};
  library->bind("curl_global_init", lib.global_init);
  library->bind("curl_easy_init", lib.easy_init);
  library->bind("curl_easy_cleanup", lib.easy_cleanup);
  library->bind("curl_easy_getinfo", lib.easy_getinfo);
  library->bind("curl_easy_setopt", lib.easy_setopt);
  library->bind("curl_easy_strerror", lib.easy_strerror);
  library->bind("curl_free", lib.free);
  library->bind("curl_multi_init", lib.multi_init);
  library->bind("curl_multi_cleanup", lib.multi_cleanup);
  library->bind("curl_multi_add_handle", lib.multi_add_handle);
  library->bind("curl_multi_remove_handle", lib.multi_remove_handle);
  library->bind("curl_multi_perform", lib.multi_perform);
  library->bind("curl_multi_poll", lib.multi_poll);
  library->bind("curl_multi_wakeup", lib.multi_wakeup);
  library->bind("curl_multi_info_read", lib.multi_info_read);
  library->bind("curl_multi_strerror", lib.multi_strerror);
  library->bind("curl_share_setopt", lib.share_setopt);
  library->bind("curl_share_init", lib.share_init);
  library->bind("curl_share_cleanup", lib.share_cleanup);
  library->bind("curl_slist_append", lib.slist_append);
  library->bind("curl_slist_free_all", lib.slist_free_all);
  if (auto bound = library->finish(); !bound) return std::unexpected(std::move(bound.error()));
  return lib;
}

#endif

}  // namespace

std::expected<const Library*, std::string> load() {
  if (const Library* lib = ready.load(std::memory_order_acquire)) return lib;
  base::MutexLock lock(load_mutex);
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
  base::MutexLock lock(load_mutex);
  library_name_override = std::move(name);
}

}  // namespace vantorel::net::curl
