// Field tables of the configuration records: declaration order, defaults,
// which fields are required and how absent ones are written. Shared by the
// JSON form and the TOML form (which is read through JSON).

#include "config/types.h"

namespace vantorel::config::types {

rec::Result<ProviderType> read_value(const rec::Input& in, rec::As<ProviderType>) {
  static const rec::Enum<ProviderType> kTypes({{"anthropic", ProviderType::Anthropic},
                                               {"openai", ProviderType::OpenAI},
                                               {"google", ProviderType::Google},
                                               {"openai-compatible", ProviderType::OpenAICompatible}});
  return kTypes.read(in);
}

namespace {

const rec::WritableFields<ModelConfig>& model_fields() {
  static const auto kFields = rec::WritableFields<ModelConfig>("ModelConfig")
                                  .required("name", &ModelConfig::name)
                                  .optional("display_name", &ModelConfig::display_name, rec::Absent::kOmit)
                                  .defaulted("enabled", &ModelConfig::enabled, true)
                                  .optional("context_window", &ModelConfig::context_window)
                                  .optional("max_output_tokens", &ModelConfig::max_output_tokens)
                                  .defaulted("capabilities", &ModelConfig::capabilities, {});
  return kFields;
}

const rec::WritableFields<ProviderConfig>& provider_fields() {
  static const auto kFields = rec::WritableFields<ProviderConfig>("ProviderConfig")
                                  .required("id", &ProviderConfig::id)
                                  .required("type", &ProviderConfig::type)
                                  .defaulted("api_key", &ProviderConfig::api_key, "")
                                  .defaulted("base_url", &ProviderConfig::base_url, "")
                                  .defaulted("models", &ProviderConfig::models, {});
  return kFields;
}

const rec::WritableFields<DefaultSettings>& default_fields() {
  static const auto kFields = rec::WritableFields<DefaultSettings>("DefaultSettings")
                                  .defaulted("provider", &DefaultSettings::provider, "")
                                  .defaulted("model", &DefaultSettings::model, "");
  return kFields;
}

const rec::WritableFields<CompactionSettings>& compaction_fields() {
  static const auto kFields = rec::WritableFields<CompactionSettings>("CompactionSettings")
                                  .defaulted("enabled", &CompactionSettings::enabled, true)
                                  .optional("provider", &CompactionSettings::provider)
                                  .optional("model", &CompactionSettings::model)
                                  .optional("reserve_tokens", &CompactionSettings::reserve_tokens)
                                  .optional("keep_recent_tokens", &CompactionSettings::keep_recent_tokens);
  return kFields;
}

const rec::WritableFields<ChannelsConfig>& channels_fields() {
  static const auto kFields = rec::WritableFields<ChannelsConfig>("ChannelsConfig")
                                  .optional("fiveg", &ChannelsConfig::fiveg, rec::Absent::kOmit)
                                  .optional("whatsapp", &ChannelsConfig::whatsapp, rec::Absent::kOmit)
                                  .optional("feishu", &ChannelsConfig::feishu, rec::Absent::kOmit)
                                  .optional("wecom", &ChannelsConfig::wecom, rec::Absent::kOmit)
                                  .optional("weixin", &ChannelsConfig::weixin, rec::Absent::kOmit);
  return kFields;
}

const rec::WritableFields<HookStateConfig>& hook_state_fields() {
  static const auto kFields = rec::WritableFields<HookStateConfig>("HookStateConfig")
                                  .optional("enabled", &HookStateConfig::enabled, rec::Absent::kOmit)
                                  .optional("trusted_hash", &HookStateConfig::trusted_hash, rec::Absent::kOmit);
  return kFields;
}

const rec::WritableFields<HooksSettings>& hooks_fields() {
  static const auto kFields = rec::WritableFields<HooksSettings>("HooksSettings")
                                  .defaulted("state", &HooksSettings::state, {}, rec::Written::kUnlessDefault);
  return kFields;
}

const rec::WritableFields<AppConfig>& app_fields() {
  static const auto kFields = rec::WritableFields<AppConfig>("AppConfig")
                                  .optional("language", &AppConfig::language, rec::Absent::kOmit)
                                  .optional("system_prompt", &AppConfig::system_prompt, rec::Absent::kOmit)
                                  .optional("system_prompt_extra", &AppConfig::system_prompt_extra, rec::Absent::kOmit)
                                  .defaulted("providers", &AppConfig::providers, {})
                                  .defaulted("defaults", &AppConfig::defaults, {})
                                  .defaulted("compaction", &AppConfig::compaction, {})
                                  .optional("channels", &AppConfig::channels, rec::Absent::kOmit)
                                  .optional("skills_root", &AppConfig::skills_root, rec::Absent::kOmit)
                                  .defaulted("hooks", &AppConfig::hooks, {}, rec::Written::kUnlessDefault);
  return kFields;
}

}  // namespace

// ---- Readers and writers -----------------------------------------------------

rec::Result<ModelConfig> read_value(const rec::Input& in, rec::As<ModelConfig>) { return model_fields().read(in); }
rec::Result<ProviderConfig> read_value(const rec::Input& in, rec::As<ProviderConfig>) {
  return provider_fields().read(in);
}
rec::Result<DefaultSettings> read_value(const rec::Input& in, rec::As<DefaultSettings>) {
  return default_fields().read(in);
}
rec::Result<CompactionSettings> read_value(const rec::Input& in, rec::As<CompactionSettings>) {
  return compaction_fields().read(in);
}
rec::Result<ChannelsConfig> read_value(const rec::Input& in, rec::As<ChannelsConfig>) {
  return channels_fields().read(in);
}
rec::Result<HookStateConfig> read_value(const rec::Input& in, rec::As<HookStateConfig>) {
  return hook_state_fields().read(in);
}
rec::Result<HooksSettings> read_value(const rec::Input& in, rec::As<HooksSettings>) { return hooks_fields().read(in); }
rec::Result<AppConfig> read_value(const rec::Input& in, rec::As<AppConfig>) { return app_fields().read(in); }

Json write_value(ProviderType type) { return std::string(provider_type_name(type)); }
Json write_value(const ModelConfig& model) { return model_fields().write(model); }
Json write_value(const ProviderConfig& provider) { return provider_fields().write(provider); }
Json write_value(const DefaultSettings& defaults) { return default_fields().write(defaults); }
Json write_value(const CompactionSettings& compaction) { return compaction_fields().write(compaction); }
Json write_value(const ChannelsConfig& channels) { return channels_fields().write(channels); }
Json write_value(const HookStateConfig& state) { return hook_state_fields().write(state); }
Json write_value(const HooksSettings& hooks) { return hooks_fields().write(hooks); }
Json write_value(const AppConfig& config) { return app_fields().write(config); }

Json to_json(const ModelConfig& model) { return write_value(model); }
Json to_json(const ProviderConfig& provider) { return write_value(provider); }
Json to_json(const DefaultSettings& defaults) { return write_value(defaults); }
Json to_json(const CompactionSettings& compaction) { return write_value(compaction); }
Json to_json(const ChannelsConfig& channels) { return write_value(channels); }
Json to_json(const HookStateConfig& state) { return write_value(state); }
Json to_json(const HooksSettings& hooks) { return write_value(hooks); }
Json to_json(const AppConfig& config) { return write_value(config); }

}  // namespace vantorel::config::types
