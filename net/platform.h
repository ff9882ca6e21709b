#pragma once
// The operating system's own network settings that the HTTP client applies
// on top of libcurl's defaults. libcurl already honours the standard proxy
// variables (http_proxy, https_proxy, no_proxy, ...) and, on Linux, the
// system certificate store; desktop systems that keep a proxy and a trust
// store of their own (macOS) report them here. On Linux this reports
// nothing.

#include <optional>
#include <string>

namespace vantorel::net::platform {

struct NetworkSettings {
  // A proxy URL from the system settings, used only when no proxy variable
  // is set in the environment.
  std::optional<std::string> proxy;
  // Hosts the system proxy is not used for, in libcurl's no_proxy form.
  std::optional<std::string> no_proxy;
  // A PEM bundle of the system's trusted certificates, when the system keeps
  // them somewhere libcurl does not look by itself.
  std::optional<std::string> ca_bundle_path;
};

// Read once per HTTP client. Thread-safe.
NetworkSettings system_network_settings();

}  // namespace vantorel::net::platform
