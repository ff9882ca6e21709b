/*
 * Checks how loose JSON settings become a WeixinConfig. Most cases wrap one value in an object,
 * pass it through normalize_config_value and look at the resulting field; the last test calls the
 * field readers directly. A value of the wrong type or spelling gives no error but falls back to
 * that field's default, so the expected values here are what a user gets from a bad setting.
 */
#include <gtest/gtest.h>

#include "weixin/config.h"

namespace vantorel::weixin {
namespace {

// The whole default config is pinned as JSON, so a new field or a changed default must be entered
// here too. Settings are read under camelCase keys such as dmPolicy but written in snake_case.
TEST(WeixinConfig, ValuesThatAreNoObjectGiveTheDefaults) {
  Json defaults = to_json(WeixinConfig{});
  EXPECT_EQ(defaults, Json::parse(R"({"account_id":"","allow_from":[],"base_url":"https://ilinkai.weixin.qq.com",
      "cdn_base_url":"https://novac2c.cdn.weixin.qq.com/c2c","default_agent_id":"","dm_policy":"open",
      "enabled":false,"group_allow_from":[],"group_policy":"disabled","split_multiline_messages":false,"token":""})"));
  for (const char* value : {"null", "5", R"("x")", "[1]", "{}", R"({"other":1})"}) {
    EXPECT_EQ(to_json(normalize_config_value(Json::parse(value))), defaults) << value;
  }
}

// An unknown spelling falls back to a different default on each side: "Allowlist" gives Open for
// direct messages, while "Open" gives Disabled for groups. Case and blanks both count.
TEST(WeixinConfig, PoliciesAreTakenOnlyByteForByte) {
  struct Case {
    const char* dm;
    DmPolicy want;
  } dm_cases[] = {{R"("allowlist")", DmPolicy::Allowlist}, {R"("disabled")", DmPolicy::Disabled},
                  {R"("pairing")", DmPolicy::Pairing},     {R"("open")", DmPolicy::Open},
                  {R"("Allowlist")", DmPolicy::Open},      {R"(" allowlist")", DmPolicy::Open},
                  {"1", DmPolicy::Open}};
  for (const auto& c : dm_cases) {
    EXPECT_EQ(normalize_config_value(Json::parse((std::string(R"({"dmPolicy":)") + c.dm + "}").c_str())).dm_policy,
              c.want)
        << c.dm;
  }
  struct GroupCase {
    const char* group;
    GroupPolicy want;
  } group_cases[] = {{R"("open")", GroupPolicy::Open},   {R"("allowlist")", GroupPolicy::Allowlist},
                     {R"("Open")", GroupPolicy::Disabled}, {R"(" open")", GroupPolicy::Disabled},
                     {"true", GroupPolicy::Disabled}};
  for (const auto& c : group_cases) {
    EXPECT_EQ(
        normalize_config_value(Json::parse((std::string(R"({"groupPolicy":)") + c.group + "}").c_str())).group_policy,
        c.want)
        << c.group;
  }
}

// A blank or non-string URL takes the default, but "///" is not blank. It loses its slashes and
// stays empty, so the default is not applied after the stripping.
TEST(WeixinConfig, UrlsAreTrimmedAndLoseTrailingSlashes) {
  struct Case {
    const char* value;
    std::string want;
  } cases[] = {
      {R"(" https://gw.example// ")", "https://gw.example"},
      {R"("https://cdn.example/c2c/")", "https://cdn.example/c2c"},
      {R"("   ")", std::string(kDefaultBaseUrl)},
      {"5", std::string(kDefaultBaseUrl)},
      {R"("///")", ""},
      {"\"\\u3000https://x\\t\"", "https://x"},  // Unicode blanks are trimmed too
  };
  for (const auto& c : cases) {
    auto config = normalize_config_value(Json::parse((std::string(R"({"baseUrl":)") + c.value + "}").c_str()));
    EXPECT_EQ(config.base_url, c.want) << c.value;
    EXPECT_EQ(config.cdn_base_url, kDefaultCdnBaseUrl);
  }
}

// Entries are trimmed, and blank or non-string ones are dropped, but repeats stay: [" u1 ",7,"
// ","u1"] gives u1 twice. Text is split at commas only, so "a b\nc" is one entry.
TEST(WeixinConfig, ListsFromArraysOrCommaSeparatedText) {
  struct Case {
    const char* value;
    std::vector<std::string> want;
  } cases[] = {
      {R"([" u1 ",7," ","u1"])", {"u1", "u1"}},
      {R"(" u1 ,u2,,")", {"u1", "u2"}},
      {R"("a, b,,c")", {"a", "b", "c"}},
      {R"("a b\nc")", {"a b\nc"}},
      {"5", {}},
      {"null", {}},
  };
  for (const auto& c : cases) {
    // The same value goes under both keys, because the two lists must follow the same rules.
    std::string text = std::string(R"({"allowFrom":)") + c.value + R"(,"groupAllowFrom":)" + c.value + "}";
    auto config = normalize_config_value(Json::parse(text.c_str()));
    EXPECT_EQ(config.allow_from, c.want) << c.value;
    EXPECT_EQ(config.group_allow_from, c.want) << c.value;
  }
}

TEST(WeixinConfig, StringsAreTrimmedAndBooleansMustBeBooleans) {
  auto config = normalize_config_value(Json::parse(
      R"({"token":"  t  ","accountId":5,"defaultAgentId":" a ","enabled":"true","splitMultilineMessages":true})"));
  EXPECT_EQ(config.token, "t");
  EXPECT_EQ(config.account_id, "");
  EXPECT_EQ(config.default_agent_id, "a");
  EXPECT_FALSE(config.enabled);
  EXPECT_TRUE(config.split_multiline_messages);
  EXPECT_TRUE(normalize_config_value(Json::parse(R"({"enabled":true})")).enabled);
}

TEST(WeixinConfig, FieldReaders) {
  Json object = Json::parse(R"({"s":"  x  ","blank":" \n ","n":1})");
  EXPECT_EQ(string_field(object, "s"), "x");
  EXPECT_EQ(string_field(object, "blank"), "");
  EXPECT_EQ(string_field(object, "n"), "");
  EXPECT_EQ(optional_string_field(object, "s"), "x");
  EXPECT_EQ(optional_string_field(object, "blank"), std::nullopt);
  EXPECT_EQ(optional_string_field(object, "missing"), std::nullopt);
  // The fallback comes back untouched, blanks and slash included; only a configured value is
  // trimmed.
  EXPECT_EQ(trimmed_url_field(object, "blank", " fallback/ "), " fallback/ ");
}

}  // namespace
}  // namespace vantorel::weixin
