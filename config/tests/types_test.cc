/*
 * Tests the configuration records without any TOML: the provider list helpers, the choice of the
 * default model, the assembled system prompt and the JSON form. Records are built by the two small
 * helpers below or read from JSON with base::record::read, and to_json turns them back. The
 * message texts compared here also turn up at the end of the TOML reader's errors, so rewording
 * one affects both sets of tests.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/record.h"
#include "config/system_prompt.h"
#include "config/types.h"

namespace vantorel::config::types {
namespace {

// Fields not set here, such as api_key, keep their defaults, and the tests below count on them
// being empty.
ProviderConfig provider(std::string id, std::vector<ModelConfig> models = {}) {
  ProviderConfig p;
  p.id = std::move(id);
  p.type = ProviderType::OpenAICompatible;
  p.models = std::move(models);
  return p;
}

ModelConfig model(std::string name, bool enabled = true) {
  ModelConfig m;
  m.name = std::move(name);
  m.enabled = enabled;
  return m;
}

TEST(ConfigTypes, ProviderListHelpers) {
  AppConfig config;
  EXPECT_TRUE(config.add_provider(provider("a")));
  EXPECT_TRUE(config.add_provider(provider("b")));
  auto dup = provider("a");
  dup.api_key = "other";
  // A taken id is refused and the stored entry is not overwritten: its api_key is still empty
  // afterwards.
  EXPECT_FALSE(config.add_provider(dup));
  ASSERT_EQ(config.providers.size(), 2u);
  EXPECT_EQ(config.providers[0].api_key, "");
  EXPECT_EQ(config.providers[1].id, "b");

  // Duplicates that came from a file: first match wins, removal takes both.
  config.providers.push_back(dup);
  EXPECT_EQ(config.get_provider("a")->api_key, "");
  // The pointer leads into the list itself, so the change shows in providers[1].
  config.get_provider_mut("b")->base_url = "u";
  EXPECT_EQ(config.providers[1].base_url, "u");
  EXPECT_EQ(config.get_provider("zz"), nullptr);
  EXPECT_TRUE(config.remove_provider("a"));
  ASSERT_EQ(config.providers.size(), 1u);
  EXPECT_EQ(config.providers[0].id, "b");
  EXPECT_FALSE(config.remove_provider("a"));
}

TEST(ConfigTypes, DefaultModelHasNoFallbackPastAnExplicitChoice) {
  AppConfig config;
  EXPECT_FALSE(config.default_model());
  config.providers = {provider("p1", {model("off", false), model("on")}), provider("p2", {model("x")})};

  // With both defaults empty, the disabled model "off" is passed over and "on" is taken. An empty
  // name means "choose for me"; a name that matches nothing gives no model at all.
  auto pick = config.default_model();  // first provider, first enabled model
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->first->id, "p1");
  EXPECT_EQ(pick->second->name, "on");

  config.defaults.provider = "missing";
  EXPECT_FALSE(config.default_model());

  config.defaults.provider = "p1";
  config.defaults.model = "off";  // a disabled model named explicitly is taken
  ASSERT_TRUE(config.default_model());
  EXPECT_EQ(config.default_model()->second->name, "off");
  config.defaults.model = "x";  // belongs to p2 only
  EXPECT_FALSE(config.default_model());

  // The model is open again but p1 is still named and has no enabled model left. The enabled x in
  // p2 is not used instead.
  config.defaults.model = "";
  config.providers[0].models[1].enabled = false;
  EXPECT_FALSE(config.default_model());
}

TEST(ConfigTypes, EffectiveSystemPrompt) {
  EXPECT_EQ(kDefaultSystemPrompt.size(), 2202u);
  EXPECT_TRUE(kDefaultSystemPrompt.starts_with(
      "You are Vantorel, an AI assistant developed by Quennard engineering.\n\nYour job"));
  EXPECT_EQ(std::count(kDefaultSystemPrompt.begin(), kDefaultSystemPrompt.end(), '\n'), 37);
  // No newline at the end means the "\n\n" put before the extra text leaves exactly one blank
  // line.
  EXPECT_NE(kDefaultSystemPrompt.back(), '\n');

  AppConfig config;
  config.system_prompt = "ignored here";
  EXPECT_EQ(config.effective_system_prompt(), kDefaultSystemPrompt);
  // An empty extra counts as unset and adds no separator. Two spaces, further down, are text like
  // any other: nothing is trimmed.
  config.system_prompt_extra = "";
  EXPECT_EQ(config.effective_system_prompt(), kDefaultSystemPrompt);
  config.system_prompt_extra = "X";
  EXPECT_EQ(config.effective_system_prompt(), std::string(kDefaultSystemPrompt) + "\n\nX");
  config.system_prompt_extra = "  ";
  EXPECT_EQ(config.effective_system_prompt(), std::string(kDefaultSystemPrompt) + "\n\n  ");
}

TEST(ConfigTypes, JsonFormOfTheDefaultConfig) {
  // Unset fields come out in two ways. Those of compaction are written as null, while language,
  // channels and hooks are left out. A model does both: context_window is null, display_name is
  // absent.
  EXPECT_EQ(base::dump(to_json(AppConfig{})),
            R"({"compaction":{"enabled":true,"keep_recent_tokens":null,"model":null,"provider":null,)"
            R"("reserve_tokens":null},"defaults":{"model":"","provider":""},"providers":[]})");
}

TEST(ConfigTypes, JsonReadAndWriteBack) {
  // Null for display_name or weixin reads as unset, the unknown key is ignored, and the missing
  // api_key and enabled take their defaults, empty and true.
  auto json = base::Json::parse(R"({
    "language":"en","providers":[{"id":"p","type":"google","models":[{"name":"m","display_name":null}]}],
    "channels":{"wecom":{"a":[1,2]},"weixin":null},"hooks":{"state":{"k":{"enabled":false}}},"unknown":1})");
  auto config = base::record::read<AppConfig>(json);
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->providers[0].type, ProviderType::Google);
  EXPECT_EQ(config->providers[0].api_key, "");
  EXPECT_TRUE(config->providers[0].models[0].enabled);
  EXPECT_FALSE(config->channels->weixin);
  EXPECT_EQ(config->hooks.state.at("k").enabled, false);
  EXPECT_EQ(base::dump(to_json(config->providers[0].models[0])),
            R"({"capabilities":[],"context_window":null,"enabled":true,"max_output_tokens":null,"name":"m"})");
  auto back = base::record::read<AppConfig>(to_json(*config));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *config);
}

TEST(ConfigTypes, ReaderMessages) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Variant names must match exactly, case included. Null is refused for enabled, which is a plain
  // boolean, not an optional. 4294967296 is one past the 32-bit range; the check after the loop
  // shows that 4294967295 still fits.
  const Case cases[] = {
      {R"({"id":"p"})", "missing field `type`"},
      {R"({"type":"openai"})", "missing field `id`"},
      {R"({"id":"p","type":"OpenAI"})",
       "unknown variant `OpenAI`, expected one of `anthropic`, `openai`, `google`, `openai-compatible`"},
      {R"({"id":"p","type":"openrouter"})",
       "unknown variant `openrouter`, expected one of `anthropic`, `openai`, `google`, `openai-compatible`"},
      {R"({"id":"p","type":"openai","models":[{}]})", "missing field `name`"},
      {R"({"id":"p","type":"openai","models":[{"name":"m","enabled":null}]})",
       "invalid type: unit value, expected a boolean"},
      {R"({"id":"p","type":"openai","models":[{"name":"m","context_window":-1}]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"id":"p","type":"openai","models":[{"name":"m","context_window":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"("p")", "invalid type: string \"p\", expected struct ProviderConfig"},
  };
  for (const auto& c : cases) {
    auto read = base::record::read<ProviderConfig>(base::Json::parse(c.json));
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error().message, c.message) << c.json;
  }
  auto max = base::record::read<ModelConfig>(base::Json::parse(R"({"name":"m","context_window":4294967295})"));
  ASSERT_TRUE(max);
  EXPECT_EQ(max->context_window, 4294967295u);
}

}  // namespace
}  // namespace vantorel::config::types
