#include "config/types.h"

#include <algorithm>

#include "config/system_prompt.h"

namespace vantorel::config::types {

std::string_view provider_type_name(ProviderType type) {
  switch (type) {
    case ProviderType::Anthropic:
      return "anthropic";
    case ProviderType::OpenAI:
      return "openai";
    case ProviderType::Google:
      return "google";
    case ProviderType::OpenAICompatible:
      return "openai-compatible";
  }
  return "openai";
}

const ModelConfig* ProviderConfig::first_enabled_model() const {
  for (const auto& model : models) {
    if (model.enabled) return &model;
  }
  return nullptr;
}

std::optional<Json>* ChannelsConfig::channel(std::string_view name) {
  if (name == "fiveg") return &fiveg;
  if (name == "whatsapp") return &whatsapp;
  if (name == "feishu") return &feishu;
  if (name == "wecom") return &wecom;
  if (name == "weixin") return &weixin;
  return nullptr;
}

const std::optional<Json>* ChannelsConfig::channel(std::string_view name) const {
  return const_cast<ChannelsConfig*>(this)->channel(name);
}

bool AppConfig::add_provider(ProviderConfig provider) {
  if (get_provider(provider.id) != nullptr) return false;
  providers.push_back(std::move(provider));
  return true;
}

const ProviderConfig* AppConfig::get_provider(std::string_view id) const {
  for (const auto& provider : providers) {
    if (provider.id == id) return &provider;
  }
  return nullptr;
}

ProviderConfig* AppConfig::get_provider_mut(std::string_view id) {
  return const_cast<ProviderConfig*>(std::as_const(*this).get_provider(id));
}

bool AppConfig::remove_provider(std::string_view id) {
  auto before = providers.size();
  std::erase_if(providers, [&](const ProviderConfig& p) { return p.id == id; });
  return providers.size() != before;
}

std::optional<std::pair<const ProviderConfig*, const ModelConfig*>> AppConfig::default_model() const {
  const ProviderConfig* provider = nullptr;
  if (!defaults.provider.empty()) {
    provider = get_provider(defaults.provider);
  } else if (!providers.empty()) {
    provider = &providers.front();
  }
  if (provider == nullptr) return std::nullopt;

  const ModelConfig* model = nullptr;
  if (!defaults.model.empty()) {
    for (const auto& m : provider->models) {
      if (m.name == defaults.model) {
        model = &m;
        break;
      }
    }
  } else {
    model = provider->first_enabled_model();
  }
  if (model == nullptr) return std::nullopt;
  return std::make_pair(provider, model);
}

std::string AppConfig::effective_system_prompt() const {
  std::string prompt(kDefaultSystemPrompt);
  if (system_prompt_extra && !system_prompt_extra->empty()) {
    prompt += "\n\n";
    prompt += *system_prompt_extra;
  }
  return prompt;
}

namespace {

template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json to_json(const ModelConfig& model) {
  Json out = Json::object();
  out["name"] = model.name;
  if (model.display_name) out["display_name"] = *model.display_name;
  out["enabled"] = model.enabled;
  out["context_window"] = or_null(model.context_window);
  out["max_output_tokens"] = or_null(model.max_output_tokens);
  out["capabilities"] = model.capabilities;
  return out;
}

Json to_json(const ProviderConfig& provider) {
  Json models = Json::array();
  for (const auto& model : provider.models) models.push_back(to_json(model));
  Json out = Json::object();
  out["id"] = provider.id;
  out["type"] = provider_type_name(provider.type);
  out["api_key"] = provider.api_key;
  out["base_url"] = provider.base_url;
  out["models"] = std::move(models);
  return out;
}

Json to_json(const DefaultSettings& defaults) {
  return Json{{"provider", defaults.provider}, {"model", defaults.model}};
}

Json to_json(const CompactionSettings& compaction) {
  Json out = Json::object();
  out["enabled"] = compaction.enabled;
  out["provider"] = or_null(compaction.provider);
  out["model"] = or_null(compaction.model);
  out["reserve_tokens"] = or_null(compaction.reserve_tokens);
  out["keep_recent_tokens"] = or_null(compaction.keep_recent_tokens);
  return out;
}

Json to_json(const ChannelsConfig& channels) {
  Json out = Json::object();
  for (std::string_view name : {"fiveg", "whatsapp", "feishu", "wecom", "weixin"}) {
    const auto* value = channels.channel(name);
    if (*value) out[std::string(name)] = **value;
  }
  return out;
}

Json to_json(const HookStateConfig& state) {
  Json out = Json::object();
  if (state.enabled) out["enabled"] = *state.enabled;
  if (state.trusted_hash) out["trusted_hash"] = *state.trusted_hash;
  return out;
}

Json to_json(const HooksSettings& hooks) {
  Json state = Json::object();
  for (const auto& [key, value] : hooks.state) state[key] = to_json(value);
  Json out = Json::object();
  if (!hooks.state.empty()) out["state"] = std::move(state);
  return out;
}

Json to_json(const AppConfig& config) {
  Json providers = Json::array();
  for (const auto& provider : config.providers) providers.push_back(to_json(provider));
  Json out = Json::object();
  if (config.language) out["language"] = *config.language;
  if (config.system_prompt) out["system_prompt"] = *config.system_prompt;
  if (config.system_prompt_extra) out["system_prompt_extra"] = *config.system_prompt_extra;
  out["providers"] = std::move(providers);
  out["defaults"] = to_json(config.defaults);
  out["compaction"] = to_json(config.compaction);
  if (config.channels) out["channels"] = to_json(*config.channels);
  if (config.skills_root) out["skills_root"] = *config.skills_root;
  if (!config.hooks.state.empty()) out["hooks"] = to_json(config.hooks);
  return out;
}

}  // namespace vantorel::config::types
