#pragma once
// The in-memory form of the user's configuration file. The same records are
// read from and written to TOML (the file) and JSON (the protocol); both forms
// use the same keys and defaults.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/record.h"

namespace vantorel::config::types {

using base::Json;

// The kind of a configured provider. Written and accepted only as
// "anthropic", "openai", "google" and "openai-compatible" (case-sensitive).
enum class ProviderType { Anthropic, OpenAI, Google, OpenAICompatible };

std::string_view provider_type_name(ProviderType type);

// One model of a provider.
struct ModelConfig {
  std::string name;                                 // required
  std::optional<std::string> display_name;
  bool enabled = true;
  std::optional<std::uint32_t> context_window;
  std::optional<std::uint32_t> max_output_tokens;
  std::vector<std::string> capabilities;            // free texts ("text", "vision", ...)

  bool operator==(const ModelConfig&) const = default;
};

// One entry of the provider list. Not the provider client's own settings.
struct ProviderConfig {
  std::string id;                                   // required; meant to be unique
  ProviderType type = ProviderType::OpenAI;         // required
  std::string api_key;                              // empty: not set
  std::string base_url;                             // empty: the kind's default endpoint
  std::vector<ModelConfig> models;

  // The first model whose `enabled` is true, or null.
  const ModelConfig* first_enabled_model() const;

  bool operator==(const ProviderConfig&) const = default;
};

// The default provider (by id) and model (by name); empty means not chosen.
struct DefaultSettings {
  std::string provider;
  std::string model;

  bool operator==(const DefaultSettings&) const = default;
};

struct CompactionSettings {
  bool enabled = true;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::uint32_t> reserve_tokens;
  std::optional<std::uint32_t> keep_recent_tokens;

  bool operator==(const CompactionSettings&) const = default;
};

// The host's messaging-channel settings: opaque JSON values kept for the host.
struct ChannelsConfig {
  std::optional<Json> fiveg;
  std::optional<Json> whatsapp;
  std::optional<Json> feishu;
  std::optional<Json> wecom;
  std::optional<Json> weixin;

  // The member named `name` ("fiveg", "whatsapp", "feishu", "wecom",
  // "weixin", byte for byte), or null for any other name.
  std::optional<Json>* channel(std::string_view name);
  const std::optional<Json>* channel(std::string_view name) const;

  bool operator==(const ChannelsConfig&) const = default;
};

// The user's decision about one hook.
struct HookStateConfig {
  std::optional<bool> enabled;              // none: not set (the hooks engine applies its default)
  std::optional<std::string> trusted_hash;  // hash of the definition the user trusted

  bool operator==(const HookStateConfig&) const = default;
};

struct HooksSettings {
  std::map<std::string, HookStateConfig> state;  // by hook key, byte order

  bool operator==(const HooksSettings&) const = default;
};

// The whole configuration file.
struct AppConfig {
  std::optional<std::string> language;
  std::optional<std::string> system_prompt;        // stored for the host only
  std::optional<std::string> system_prompt_extra;  // appended to the built-in prompt
  std::vector<ProviderConfig> providers;
  DefaultSettings defaults;
  CompactionSettings compaction;
  std::optional<ChannelsConfig> channels;
  std::optional<std::string> skills_root;
  HooksSettings hooks;

  // Appends `provider` unless its id is taken; false (and nothing changed)
  // when an entry with the same id exists.
  bool add_provider(ProviderConfig provider);
  // The first entry with this id, or null.
  const ProviderConfig* get_provider(std::string_view id) const;
  ProviderConfig* get_provider_mut(std::string_view id);
  // Removes every entry with this id; true when something was removed.
  bool remove_provider(std::string_view id);
  // The default (provider, model) pair, with no fallback past an explicit
  // choice that names nothing. Pointers into this configuration.
  std::optional<std::pair<const ProviderConfig*, const ModelConfig*>> default_model() const;
  // The effective prompt: the built-in prompt, then a blank line and
  // `system_prompt_extra` when that is set and not empty. (The member
  // `system_prompt` plays no part.)
  std::string effective_system_prompt() const;

  bool operator==(const AppConfig&) const = default;
};

// JSON forms (protocol): keys in byte order; optional numbers and compaction
// texts written as null when absent, other absent optionals left out.
Json to_json(const ModelConfig& model);
Json to_json(const ProviderConfig& provider);
Json to_json(const DefaultSettings& defaults);
Json to_json(const CompactionSettings& compaction);
Json to_json(const ChannelsConfig& channels);
Json to_json(const HookStateConfig& state);
Json to_json(const HooksSettings& hooks);
Json to_json(const AppConfig& config);

// Record readers (JSON form; the TOML form is read by converting the parsed
// tree to JSON first). Found by argument-dependent lookup from record::read.
namespace rec = base::record;
rec::Result<ProviderType> read_value(const rec::Input& in, rec::As<ProviderType>);
rec::Result<ModelConfig> read_value(const rec::Input& in, rec::As<ModelConfig>);
rec::Result<ProviderConfig> read_value(const rec::Input& in, rec::As<ProviderConfig>);
rec::Result<DefaultSettings> read_value(const rec::Input& in, rec::As<DefaultSettings>);
rec::Result<CompactionSettings> read_value(const rec::Input& in, rec::As<CompactionSettings>);
rec::Result<ChannelsConfig> read_value(const rec::Input& in, rec::As<ChannelsConfig>);
rec::Result<HookStateConfig> read_value(const rec::Input& in, rec::As<HookStateConfig>);
rec::Result<HooksSettings> read_value(const rec::Input& in, rec::As<HooksSettings>);
rec::Result<AppConfig> read_value(const rec::Input& in, rec::As<AppConfig>);

// Record writers (the JSON forms above). Found by argument-dependent lookup
// from record::write.
Json write_value(ProviderType type);
Json write_value(const ModelConfig& model);
Json write_value(const ProviderConfig& provider);
Json write_value(const DefaultSettings& defaults);
Json write_value(const CompactionSettings& compaction);
Json write_value(const ChannelsConfig& channels);
Json write_value(const HookStateConfig& state);
Json write_value(const HooksSettings& hooks);
Json write_value(const AppConfig& config);

}  // namespace vantorel::config::types
