/*
 * Checks how hook definitions are parsed, hashed and discovered. The parser turns a hooks file
 * into matcher groups per event, and the hash of a canonical text of event, matcher and handler
 * identifies a definition. Discovery joins the user's and the project's files, compares each hash
 * with the one stored in the configuration, and derives trust, enabled state and order. The hash
 * tests feed handlers through the real parser, so accepted spellings and defaults are covered
 * along with the digest. The last test covers how an entry's matcher is compared with a name.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "core/handler/hooks/discovery.h"
#include "core/handler/hooks/hash.h"
#include "core/handler/hooks/parse.h"
#include "core/tests/hooks_test_util.h"

namespace vantorel::core::handler::hooks {
namespace {

using test::HooksHome;

// Wraps one handler's JSON in the smallest valid file and returns the handler as parsed. A parse
// failure is recorded as a test failure and yields a default handler, because the fatal ASSERT
// macros cannot be used in a function that returns a value.
HookHandlerConfig handler_of(const std::string& json_text) {
  auto file = parse_hooks_file(R"({"hooks":{"PreToolUse":[{"hooks":[)" + json_text + "]}]}}");
  EXPECT_TRUE(file.has_value()) << (file ? "" : file.error());
  if (!file || file->hooks.pre_tool_use.empty()) return {};
  return file->hooks.pre_tool_use.at(0).hooks.at(0);
}

TEST(HookHash, CanonicalTextAndDigest) {
  auto echo = handler_of(R"({"type":"command","command":"echo hi"})");
  // The canonical text has a fixed key order and writes absent options as null, while an absent
  // async becomes false.
  EXPECT_EQ(hook_hash_input(HookEventName::PreToolUse, std::nullopt, echo),
            R"({"event_name":"PreToolUse","matcher":null,"handler":{"type":"command","command":"echo hi",)"
            R"("commandWindows":null,"timeout":null,"async":false,"statusMessage":null}})");
  // Stored trust is compared by this digest. Any change to the canonical text would alter it and
  // make hooks that users have already trusted show up as modified.
  EXPECT_EQ(compute_hook_hash(HookEventName::PreToolUse, std::nullopt, echo),
            "cc577082a7e1f78748c153038902b4e91ee8d6ba751e740affd37ac172191fc2");

  auto full = handler_of(
      R"({"type":"command","command":"x","command_windows":"w","timeout_sec":30,"async":true,"statusMessage":"s"})");
  // The snake case inputs appear under their canonical names, commandWindows and timeout. The
  // event comes from the argument: the handler was parsed under PreToolUse but is hashed as
  // SessionStart.
  EXPECT_EQ(hook_hash_input(HookEventName::SessionStart, "Bash", full),
            R"({"event_name":"SessionStart","matcher":"Bash","handler":{"type":"command","command":"x",)"
            R"("commandWindows":"w","timeout":30,"async":true,"statusMessage":"s"}})");
  // A handler that is not a command contributes its type alone, so the extra member "x" leaves no
  // trace in the hash.
  EXPECT_EQ(hook_hash_input(HookEventName::PostToolUse, std::nullopt, handler_of(R"({"type":"prompt","x":1})")),
            R"({"event_name":"PostToolUse","matcher":null,"handler":{"type":"prompt"}})");

  // Escaping as common JSON writers do it.
  HookHandlerConfig odd{HookHandlerConfig::Command{"\"\\/\b\t\n\f\r\x01\x1f\x7f\xc3\xa9", {}, {}, false, {}}};
  auto text = hook_hash_input(HookEventName::PreToolUse, std::nullopt, odd);
  EXPECT_NE(text.find(R"("command":"\"\\/\b\t\n\f\r\u0001\u001f)" "\x7f\xc3\xa9\""), std::string::npos) << text;
}

TEST(HookHash, SameDefinitionSameHash) {
  auto hash = [](const std::string& handler) {
    return compute_hook_hash(HookEventName::PreToolUse, std::nullopt, handler_of(handler));
  };
  const std::string base = hash(R"({"type":"command","command":"x"})");
  EXPECT_EQ(hash(R"({"type":"command","command":"x","async":false})"), base);
  // Only statusMessage is a known spelling. The snake case form is skipped as an unknown key, so
  // the status stays null and the hash does not move.
  EXPECT_EQ(hash(R"({"type":"command","command":"x","status_message":"ignored"})"), base);
  EXPECT_EQ(hash(R"({"type":"command","command":"x","timeout":null})"), base);
  EXPECT_NE(hash(R"({"type":"command","command":"x","async":true})"), base);
  // Both spellings of the timeout, and below of the Windows command, fill the same field, so
  // rewriting a file from one to the other keeps its trust.
  EXPECT_EQ(hash(R"({"type":"command","command":"x","timeout":30})"),
            hash(R"({"type":"command","command":"x","timeout_sec":30})"));
  EXPECT_EQ(hash(R"({"type":"command","command":"x","commandWindows":"w"})"),
            hash(R"({"type":"command","command":"x","command_windows":"w"})"));
}

TEST(HooksFileParse, AcceptsEveryEventAndIgnoresOtherKeys) {
  // Event names are matched exactly. The kebab case "pre-tool-use" is just another unknown key, so
  // the bogus handler type below it is never examined and raises no error.
  auto file = parse_hooks_file(R"({"other":1,"hooks":{"pre-tool-use":[{"hooks":[{"type":"bogus"}]}],
      "PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"a"}]}],
      "PermissionRequest":[{}],"PostToolUse":[],"SessionStart":[{"matcher":null}],
      "UserPromptSubmit":[{"hooks":[{"type":"agent","model":"m"}]}]}})");
  ASSERT_TRUE(file.has_value()) << file.error();
  // The groups come out in a fixed event order, whatever the order in the file: PreToolUse,
  // PermissionRequest, PostToolUse, SessionStart, UserPromptSubmit. The indexes below rely on it.
  auto groups = std::move(file->hooks).into_groups();
  EXPECT_EQ(groups[0].first, HookEventName::PreToolUse);
  ASSERT_EQ(groups[0].second.size(), 1u);
  EXPECT_EQ(groups[0].second[0].matcher, "Bash");
  EXPECT_EQ(groups[1].second.size(), 1u);
  // A group without "hooks" is valid and has no handlers, unlike an event with an empty array,
  // which has no groups at all.
  EXPECT_TRUE(groups[1].second[0].hooks.empty());
  EXPECT_TRUE(groups[2].second.empty());
  EXPECT_FALSE(groups[3].second[0].matcher.has_value());
  EXPECT_EQ(groups[4].second[0].hooks[0].type(), HookHandlerType::Agent);

  // Deep nesting in an ignored member is stepped over, not recursed into.
  const std::string deep = R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  for (const std::string& empty : {std::string("{}"), std::string(R"({"hooks":{}})"),
                                   std::string(R"({"hooks":{"Other":[]}})"), deep}) {
    auto f = parse_hooks_file(empty);
    // The message is cut to 40 characters because the deep input is over 200,000 characters long.
    ASSERT_TRUE(f.has_value()) << empty.substr(0, 40);
    EXPECT_EQ(f->hooks, HookEventsToml{});
  }
}

TEST(HooksFileParse, ErrorsNameTheFaultAndItsPosition) {
  struct Case {
    std::string handler;
    std::string message;
  };
  // A field given under two spellings is a duplicate, reported under its canonical name. A null is
  // accepted for timeout but not for async, which must be a boolean when present.
  const Case cases[] = {
      {R"({"type":"shell","command":"x"})", "unknown variant `shell`, expected one of `command`, `prompt`, `agent`"},
      {R"({"command":"x"})", "missing field `type`"},
      {R"({"type":"command"})", "missing field `command`"},
      {R"({"type":"command","command":"x","command":"y"})", "duplicate field `command`"},
      {R"({"type":"command","command":"x","commandWindows":"a","command_windows":"b"})",
       "duplicate field `commandWindows`"},
      {R"({"type":"command","command":"x","timeout":30,"timeout_sec":30})", "duplicate field `timeout`"},
      {R"({"type":"command","command":"x","timeout":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"command","command":"x","async":null})", "invalid type: unit value, expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handler);
    auto file = parse_hooks_file(R"({"hooks":{"PostToolUse":[{"hooks":[)" + c.handler + "]}]}}");
    ASSERT_FALSE(file.has_value());
    // Only the start is compared, since the column depends on the length of each handler. The line
    // is 1 in each case because the wrapper adds no line break.
    EXPECT_TRUE(file.error().starts_with(c.message + " at line 1 column ")) << file.error();
  }

  // The position is the end of the offending value: here the handler object
  // that closes on line 4, column 5.
  auto file = parse_hooks_file("{\"hooks\": {\n  \"PreToolUse\": [{\"hooks\": [\n    {\"type\": \"shell\",\n"
                               "    }]}]}}");
  ASSERT_FALSE(file.has_value());
  // (a trailing comma is a syntax error, located too)
  EXPECT_NE(file.error().find(" at line 4 column "), std::string::npos) << file.error();

  file = parse_hooks_file("{\"hooks\": {\n  \"PreToolUse\": [{\"hooks\": [\n    {\"type\": \"shell\"}\n  ]}]}}");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), "unknown variant `shell`, expected one of `command`, `prompt`, `agent` at line 3 column 21");

  file = parse_hooks_file("{\"hooks\": {\"SessionStart\": [{\"matcher\": 5}]}}");
  ASSERT_FALSE(file.has_value());
  // For a scalar the position is that of its last character; the digit 5 is the 41st character of
  // the line.
  EXPECT_EQ(file.error(), "invalid type: integer `5`, expected a string at line 1 column 41");
}

// Adds nothing to HooksHome; it only gives these tests a suite name of their own.
class HooksDiscovery : public HooksHome {};

TEST_F(HooksDiscovery, NothingConfigured) {
  // Without a project there is no project path to report, but the user's path is filled in even
  // though no file is there.
  auto result = discover_hooks(std::nullopt, std::nullopt);
  EXPECT_TRUE(result.hooks.empty());
  EXPECT_TRUE(result.warnings.empty());
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(result.user_hooks_path, user_hooks());
  EXPECT_FALSE(result.project_hooks_path.has_value());

  auto project = home() + "/project";
  result = discover_hooks(std::nullopt, project);
  // The project's path is derived from its directory alone and reported whether or not the file
  // exists.
  EXPECT_EQ(result.project_hooks_path, project + "/.vantorel/hooks.json");
  EXPECT_TRUE(result.errors.empty());

  // A directory where the file would be is skipped like a missing file.
  std::filesystem::create_directories(project + "/.vantorel/hooks.json");
  result = discover_hooks(std::nullopt, project);
  EXPECT_TRUE(result.errors.empty());
  EXPECT_TRUE(result.hooks.empty());
}

TEST_F(HooksDiscovery, KeysOrderTrustAndStateAcrossBothFiles) {
  // PostToolUse is written first on purpose: the result must follow the fixed event order and not
  // the order in the file.
  write(user_hooks(), R"({"hooks":{
    "PostToolUse":[{"hooks":[{"type":"command","command":"post"}]}],
    "PreToolUse":[
      {"hooks":[{"type":"command","command":"a","timeout":5,"statusMessage":"checking"},{"type":"prompt"}]},
      {"matcher":"Bash","hooks":[{"type":"command","command":"b","commandWindows":"bw","async":true}]}]}})");
  const std::string project = home() + "/proj";
  const std::string project_hooks = project + "/.vantorel/hooks.json";
  write(project_hooks, R"({"hooks":{"SessionStart":[{"hooks":[{"type":"command","command":"start"}]}]}})");

  const std::string pre = user_hooks() + ":pre-tool-use:";
  // This must equal the first handler as parsed, including the timeout of 5 and the status
  // message, because both are part of the hash. Otherwise the hash stored below would not match
  // and the hook would be listed as modified.
  HookHandlerConfig a{HookHandlerConfig::Command{"a", {}, 5, false, "checking"}};
  const std::string hash_a = compute_hook_hash(HookEventName::PreToolUse, std::nullopt, a);
  // One state entry per situation: a matching hash, a prompt with an arbitrary hash that is
  // switched off, a hash that no longer matches, and a project hook with no hash at all. The
  // PostToolUse hook gets no entry, to show the defaults.
  write(config_path(), "[hooks.state.\"" + pre + "0:0\"]\ntrusted_hash = \"" + hash_a + "\"\n\n" +
                           "[hooks.state.\"" + pre + "0:1\"]\ntrusted_hash = \"whatever\"\nenabled = false\n\n" +
                           "[hooks.state.\"" + pre + "1:0\"]\ntrusted_hash = \"stale\"\n\n" +
                           "[hooks.state.\"" + project_hooks + ":session-start:0:0\"]\nenabled = false\n");

  auto result = discover_hooks(std::nullopt, project);
  // The streamed message is evaluated only when the check fails, and then errors has a first
  // element to print.
  ASSERT_TRUE(result.errors.empty()) << result.errors[0];
  ASSERT_EQ(result.hooks.size(), 5u);
  // The prompt handler is warned about but still listed, so it is among the five hooks and keeps
  // its index in the keys.
  EXPECT_EQ(result.warnings, std::vector<std::string>{"unsupported hook handler type in " + user_hooks() +
                                                      " at pre-tool-use:0:1"});
  struct Row {
    std::string key;
    HookTrustStatus trust;
    bool enabled;
    HookSource source;
  };
  // The user's hooks come before the project's. A stored hash that differs gives Modified, a
  // missing one Untrusted, and enabled is true unless the state says otherwise. In 1:0 the first
  // number is the second group, the one with the Bash matcher, and the second is its first
  // handler.
  const Row rows[] = {
      {pre + "0:0", HookTrustStatus::Trusted, true, HookSource::User},
      {pre + "0:1", HookTrustStatus::Trusted, false, HookSource::User},  // prompt: trusted whatever the state
      {pre + "1:0", HookTrustStatus::Modified, true, HookSource::User},
      {user_hooks() + ":post-tool-use:0:0", HookTrustStatus::Untrusted, true, HookSource::User},
      {project_hooks + ":session-start:0:0", HookTrustStatus::Untrusted, false, HookSource::Project},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(result.hooks[i].key, rows[i].key);
    EXPECT_EQ(result.hooks[i].trust_status, rows[i].trust);
    EXPECT_EQ(result.hooks[i].enabled, rows[i].enabled);
    EXPECT_EQ(result.hooks[i].source, rows[i].source);
    // The order counts on across events and files, so the project's first hook has 4 and not 0.
    EXPECT_EQ(result.hooks[i].display_order, i);
  }

  auto j = to_json(result);
  // Options that are not set are left out of the listing and not written as null: this row has
  // neither a matcher nor command_windows.
  EXPECT_EQ(base::dump(j["hooks"][0]),
            R"({"async":false,"command":"a","current_hash":")" + hash_a +
                R"(","display_order":0,"enabled":true,"event_name":"PreToolUse","handler_type":"command",)"
                R"("key":")" + pre + R"(0:0","requires_trust":true,"source":"user","source_path":")" + user_hooks() +
                R"(","status_message":"checking","timeout_sec":5,"trust_status":"trusted"})");
  // A prompt row has no command, and requires_trust is false, which is why it counts as trusted
  // although the stored hash is arbitrary.
  EXPECT_EQ(base::dump(j["hooks"][1]),
            R"({"async":false,"current_hash":")" + result.hooks[1].current_hash +
                R"(","display_order":1,"enabled":false,"event_name":"PreToolUse","handler_type":"prompt",)"
                R"("key":")" + pre + R"(0:1","requires_trust":false,"source":"user","source_path":")" + user_hooks() +
                R"(","trust_status":"trusted"})");
  EXPECT_EQ(j["hooks"][2]["matcher"], "Bash");
  EXPECT_EQ(j["hooks"][2]["command_windows"], "bw");
  EXPECT_EQ(j["hooks"][2]["async"], true);
  EXPECT_EQ(j["project_hooks_path"], project_hooks);

  // The runner's entries are the same rows with their definitions.
  auto entries = discover_hook_entries(std::nullopt, project);
  ASSERT_EQ(entries.size(), 5u);
  // The entry carries the whole parsed definition, so it can be compared with the handler built by
  // hand above.
  EXPECT_EQ(entries[0].handler, a);
  EXPECT_EQ(entries[4].key, rows[4].key);
}

TEST_F(HooksDiscovery, BadFileIsReportedAndTheOtherStillRead) {
  // The valid handler comes before the bad one, to show that a file is taken or refused as a
  // whole: "ok" must not be listed.
  write(user_hooks(), R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"command","command":"ok"},{"type":"shell"}]}]}})");
  const std::string project = home() + "/proj";
  write(project + "/.vantorel/hooks.json", R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"command","command":"p"}]}]}})");
  auto result = discover_hooks(std::nullopt, project);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_TRUE(result.errors[0].starts_with("failed to parse hooks config " + user_hooks() +
                                           ": unknown variant `shell`, expected one of `command`, `prompt`, `agent` at line 1 column "))
      << result.errors[0];
  ASSERT_EQ(result.hooks.size(), 1u);
  EXPECT_EQ(result.hooks[0].command, "p");
  // The refused file uses up no position, so the project's hook is first.
  EXPECT_EQ(result.hooks[0].display_order, 0u);
  EXPECT_EQ(discover_hook_entries(std::nullopt, project).size(), 1u);
}

TEST_F(HooksDiscovery, SameFileAsUserAndProjectIsListedTwice) {
  const std::string project = home() + "/proj";
  // The user's hooks file is looked for beside the configuration file. With the configuration
  // inside the project's .vantorel directory, both lookups arrive at the same hooks.json.
  const std::string cfg = project + "/.vantorel/config.toml";
  write(project + "/.vantorel/hooks.json", R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"command","command":"p"}]}]}})");
  auto result = discover_hooks(cfg, project);
  ASSERT_EQ(result.hooks.size(), 2u);
  // The key is built from the path and not from the source, so the two rows share it and any state
  // stored under it. Only source and display_order tell them apart.
  EXPECT_EQ(result.hooks[0].key, result.hooks[1].key);
  EXPECT_EQ(result.hooks[0].source, HookSource::User);
  EXPECT_EQ(result.hooks[1].source, HookSource::Project);
  EXPECT_EQ(result.hooks[1].display_order, 1u);
}

TEST(HookMatching, ExactNamesOnly) {
  HookDiscoveryEntry any;
  // An entry without a matcher applies to everything, also when there is no name to compare.
  EXPECT_TRUE(any.matches(std::nullopt));
  EXPECT_TRUE(any.matches("Bash"));
  HookDiscoveryEntry bash;
  bash.matcher = "Bash";
  EXPECT_TRUE(bash.matches("Bash"));
  // The comparison is of whole names and minds case: neither a prefix, a longer name nor another
  // case matches.
  for (auto name : {"bash", "Bash2", "", "Ba"}) EXPECT_FALSE(bash.matches(name)) << name;
  EXPECT_FALSE(bash.matches(std::nullopt));
  HookDiscoveryEntry empty;
  // An empty matcher is not the same as none. It is compared like any other text, so it matches
  // the empty name but not a missing one.
  empty.matcher = "";
  EXPECT_TRUE(empty.matches(""));
  EXPECT_FALSE(empty.matches(std::nullopt));
}

}  // namespace
}  // namespace vantorel::core::handler::hooks
