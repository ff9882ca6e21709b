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

}  // namespace vantorel::config::types
