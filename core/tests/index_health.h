#pragma once
// A package-index health file that says the indexes were probed a moment
// ago on the network the sandbox's proxy makes, so that a binary under test
// installs without probing first. Test programs only (header-only: it
// names the Python runtime's records, which the testing library does not
// link).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/json.h"
#include "python/index_policy.h"
#include "python/index_records.h"

namespace vantorel::testing {

// `proxy` stands for both HTTP_PROXY and HTTPS_PROXY of the binary's
// environment, `no_proxy` for its NO_PROXY.
inline void write_fresh_index_health(const std::filesystem::path& user_dir, const std::optional<std::string>& proxy,
                                     const std::optional<std::string>& no_proxy = std::nullopt) {
  namespace pr = vantorel::python;
  auto inputs = pr::current_network_fingerprint_inputs(base::Environment::empty());
  inputs.http_proxy = proxy;
  inputs.https_proxy = proxy;
  inputs.no_proxy = no_proxy;
  auto health =
      pr::fresh_global_index_health_state(pr::default_public_index_candidates(), pr::network_fingerprint_hash(inputs));
  health.probed_at = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  std::filesystem::create_directories(user_dir);
  std::ofstream(user_dir / "pypi-index-health.json", std::ios::binary | std::ios::trunc)
      << base::dump_pretty(pr::to_ordered_json(health));
}

}  // namespace vantorel::testing
