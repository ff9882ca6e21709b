#include "agent/model_settings.h"

#include <optional>
#include <utility>

#include "base/json_member.h"
#include "config/system_prompt.h"

namespace vantorel::agent {

namespace {

constexpr const char* kSummarizerSystemPrompt = "You are a summarization assistant.";

using ai::provider::ProviderConfig;
using ai::provider::ProviderKind;
namespace types = vantorel::config::types;

ProviderKind kind_of(types::ProviderType type) {
  using types::ProviderType;
  switch (type) {
    case ProviderType::Anthropic: return ProviderKind::Anthropic;
    case ProviderType::OpenAI: return ProviderKind::OpenAI;
    case ProviderType::Google: return ProviderKind::Google;
    case ProviderType::OpenAICompatible: return ProviderKind::OpenAICompatible;
  }
  return ProviderKind::OpenAI;
}

}  // namespace

ModelSelection ModelSelection::read(const base::Json& params) {
  ModelSelection out;
  out.api_key = base::string_member(params, "api_key");
  out.provider_type = base::string_member(params, "provider_type");
  out.model = base::string_member(params, "model");
  out.base_url = base::string_member(params, "base_url");
  out.provider_id = base::string_member(params, "provider_id");
  out.system_prompt = base::string_member(params, "system_prompt");
  out.config_path = base::string_member(params, "config_path");
  return out;
}

RequestConfig::RequestConfig(const std::optional<std::string>& config_path, base::FileSystem& fs,
                             const base::Environment& env)
    : store_(vantorel::config::store::ConfigStore::at(config_path, fs, env)) {}

const std::expected<types::AppConfig, vantorel::config::store::ConfigError>& RequestConfig::get() {
  if (!loaded_) loaded_ = store_.load();
  return *loaded_;
}

ProviderConfig config_provider_to_ai(const types::ProviderConfig& provider, std::string model) {
  ProviderConfig settings;
  settings.api_key = provider.api_key;
  settings.model = std::move(model);
  if (!provider.base_url.empty()) settings.base_url = provider.base_url;
  settings.provider_type = kind_of(provider.type);
  return settings;
}

std::expected<ProviderConfig, std::string> resolve_provider_config(const ModelSelection& selection,
                                                                   RequestConfig& request_config) {
  if (selection.api_key) {
    if (!selection.provider_type) return std::unexpected("inline mode requires params.provider_type");
    if (!selection.model) return std::unexpected("inline mode requires params.model");
    auto kind = ai::provider::provider_kind_from_key(*selection.provider_type);
    if (!kind) return std::unexpected("unknown provider_type: " + *selection.provider_type);
    ProviderConfig settings;
    settings.api_key = *selection.api_key;
    settings.model = *selection.model;
    settings.base_url = selection.base_url;
    settings.provider_type = *kind;
    return settings;
  }

  const auto& config = request_config.get();
  if (!config) return std::unexpected("failed to load config: " + config.error().to_string());
  auto model = selection.model;

  if (selection.provider_id) {
    const auto* provider = config->get_provider(*selection.provider_id);
    if (provider == nullptr) return std::unexpected("provider not found in config: " + *selection.provider_id);
    if (!model) {
      const auto* first = provider->first_enabled_model();
      if (first == nullptr) {
        return std::unexpected("no model specified and provider " + *selection.provider_id + " has no enabled models");
      }
      model = first->name;
    }
    return config_provider_to_ai(*provider, std::move(*model));
  }

  auto chosen = config->default_model();
  if (!chosen) return std::unexpected("no provider specified and no default provider configured");
  return config_provider_to_ai(*chosen->first, model ? std::move(*model) : chosen->second->name);
}

std::expected<ProviderConfig, std::string> resolve_provider_config(const base::Json& params, base::FileSystem& fs,
                                                                   const base::Environment& env) {
  auto selection = ModelSelection::read(params);
  RequestConfig config(selection.config_path, fs, env);
  return resolve_provider_config(selection, config);
}

std::string resolve_system_prompt(const ModelSelection& selection, RequestConfig& request_config) {
  if (selection.system_prompt && !selection.system_prompt->empty()) return *selection.system_prompt;
  const auto& config = request_config.get();
  if (!config) return std::string(types::kDefaultSystemPrompt);
  return config->effective_system_prompt();
}

std::string resolve_system_prompt(const base::Json& params, base::FileSystem& fs, const base::Environment& env) {
  auto selection = ModelSelection::read(params);
  RequestConfig config(selection.config_path, fs, env);
  return resolve_system_prompt(selection, config);
}

namespace {

// "context_window": a non-negative integer (its low 32 bits); none when it
// is absent or not such a number.
std::optional<std::uint32_t> given_context_window(const base::Json& params) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find("context_window");
  if (it == params.end()) return std::nullopt;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer()) {
    const auto value = it->get<std::int64_t>();
    if (value >= 0) return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
  }
  return std::nullopt;  // negative, fractional (64000.0 included) or not a number
}

}  // namespace

std::uint32_t read_context_window(const base::Json& params) {
  return given_context_window(params).value_or(compaction::kDefaultContextWindow);
}

compaction::Summarizer make_summarizer(ai::provider::ProviderConfig settings, std::shared_ptr<net::HttpClient> http,
                                       const base::Clock& clock) {
  return [settings = std::move(settings), http = std::move(http), clock = &clock](
             const std::string& prompt,
             const std::optional<base::CancellationToken>& cancel) -> std::expected<std::string, std::string> {
    auto client = ai::provider::create_provider(settings, http, *clock);
    ai::types::StreamOptions options;
    options.model = settings.model;
    options.messages = {ai::types::Message::user(prompt)};
    options.system = kSummarizerSystemPrompt;
    options.max_tokens = compaction::kSummaryMaxTokens;
    options.cancel_token = cancel;
    auto reply = client->complete(std::move(options));
    if (!reply) return std::unexpected(reply.error().to_string());
    std::string text;
    for (const auto& block : reply->content) {
      if (const auto* t = std::get_if<ai::types::ContentBlock::Text>(&block.value)) text += t->text;
    }
    if (text.empty()) return std::unexpected("summarizer returned empty result");
    return text;
  };
}

}  // namespace vantorel::agent
