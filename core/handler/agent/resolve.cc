/*
 * Works out which provider, model and system prompt a request uses. Parameters come first: an
 * "api_key" makes the request self-contained, otherwise the configuration file is loaded and
 * either the named provider or the default one is taken. Failures of the provider lookup come back
 * as display texts, while the prompt lookup falls back instead of failing.
 */
#include "core/handler/agent/resolve.h"

#include <optional>
#include <utility>

#include "base/json_member.h"
#include "config/store.h"
#include "config/system_prompt.h"

namespace vantorel::core::handler::agent {

namespace {

using ai::provider::ProviderConfig;
using ai::provider::ProviderKind;

// Both resolvers go through here, so they read the same file for the same params.
config::store::ConfigStore store_for(const base::Json& params) {
  if (auto path = base::string_member(params, "config_path")) return config::store::ConfigStore(*path);
  return config::store::ConfigStore();
}

ProviderKind kind_of(config::types::ProviderType type) {
  using config::types::ProviderType;
  switch (type) {
    case ProviderType::Anthropic: return ProviderKind::Anthropic;
    case ProviderType::OpenAI: return ProviderKind::OpenAI;
    case ProviderType::Google: return ProviderKind::Google;
    case ProviderType::OpenAICompatible: return ProviderKind::OpenAICompatible;
  }
  // Reached only for a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new type is left out.
  return ProviderKind::OpenAI;
}

}  // namespace

ProviderConfig config_provider_to_ai(const config::types::ProviderConfig& provider, std::string model) {
  ProviderConfig settings;
  settings.api_key = provider.api_key;
  settings.model = std::move(model);
  // An empty URL in the record means none was configured, so the field keeps its initial value.
  if (!provider.base_url.empty()) settings.base_url = provider.base_url;
  settings.provider_type = kind_of(provider.type);
  return settings;
}

std::expected<ProviderConfig, std::string> resolve_provider_config(const base::Json& params) {
  // Presence of the key alone selects inline mode. Every path in this block returns, so the
  // configuration file is never read and "provider_id" is ignored.
  if (auto api_key = base::string_member(params, "api_key")) {
    auto type = base::string_member(params, "provider_type");
    if (!type) return std::unexpected("inline mode requires params.provider_type");
    auto kind = ai::provider::provider_kind_from_key(*type);
    if (!kind) return std::unexpected("unknown provider_type: " + *type);
    auto model = base::string_member(params, "model");
    if (!model) return std::unexpected("inline mode requires params.model");
    ProviderConfig settings;
    settings.api_key = std::move(*api_key);
    settings.model = std::move(*model);
    settings.base_url = base::string_member(params, "base_url");
    settings.provider_type = *kind;
    return settings;
  }

  auto config = store_for(params).load();
  if (!config) return std::unexpected("failed to load config: " + config.error().to_string());
  auto model = base::string_member(params, "model");

  if (auto provider_id = base::string_member(params, "provider_id")) {
    // Points into the loaded config, which must stay alive until the settings have been copied
    // from it.
    const auto* provider = config->get_provider(*provider_id);
    if (provider == nullptr) return std::unexpected("provider not found in config: " + *provider_id);
    // A model named by the request is used as given, without checking it against the provider's
    // list. Only a missing one is replaced by the first enabled model.
    if (!model) {
      const auto* first = provider->first_enabled_model();
      if (first == nullptr) {
        return std::unexpected("no model specified and provider " + *provider_id + " has no enabled models");
      }
      model = first->name;
    }
    return config_provider_to_ai(*provider, std::move(*model));
  }

  // A default is required even when the request names a model, because the provider is taken from
  // it. With default provider P and model "a", a request for "b" gets P's key and "b".
  auto chosen = config->default_model();
  if (!chosen) return std::unexpected("no provider specified and no default provider configured");
  return config_provider_to_ai(*chosen->first, model ? std::move(*model) : chosen->second->name);
}

std::string resolve_system_prompt(const base::Json& params) {
  // An empty prompt counts as absent and falls through to the configuration.
  if (auto prompt = base::string_member(params, "system_prompt"); prompt && !prompt->empty()) return std::move(*prompt);
  auto config = store_for(params).load();
  // A file that cannot be loaded is no error here, unlike in resolve_provider_config.
  if (!config) return std::string(config::types::kDefaultSystemPrompt);
  return config->effective_system_prompt();
}

}  // namespace vantorel::core::handler::agent
