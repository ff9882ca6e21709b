/*
 * Checks how TOML text becomes an AppConfig and what the error says when it can't. Hand-written
 * inputs go through parse_config_toml, or through toml_to_json where the untyped tree is enough.
 * Error tests fix the position, the quoted line, the caret and the reason, with secrets masked and
 * long lines cut. The last part draws configurations from a seeded Generator, writes them with
 * config_to_toml and reads them back, so reader and writer have to change together.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/json.h"
#include "config/template.h"
#include "config/toml_reader.h"
#include "config/toml_writer.h"
#include "config/types.h"

namespace vantorel::config {
namespace {

using types::AppConfig;

TEST(TomlReader, EmptyTextAndTemplateReadAsTheDefault) {
  auto empty = parse_config_toml("");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, AppConfig{});
  // Pins the template's length in bytes, so an edit that changes it fails here until the number is
  // updated too.
  EXPECT_EQ(store::kDefaultConfigTemplate.size(), 977u);
  auto from_template = parse_config_toml(store::kDefaultConfigTemplate);
  ASSERT_TRUE(from_template) << from_template.error();
  EXPECT_EQ(*from_template, AppConfig{});
}

TEST(TomlReader, NewerEscapesAndUnknownKeys) {
  // The escapes make the value a, ESC, b, A. Unknown keys at the root and inside the provider
  // table are skipped, and the provider omits api_key and models to show their defaults.
  auto config = parse_config_toml(
      "language = \"a\\eb\\x41\"\nunknown = 1\n[[providers]]\nid = \"p\"\ntype = \"google\"\nextra = [1]\n"
      "[channels]\nwecom = { when = 1979-05-27T07:32:00Z, n = [1, 2.5, true] }\n");
  ASSERT_TRUE(config) << config.error();
  // The literal is split because C++ would read \x1bbA as one long hex escape.
  EXPECT_EQ(config->language, "a\x1b" "bA");
  ASSERT_EQ(config->providers.size(), 1u);
  EXPECT_EQ(config->providers[0].api_key, "");
  EXPECT_TRUE(config->providers[0].models.empty());
  // JSON has no date type, so the date-time comes back as a string with its text unchanged.
  EXPECT_EQ(base::dump(*config->channels->wecom), R"({"n":[1,2.5,true],"when":"1979-05-27T07:32:00Z"})");
}

TEST(TomlReader, SyntaxErrorIsLocated) {
  auto config = parse_config_toml("language = \"x\"\na = \n");
  ASSERT_FALSE(config);
  EXPECT_TRUE(config.error().starts_with("TOML parse error at line 2, column ")) << config.error();
  EXPECT_NE(config.error().find("\n2 | a = \n"), std::string::npos) << config.error();
  EXPECT_NE(config.error().find("^\n"), std::string::npos) << config.error();
}

// Inputs the parsing library mishandles (undefined behaviour, debug
// assertions) are errors like any other; non-ASCII stays fine where TOML
// allows it.
TEST(TomlReader, HostileBytesAreErrorsAndNonAsciiIsKeptInStringsAndComments) {
  for (std::string_view bad : {std::string_view("\xCE\x80"), std::string_view("\xC3\xA9 = 1\n"),
                               std::string_view("[[["), std::string_view("a = [[[[["),
                               std::string_view("[a]\nb\xC3\xA9 = 1\n")}) {
    auto r = parse_config_toml(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("TOML parse error at line ")) << r.error();
  }
  auto where = parse_config_toml("language = \"x\"\n\xC3\xA9 = 1\n");
  ASSERT_FALSE(where);
  EXPECT_TRUE(where.error().starts_with("TOML parse error at line 2, column 1\n")) << where.error();
  // The escaped quote in language must not be taken for the end of the string, or the é after it
  // would seem to stand outside.
  auto fine = parse_config_toml(
      "# caf\xC3\xA9\nlanguage = \"\xC3\xA9\\\"\xC3\xA9\" # \xC3\xA9\n"
      "system_prompt = \'\'\'\xC3\xA9\'\'\'\n[channels]\nx = { y = \"\"\"a\"\xC3\xA9\"\"\" }\n");
  ASSERT_TRUE(fine) << fine.error();
  EXPECT_EQ(fine->language, "\xC3\xA9\"\xC3\xA9");
}

// Non-ASCII text in every string form reads back unchanged, including
// where the library would test it for white space (after a line-ending
// backslash, and while skipping a malformed value, the latter an error).
TEST(TomlReader, NonAsciiInEveryStringFormReadsTheSame) {
  struct Case {
    std::string toml;
    std::string json;
  };
  // In the second row the backslash swallows the line break and the three spaces after it, which
  // leaves x, a space and two é. In the fourth, the newline after the opening quotes is dropped,
  // and of the five quotes at the end two belong to the value and three close it.
  const Case cases[] = {
      {"a = \"\xC3\xA9\u00E9\xF0\x9F\x98\x80\"\n", R"({"a":"\u00e9\u00e9\ud83d\ude00"})"},
      {"a = \"\"\"x \\\n   \xC3\xA9\xC3\xA9\"\"\"\n", R"({"a":"x \u00e9\u00e9"})"},
      {"a = \'C:\\\xC3\xA9\"q\"\'\n", R"({"a":"C:\\\u00e9\"q\""})"},
      {"a = \'\'\'\n\xC3\xA9\\\n\"\"\"\'\'\'\'\'\n", R"({"a":"\u00e9\\\n\"\"\"''"})"},
      {"\'k\xC3\xA9\' = 1 # \xE3\x80\x80\n\"\xC3\xA9\" = 2\n", R"({"k\u00e9":1,"\u00e9":2})"},
      {"a = [\'\xC3\xA9\', \"\xD2\x80\", { b = \'\'\'\xEF\xBB\xBF\'\'\' }]\n",
       R"({"a":["\u00e9","\u0480",{"b":"\ufeff"}]})"},
  };
  for (const auto& c : cases) {
    auto json = toml_to_json(c.toml);
    ASSERT_TRUE(json) << c.toml << "\n" << json.error();
    EXPECT_EQ(*json, base::parse(c.json).value()) << c.toml;
  }
  static constexpr char kBadValue[] = "s = 5555\"\"\"a\"\"\0\xC3\xA9\0}\"\nt =2e9\" # \xC3\xA9\n";
  // The length is passed because the text holds NUL bytes, where a view made from the pointer
  // alone would stop.
  for (std::string_view bad : {std::string_view(kBadValue, sizeof kBadValue - 1),
                               std::string_view("a = 12\xC3\xA9\n"), std::string_view("a = \"\\\xC3\xA9\"\n")}) {
    auto r = toml_to_json(bad);
    EXPECT_FALSE(r) << bad;
  }
}

// Columns of errors count characters of the original line, whatever the
// library was given.
TEST(TomlReader, ErrorColumnsCountOriginalCharacters) {
  // Each é is one character but two bytes. The opening quote is column 12, the two é are 13 and
  // 14, and the stray x is 17; counting bytes would give 19.
  auto r = parse_config_toml("language = \"\xC3\xA9\xC3\xA9\" x\n");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("TOML parse error at line 1, column 17\n")) << r.error();
  // The TOML itself is well formed here; the type of the field is wrong. Column 45 is the opening
  // brace of the second table, not the 5.
  r = parse_config_toml("providers = [{ id = \"\xC3\xA9\", type = \"google\" }, { id = \"p\", type = 5 }]\n");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("TOML parse error at line 1, column 45\n")) << r.error();
}

// A long line is quoted as a window of at most 200 bytes around the column,
// with "…" where it was cut and its full length; the caret still points at
// the column, and what the library quotes is cut alike.
TEST(TomlReader, ALongLineIsQuotedAroundItsColumn) {
  // 16 << 20 is 16777216 bytes. Twelve characters come before them and a quote, a space and x
  // after, so x is at column 16777231, also the line's length.
  const std::string value(16 << 20, 'v');
  auto r = parse_config_toml("language = \"" + value + "\" x\n");
  ASSERT_FALSE(r);
  EXPECT_LT(r.error().size(), 1024u) << r.error().substr(0, 2000);
  const std::string head = "TOML parse error at line 1, column 16777231\n  |\n1 | …";
  ASSERT_TRUE(r.error().starts_with(head)) << r.error();
  const std::string window = r.error().substr(head.size(), r.error().find('\n', head.size()) - head.size());
  EXPECT_EQ(window, std::string(197, 'v') + "\" x (16777231 bytes)");
  // One space stands for the "…", which is one column wide, and 199 for the bytes of the window
  // before the x.
  const std::string caret_line = "\n  | " + std::string(1 + 199, ' ') + "^\n";
  EXPECT_NE(r.error().find(caret_line), std::string::npos) << r.error();

  // An error near the start of a long line: cut at the end only.
  r = parse_config_toml("x = @" + std::string(1 << 20, 'w') + "\n");
  ASSERT_FALSE(r);
  EXPECT_LT(r.error().size(), 1024u) << r.error().substr(0, 2000);
  // The error is at the @ in column 5. The window is the first 200 bytes, 5 and then 195 w, of 5 +
  // 1048576 in all.
  EXPECT_NE(r.error().find("\n1 | x = @" + std::string(195, 'w') + "… (1048581 bytes)\n  |     ^\n"), std::string::npos)
      << r.error();

  const std::string key(1 << 20, 'k');
  auto tables = toml_to_json("[" + key + "]\n[" + key + "]\n");
  ASSERT_FALSE(tables);
  EXPECT_LT(tables.error().size(), 1024u) << tables.error().substr(0, 2000);
  // The library cuts this reason itself, its closing quote with it.
  EXPECT_TRUE(tables.error().ends_with("cannot redefine existing table '" + std::string(200, 'k') + "…\n"))
      << tables.error();
}

// A parse error quotes its line; an API key or token on it is masked.
TEST(TomlReader, SecretsOnTheQuotedLineAreMasked) {
  auto r = parse_config_toml("[[providers]]\napi_key = \"sk-very-secret\" x\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find("sk-very-secret"), std::string::npos) << r.error();
  // The mask has 14 asterisks for the 14 characters of the value, so what follows it on the line
  // keeps its column.
  EXPECT_NE(r.error().find("api_key = \"**************\" x"), std::string::npos) << r.error();
  r = parse_config_toml("[channels]\n\"bot_token\" = \'abc\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find("abc"), std::string::npos) << r.error();
  r = parse_config_toml("language = \"visible\" x\n");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("visible"), std::string::npos) << r.error();
}

// Shapes the first masking missed: an open multi-line string, the key on the
// line after its opening quotes, a key inside an inline table, a dotted key.
TEST(TomlReader, SecretsInMultilineStringsAndInlineTablesAreMasked) {
  const std::string key = "sk-live-0123456789abcdef";
  // Each text holds the key and a syntax error. In the rows with y = } the mistake is in another
  // entry of the same inline table, so the line is quoted although the api_key entry is well
  // formed.
  const std::vector<std::string> files = {
      "[[providers]]\napi_key = \"\"\"" + key + "\n",
      "[[providers]]\napi_key = \"\"\"" + key,
      "[[providers]]\napi_key = \"\"\"\n" + key + "\n",
      "[[providers]]\napi_key = \"\"\"\n" + key + "\"\"\" x\n",
      "[[providers]]\napi_key = \"\"\"\n" + key + "\nmore = 1\n",
      "[[providers]]\napi_key = '''\n" + key + "\n",
      "x = { api_key = \"" + key + "\", y = }\n",
      "x = { \"api_key\" = \"" + key + "\", y = }\n",
      "x = { a = 1, api_key = '" + key + "', y = }\n",
      "providers.api_key = \"" + key + "\" x\n",
      "x = { api_key = \"" + key + "\n",
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    auto r = parse_config_toml(file);
    ASSERT_FALSE(r);
    // Only the end of the key is searched for, so hiding just its start is not enough to pass.
    EXPECT_EQ(r.error().find("0123456789abcdef"), std::string::npos) << r.error();
    EXPECT_TRUE(r.error().starts_with("TOML parse error at line ")) << r.error();
  }
  // A value on a line without such a key still shows.
  auto r = parse_config_toml("x = { name = \"shown\", y = }\n");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("x = { name = \"shown\", y = }"), std::string::npos) << r.error();
}

TEST(TomlReader, RecordErrorsPointAtTheirTable) {
  struct Case {
    const char* text;
    const char* line;  // expected start
    const char* reason;
  };
  const Case cases[] = {
      {"[defaults]\nprovider = \"\"\n\n[[providers]]\nid = \"p\"\n", "TOML parse error at line 4, column 1",
       "missing field `type`"},
      {"[[providers]]\nid = \"p\"\ntype = \"OpenAI\"\n", "TOML parse error at line 1, column 1",
       "unknown variant `OpenAI`, expected one of `anthropic`, `openai`, `google`, `openai-compatible`"},
      {"[[providers]]\nid = \"p\"\ntype = \"openai\"\n[[providers.models]]\nname = \"m\"\ncontext_window = -1\n",
       "TOML parse error at line 4, column 1", "invalid value: integer `-1`, expected u32"},
      {"defaults = 3\n", "TOML parse error at line 1, column ",
       "invalid type: integer `3`, expected struct DefaultSettings"},
  };
  for (const auto& c : cases) {
    auto config = parse_config_toml(c.text);
    ASSERT_FALSE(config) << c.text;
    EXPECT_TRUE(config.error().starts_with(c.line)) << config.error();
    EXPECT_TRUE(config.error().ends_with(std::string(c.reason) + "\n")) << config.error();
  }
}

// ---- Round trip over generated configurations ------------------------------

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  // Loop counts are drawn once, in the initialiser, and counted down; a pick() in the condition
  // would draw again on each round.
  AppConfig config() {
    AppConfig c;
    if (coin()) c.language = text();
    if (coin()) c.system_prompt = text();
    if (coin()) c.system_prompt_extra = text();
    for (int i = pick(3); i > 0; --i) c.providers.push_back(provider());
    c.defaults = {text(), text()};
    c.compaction.enabled = coin();
    if (coin()) c.compaction.provider = text();
    if (coin()) c.compaction.model = text();
    if (coin()) c.compaction.reserve_tokens = number();
    if (coin()) c.compaction.keep_recent_tokens = number();
    if (coin()) {
      // Channels may be present with no member set. That differs from channels being unset, and
      // the round trip has to keep the difference.
      c.channels.emplace();
      for (auto name : {"fiveg", "whatsapp", "feishu", "wecom", "weixin"}) {
        if (coin()) *c.channels->channel(name) = json(2);
      }
    }
    if (coin()) c.skills_root = text();
    for (int i = pick(3); i > 0; --i) {
      types::HookStateConfig state;
      if (coin()) state.enabled = coin();
      if (coin()) state.trusted_hash = text();
      c.hooks.state[text()] = state;
    }
    return c;
  }

 private:
  bool coin() { return rng_() % 2 == 0; }
  // The upper bound is included: pick(3) gives 0 to 3.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n + 1)); }
  std::uint32_t number() {
    switch (pick(3)) {
      case 0: return 0;
      case 1: return 4294967295u;
      default: return static_cast<std::uint32_t>(rng_());
    }
  }

  // Texts drawn from the characters that decide the string style.
  std::string text() {
    static const std::vector<std::string> kPieces = {
        "a", "Z", "0", "-", "_", ".", " ", "\t", "\n", "\r", "\"", "'", "\\", "\"\"\"", "'''", "\x01",
        "\x1b", "\x7f", "é", "中", "\"\"", "''", ":", "/", "=", "#", "[", "]"};
    std::string out;
    for (int i = pick(6); i > 0; --i) out += kPieces[rng_() % kPieces.size()];
    return out;
  }

  types::ModelConfig model() {
    types::ModelConfig m;
    m.name = text();
    if (coin()) m.display_name = text();
    m.enabled = coin();
    if (coin()) m.context_window = number();
    if (coin()) m.max_output_tokens = number();
    for (int i = pick(3); i > 0; --i) m.capabilities.push_back(text());
    return m;
  }

  types::ProviderConfig provider() {
    types::ProviderConfig p;
    p.id = text();
    // Casts 0 to 3, which relies on ProviderType numbering its values from 0; a value added later
    // needs a wider range here.
    p.type = static_cast<types::ProviderType>(pick(3));
    p.api_key = text();
    p.base_url = text();
    for (int i = pick(2); i > 0; --i) p.models.push_back(model());
    return p;
  }

  base::Json json(int depth) {
    // Above depth 0, picks 0 to 3 give scalars, 4 and 5 an object, 6 and 7 an array. At depth 0
    // only scalars are left, which ends the recursion. Null is never made, because the writer
    // refuses it and every write must succeed.
    switch (depth > 0 ? pick(7) : pick(3)) {
      case 0: return text();
      case 1: return static_cast<std::int64_t>(rng_()) - (1LL << 31);
      case 2: return coin();
      case 3: return 0.25 * static_cast<double>(pick(40));
      case 4:
      case 5: {
        base::Json object = base::Json::object();
        for (int i = pick(3); i > 0; --i) object[text()] = json(depth - 1);
        return object;
      }
      default: {
        base::Json array = base::Json::array();
        // With tables set, each element is a table with one key; otherwise kinds can mix. The
        // writer has a different layout for each, [[...]] headers or an inline list.
        bool tables = coin();
        for (int i = pick(3); i > 0; --i) {
          array.push_back(tables ? base::Json{{text(), json(depth - 1)}} : json(depth - 1));
        }
        return array;
      }
    }
  }

  // Each draw moves this state on, so adding or reordering draws changes the configurations that
  // follow under the same seed.
  std::mt19937 rng_;
};

TEST(TomlReader, WrittenConfigurationsReadBackEqual) {
  // The fixed seed makes a failure repeatable, but case i can only be reached by generating the
  // cases before it.
  Generator generator(20240611);
  for (int i = 0; i < 500; ++i) {
    AppConfig config = generator.config();
    auto text = config_to_toml(config);
    ASSERT_TRUE(text) << text.error();
    auto back = parse_config_toml(*text);
    ASSERT_TRUE(back) << "case " << i << "\n" << back.error() << "\n--- text ---\n" << *text;
    ASSERT_EQ(*back, config) << "case " << i << "\n--- text ---\n" << *text << "--- json ---\n"
                             << base::dump(types::to_json(*back)) << "\n"
                             << base::dump(types::to_json(config));
    // Writing again gives the same text: the layout is stable.
    ASSERT_EQ(config_to_toml(*back), text);
  }
}

}  // namespace
}  // namespace vantorel::config
