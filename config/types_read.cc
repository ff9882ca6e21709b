// Field tables of the configuration records: declaration order, defaults and
// which fields are required. Shared by the JSON form and the TOML form.

#include "config/types.h"

namespace vantorel::config::types {

rec::Result<ProviderType> read_value(const rec::Input& in, rec::As<ProviderType>) {
  static const rec::Enum<ProviderType> kTypes({{"anthropic", ProviderType::Anthropic},
                                               {"openai", ProviderType::OpenAI},
                                               {"google", ProviderType::Google},
                                               {"openai-compatible", ProviderType::OpenAICompatible}});
  return kTypes.read(in);
}

rec::Result<ModelConfig> read_value(const rec::Input& in, rec::As<ModelConfig>) {
  static const auto kFields = rec::Fields<ModelConfig>("ModelConfig")
                                  .required("name", &ModelConfig::name)
                                  .optional("display_name", &ModelConfig::display_name)
                                  .defaulted("enabled", &ModelConfig::enabled, true)
                                  .optional("context_window", &ModelConfig::context_window)
                                  .optional("max_output_tokens", &ModelConfig::max_output_tokens)
                                  .defaulted("capabilities", &ModelConfig::capabilities, {});
  return kFields.read(in);
}

rec::Result<ProviderConfig> read_value(const rec::Input& in, rec::As<ProviderConfig>) {
  static const auto kFields = rec::Fields<ProviderConfig>("ProviderConfig")
                                  .required("id", &ProviderConfig::id)
                                  .required("type", &ProviderConfig::type)
                                  .defaulted("api_key", &ProviderConfig::api_key, "")
                                  .defaulted("base_url", &ProviderConfig::base_url, "")
                                  .defaulted("models", &ProviderConfig::models, {});
  return kFields.read(in);
}

rec::Result<DefaultSettings> read_value(const rec::Input& in, rec::As<DefaultSettings>) {
  static const auto kFields = rec::Fields<DefaultSettings>("DefaultSettings")
                                  .defaulted("provider", &DefaultSettings::provider, "")
                                  .defaulted("model", &DefaultSettings::model, "");
  return kFields.read(in);
}

rec::Result<CompactionSettings> read_value(const rec::Input& in, rec::As<CompactionSettings>) {
  static const auto kFields = rec::Fields<CompactionSettings>("CompactionSettings")
                                  .defaulted("enabled", &CompactionSettings::enabled, true)
                                  .optional("provider", &CompactionSettings::provider)
                                  .optional("model", &CompactionSettings::model)
                                  .optional("reserve_tokens", &CompactionSettings::reserve_tokens)
                                  .optional("keep_recent_tokens", &CompactionSettings::keep_recent_tokens);
  return kFields.read(in);
}

rec::Result<ChannelsConfig> read_value(const rec::Input& in, rec::As<ChannelsConfig>) {
  static const auto kFields = rec::Fields<ChannelsConfig>("ChannelsConfig")
                                  .optional("fiveg", &ChannelsConfig::fiveg)
                                  .optional("whatsapp", &ChannelsConfig::whatsapp)
                                  .optional("feishu", &ChannelsConfig::feishu)
                                  .optional("wecom", &ChannelsConfig::wecom)
                                  .optional("weixin", &ChannelsConfig::weixin);
  return kFields.read(in);
}

rec::Result<HookStateConfig> read_value(const rec::Input& in, rec::As<HookStateConfig>) {
  static const auto kFields = rec::Fields<HookStateConfig>("HookStateConfig")
                                  .optional("enabled", &HookStateConfig::enabled)
                                  .optional("trusted_hash", &HookStateConfig::trusted_hash);
  return kFields.read(in);
}

rec::Result<HooksSettings> read_value(const rec::Input& in, rec::As<HooksSettings>) {
  static const auto kFields =
      rec::Fields<HooksSettings>("HooksSettings").defaulted("state", &HooksSettings::state, {});
  return kFields.read(in);
}

rec::Result<AppConfig> read_value(const rec::Input& in, rec::As<AppConfig>) {
  static const auto kFields = rec::Fields<AppConfig>("AppConfig")
                                  .optional("language", &AppConfig::language)
                                  .optional("system_prompt", &AppConfig::system_prompt)
                                  .optional("system_prompt_extra", &AppConfig::system_prompt_extra)
                                  .defaulted("providers", &AppConfig::providers, {})
                                  .defaulted("defaults", &AppConfig::defaults, {})
                                  .defaulted("compaction", &AppConfig::compaction, {})
                                  .optional("channels", &AppConfig::channels)
                                  .optional("skills_root", &AppConfig::skills_root)
                                  .defaulted("hooks", &AppConfig::hooks, {});
  return kFields.read(in);
}

}  // namespace vantorel::config::types
