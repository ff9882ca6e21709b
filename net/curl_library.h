#pragma once
// libcurl's entry points, reached through one table. On Linux the library is
// loaded with dlopen on the first transfer rather than at process start: it
// pulls in some thirty libraries (TLS, Kerberos, LDAP, SSH...) whose mapping
// dominated the start-up of a process that may never open a connection. On
// macOS the system keeps them in its shared cache, so the table points at the
// directly linked functions. Internal to net/: only curl_client.cc uses it.

#include <curl/curl.h>

#include <expected>
#include <string>

namespace vantorel::net::curl {

struct Library {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_free) free;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_cleanup) share_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// The table, loading the library (and running its global set-up) on the
// first call. A library that cannot be loaded gives the loader's message,
// e.g. "libcurl could not be loaded: libcurl.so.4: cannot open shared object
// file: No such file or directory"; the next call tries again. Thread-safe.
std::expected<const Library*, std::string> load();

// The table once load() has succeeded; null before.
const Library* loaded();

// For tests: the file name load() opens from now on (the default when
// empty). Has no effect once the library is loaded.
void set_library_name_for_testing(std::string name);

}  // namespace vantorel::net::curl
