#pragma once
// The model of an agent request: its provider client settings and system
// prompt, resolved from the request's parameters and the configuration
// file; the model's context window; and the summarizer a compaction calls,
// made from the same settings.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "ai/provider.h"
#include "base/clock.h"
#include "base/environment.h"
#include "base/fs.h"
#include "base/json.h"
#include "compaction/types.h"
#include "config/store.h"
#include "config/types.h"
#include "net/http_client.h"

namespace vantorel::agent {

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
// resolver needs it, through `fs` (the caller's, which must outlive it);
// without a path, the one in the per-user directory of `env` (which must
// outlive it too).
class RequestConfig {
 public:
  RequestConfig(const std::optional<std::string>& config_path, base::FileSystem& fs, const base::Environment& env);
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
std::expected<ai::provider::ProviderConfig, std::string> resolve_provider_config(const base::Json& params,
                                                                                 base::FileSystem& fs,
                                                                                 const base::Environment& env);

// A configured provider as client settings for `model`: the key, the base
// URL when not empty, no extra headers, the kind of the record's type.
ai::provider::ProviderConfig config_provider_to_ai(const vantorel::config::types::ProviderConfig& provider,
                                                   std::string model);

// A non-empty string "system_prompt", else the configured effective prompt
// ("config_path", else the default file), else the built-in prompt alone
// when the file cannot be loaded. Never fails.
std::string resolve_system_prompt(const ModelSelection& selection, RequestConfig& config);
std::string resolve_system_prompt(const base::Json& params, base::FileSystem& fs, const base::Environment& env);

// "context_window": a non-negative integer (its low 32 bits), else the
// compaction default (128000) when it is absent or not such a number.
std::uint32_t read_context_window(const base::Json& params);

// One model call per prompt, with a new client made from `settings` on
// `http` and `clock` (the services'; both must outlive the summarizer and
// `http` is never null): system prompt "You are a summarization assistant.", the prompt as the only user
// message, at most 4096 output tokens. The reply's text blocks joined; a
// reply without text is the error "summarizer returned empty result". The
// token, when given, goes into the call's options and stops it.
compaction::Summarizer make_summarizer(ai::provider::ProviderConfig settings, std::shared_ptr<net::HttpClient> http,
                                       const base::Clock& clock);

}  // namespace vantorel::agent
