/*
 * Fixes the exact text the TOML writer produces. toml_string and toml_key are tested alone for
 * their choice of quotes, then whole configurations go through config_to_toml and are compared
 * byte for byte, including blank lines, key order and indentation. The last tests cover values the
 * writer refuses, with their error messages, and read one deeply nested result back through
 * parse_config_toml. A deliberate layout change therefore means editing the expected strings here.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "config/toml_reader.h"
#include "config/toml_writer.h"
#include "config/types.h"

namespace vantorel::config {
namespace {

using types::AppConfig;

// A failed write is reported without stopping, since a fatal gtest assertion can't be used in a
// function that returns a value. The empty string then stands in, so the missing text is never
// dereferenced.
std::string write(const AppConfig& config) {
  auto text = config_to_toml(config);
  EXPECT_TRUE(text) << text.error();
  return text ? *text : "";
}

TEST(TomlWriter, StringStyles) {
  struct Case {
    std::string text;
    std::string written;
  };
  // The form with the least escaping wins. A quote or backslash moves the text to single quotes,
  // and a newline to a multi-line form, whose first line break the reader drops. A control
  // character forces escapes, and then a tab is written as \t although it stays raw in the third
  // row. In multi-line text only the third of three quotes in a row is escaped, as that already
  // keeps them from closing the string.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"tab\there", "\"tab\there\""},
      {R"(a"b)", R"('a"b')"},
      {R"(C:\dir)", R"('C:\dir')"},
      {"it's \"q\"", R"("""it's "q"""")"},
      {"line1\nline2", "\"\"\"\nline1\nline2\"\"\""},
      {"back\\slash\nnext", "'''\nback\\slash\nnext'''"},
      {"a\"\"\"b'", "'''a\"\"\"b''''"},
      {"bell\x07", R"("bell\u0007")"},
      {"del\x7f", R"("del\u007F")"},
      {"esc\x1b[0m", R"("esc\u001B[0m")"},
      {"cr\r\nlf\ttab\\\"", "\"\"\"\ncr\\r\nlf\\ttab\\\\\"\"\"\""},
      {"q\"\"\"\x01", R"("q\"\"\"\u0001")"},
      {"x\n\"\"\"\x01", "\"\"\"\nx\n\"\"\\\"\\u0001\"\"\""},
      {"'''\\\n", "\"\"\"\n'''\\\\\n\"\"\""},
      {"üñí", R"("üñí")"},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_string(c.text), c.written) << c.text;
}

TEST(TomlWriter, KeyQuoting) {
  EXPECT_EQ(toml_key("plain_key-1"), "plain_key-1");
  // Without the quotes the dot would split this into two nested keys.
  EXPECT_EQ(toml_key("a.b"), R"("a.b")");
  EXPECT_EQ(toml_key(""), R"("")");
  EXPECT_EQ(toml_key("/w/hooks.json:PreToolUse:0"), R"("/w/hooks.json:PreToolUse:0")");
  EXPECT_EQ(toml_key(R"(a\b)"), R"('a\b')");
  EXPECT_EQ(toml_key(R"(say "hi")"), R"('say "hi"')");
  // A value with both kinds of quote would go into a multi-line string, but TOML keys have no such
  // form, so the double quotes are escaped. The newline further down is written as \n for the same
  // reason.
  EXPECT_EQ(toml_key(R"(it's "x")"), R"("it's \"x\"")");
  EXPECT_EQ(toml_key("ctl\x01\\"), R"("ctl\u0001\\")");
  EXPECT_EQ(toml_key("nl\n\\"), R"("nl\n\\")");
}

TEST(TomlWriter, DefaultConfigIsEightLines) {
  EXPECT_EQ(write(AppConfig{}),
            "providers = []\n\n[defaults]\nprovider = \"\"\nmodel = \"\"\n\n[compaction]\nenabled = true\n");
}

TEST(TomlWriter, ProviderExample) {
  AppConfig config;
  types::ProviderConfig provider;
  provider.id = "my-provider";
  provider.type = types::ProviderType::OpenAICompatible;
  types::ModelConfig model;
  model.name = "model-name";
  model.context_window = 128000;
  model.capabilities = {"text", "tool_use"};
  provider.models.push_back(model);
  config.providers.push_back(provider);
  config.defaults = {"my-provider", "model-name"};
  // Unset optional fields, such as display_name, leave no line, while empty plain strings like
  // api_key are written. Two capabilities are spread over lines with a trailing comma; a single
  // one stays on one line, as the next test shows.
  EXPECT_EQ(write(config),
            "[[providers]]\n"
            "id = \"my-provider\"\n"
            "type = \"openai-compatible\"\n"
            "api_key = \"\"\n"
            "base_url = \"\"\n"
            "\n"
            "[[providers.models]]\n"
            "name = \"model-name\"\n"
            "enabled = true\n"
            "context_window = 128000\n"
            "capabilities = [\n"
            "    \"text\",\n"
            "    \"tool_use\",\n"
            "]\n"
            "\n"
            "[defaults]\n"
            "provider = \"my-provider\"\n"
            "model = \"model-name\"\n"
            "\n"
            "[compaction]\n"
            "enabled = true\n");
}

TEST(TomlWriter, RootValuesProvidersWithoutModelsAndOneCapability) {
  AppConfig config;
  config.language = "zh";
  config.skills_root = "/s";
  config.system_prompt = "one\ntwo";
  types::ProviderConfig bare;
  bare.id = "bare";
  bare.type = types::ProviderType::Anthropic;
  bare.api_key = "k";
  config.providers.push_back(bare);
  types::ProviderConfig one = bare;
  one.id = "one";
  types::ModelConfig model;
  model.name = "m";
  model.display_name = "M";
  model.enabled = false;
  model.max_output_tokens = 5;
  model.capabilities = {"vision"};
  one.models.push_back(model);
  config.providers.push_back(one);
  config.compaction.model = "cm";
  config.compaction.keep_recent_tokens = 7;
  // Root values have to come before the first header, since TOML would otherwise count them as
  // part of that table. The provider without models gets models = [], the other gets
  // [[providers.models]] and no models line.
  EXPECT_EQ(write(config),
            "language = \"zh\"\n"
            "system_prompt = \"\"\"\none\ntwo\"\"\"\n"
            "skills_root = \"/s\"\n"
            "\n"
            "[[providers]]\nid = \"bare\"\ntype = \"anthropic\"\napi_key = \"k\"\nbase_url = \"\"\nmodels = []\n"
            "\n"
            "[[providers]]\nid = \"one\"\ntype = \"anthropic\"\napi_key = \"k\"\nbase_url = \"\"\n"
            "\n"
            "[[providers.models]]\nname = \"m\"\ndisplay_name = \"M\"\nenabled = false\n"
            "max_output_tokens = 5\ncapabilities = [\"vision\"]\n"
            "\n"
            "[defaults]\nprovider = \"\"\nmodel = \"\"\n"
            "\n"
            "[compaction]\nenabled = true\nmodel = \"cm\"\nkeep_recent_tokens = 7\n");
}

TEST(TomlWriter, ChannelsAndHookStates) {
  AppConfig config;
  config.providers.clear();
  config.channels.emplace();
  config.channels->fiveg = base::Json::parse(R"({"token":"t","nested":{"x":1.5},"list":[1,"a",{"k":true}]})");
  config.channels->feishu = "plain";
  config.channels->wecom = base::Json::parse(R"([{"a":1},{"b":[]}])");
  config.hooks.state["/w/.vantorel/hooks.json:PreToolUse:0"] = {true, "abc"};
  config.hooks.state["bare"] = {};
  // Within each table, plain values come before subtables: feishu ahead of [channels.fiveg], token
  // ahead of nested. Written later they would land in the wrong table. An array made up of tables
  // gets [[...]] headers, while the mixed list stays an array with its table inline.
  EXPECT_EQ(write(config),
            "providers = []\n"
            "\n[defaults]\nprovider = \"\"\nmodel = \"\"\n"
            "\n[compaction]\nenabled = true\n"
            "\n[channels]\nfeishu = \"plain\"\n"
            "\n[channels.fiveg]\nlist = [\n    1,\n    \"a\",\n    { k = true },\n]\ntoken = \"t\"\n"
            "\n[channels.fiveg.nested]\nx = 1.5\n"
            "\n[[channels.wecom]]\na = 1\n"
            "\n[[channels.wecom]]\nb = []\n"
            "\n[hooks.state.\"/w/.vantorel/hooks.json:PreToolUse:0\"]\nenabled = true\ntrusted_hash = \"abc\"\n"
            "\n[hooks.state.bare]\n");

  // Only table-valued channels: no [channels] header; all unset: a bare one.
  config.channels->feishu.reset();
  EXPECT_EQ(write(config).find("[channels]\n"), std::string::npos);
  // The bare header keeps channels present but empty, which is not the same as leaving it out.
  config.channels = types::ChannelsConfig{};
  config.hooks.state.clear();
  EXPECT_TRUE(write(config).ends_with("enabled = true\n\n[channels]\n"));
}

TEST(TomlWriter, ValuesWithoutATomlForm) {
  AppConfig config;
  config.channels.emplace();
  config.channels->wecom = base::Json::parse(R"({"token":null})");
  auto text = config_to_toml(config);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "unsupported unit type");
  config.channels->wecom = base::Json(nullptr);
  EXPECT_EQ(config_to_toml(config).error(), "unsupported unit type");
  config.channels->wecom = base::Json::parse(R"([1,[null]])");
  EXPECT_EQ(config_to_toml(config).error(), "unsupported unit type");
  // 1 << 63 is 9223372036854775808, one more than the largest signed 64-bit integer.
  config.channels->wecom = base::Json(std::uint64_t{1} << 63);
  EXPECT_EQ(config_to_toml(config).error(), "out-of-range value for u64 type");
}

// What the writer accepts reads back; what the reader could not nest is
// refused before anything is written.
TEST(TomlWriter, DeepNestingIsRefusedAndWhatIsWrittenReadsBack) {
  // Objects and arrays alternate, with an object outermost: nested(2) is {"k":[1]}. The second
  // loop runs backwards to close them in reverse order.
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += i % 2 ? "[" : "{\"k\":";
    text += "1";
    for (int i = depth - 1; i >= 0; --i) text += i % 2 ? "]" : "}";
    return base::Json::parse(text);
  };
  AppConfig config;
  config.channels.emplace();
  config.channels->wecom = nested(120);
  auto text = config_to_toml(config);
  ASSERT_TRUE(text) << text.error();
  auto back = parse_config_toml(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back->channels->wecom, *config.channels->wecom);
  config.channels->wecom = nested(500);
  text = config_to_toml(config);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "nesting deeper than 128 levels");
}

}  // namespace
}  // namespace vantorel::config
