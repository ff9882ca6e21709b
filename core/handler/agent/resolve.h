#pragma once
// Resolution of an agent request's model provider settings and system prompt
// from its parameters and the configuration file.

#include <expected>
#include <optional>
#include <string>

#include "ai/provider.h"
#include "base/json.h"
#include "config/store.h"
#include "config/types.h"

namespace vantorel::core::handler::agent {

// What a request says about its model, read once from its params (string
// members only; anything else counts as absent).
struct ModelSelection {
  std::optional<std::string> api_key;        // present: inline mode
  std::optional<std::string> provider_type;  // inline mode: the kind's key
  std::optional<std::string> model;
  std::optional<std::string> base_url;       // inline mode only
  std::optional<std::string> provider_id;    // configured mode
  std::optional<std::string> system_prompt;
  std::optional<std::string> config_path;

  // `params` that is not an object reads as an empty one.
  static ModelSelection read(const base::Json& params);
};

// The request's configuration file, loaded at most once and only when a
// resolver needs it.
class RequestConfig {
 public:
  explicit RequestConfig(const std::optional<std::string>& config_path);
  const std::expected<vantorel::config::types::AppConfig, vantorel::config::store::ConfigError>& get();

 private:
  vantorel::config::store::ConfigStore store_;
  std::optional<std::expected<vantorel::config::types::AppConfig, vantorel::config::store::ConfigError>> loaded_;
};

// The provider client settings for a request, or the message to answer with.
// Inline mode (a string "api_key"): "provider_type" names the kind by its key
// and "model" is required, "base_url" optional. Otherwise the configuration
// file ("config_path", else the default) supplies the provider named by
// "provider_id", or the default provider; a string "model" overrides the
// configured model.
std::expected<ai::provider::ProviderConfig, std::string> resolve_provider_config(const ModelSelection& selection,
                                                                                 RequestConfig& config);
std::expected<ai::provider::ProviderConfig, std::string> resolve_provider_config(const base::Json& params);

// A configured provider as client settings for `model`: the key, the base
// URL when not empty, no extra headers, the kind of the record's type.
ai::provider::ProviderConfig config_provider_to_ai(const vantorel::config::types::ProviderConfig& provider,
                                                   std::string model);

// A non-empty string "system_prompt", else the configured effective prompt
// ("config_path", else the default file), else the built-in prompt alone
// when the file cannot be loaded. Never fails.
std::string resolve_system_prompt(const ModelSelection& selection, RequestConfig& config);
std::string resolve_system_prompt(const base::Json& params);

}  // namespace vantorel::core::handler::agent
