#pragma once
// Resolution of an agent request's model provider settings and system prompt
// from its parameters and the configuration file.

#include <expected>
#include <string>

#include "ai/provider.h"
#include "base/json.h"
#include "config/types.h"

namespace vantorel::core::handler::agent {

// The provider client settings for a request, or the message to answer with.
// Inline mode (a string "api_key"): "provider_type" names the kind by its key
// and "model" is required, "base_url" optional. Otherwise the configuration
// file ("config_path", else the default) supplies the provider named by
// "provider_id", or the default provider; a string "model" overrides the
// configured model. `params` that is not an object reads as an empty one.
std::expected<ai::provider::ProviderConfig, std::string> resolve_provider_config(const base::Json& params);

// A configured provider as client settings for `model`: the key, the base
// URL when not empty, no extra headers, the kind of the record's type.
ai::provider::ProviderConfig config_provider_to_ai(const config::types::ProviderConfig& provider,
                                                   std::string model);

// A non-empty string "system_prompt", else the configured effective prompt
// ("config_path", else the default file), else the built-in prompt alone
// when the file cannot be loaded. Never fails.
std::string resolve_system_prompt(const base::Json& params);

}  // namespace vantorel::core::handler::agent
