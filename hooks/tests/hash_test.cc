#include <gtest/gtest.h>

#include "base/json.h"
#include "hooks/hash.h"
#include "hooks/parse.h"

namespace vantorel::hooks {
namespace {

HookHandlerConfig handler_of(const std::string& json_text) {
  auto file = parse_hooks_file(R"({"hooks":{"PreToolUse":[{"hooks":[)" + json_text + "]}]}}");
  EXPECT_TRUE(file.has_value()) << (file ? "" : file.error());
  if (!file || file->hooks.pre_tool_use.empty()) return {};
  return file->hooks.pre_tool_use.at(0).hooks.at(0);
}

TEST(HookHash, CanonicalTextAndDigest) {
  auto echo = handler_of(R"({"type":"command","command":"echo hi"})");
  EXPECT_EQ(hook_hash_input(HookEventName::PreToolUse, std::nullopt, echo),
            R"({"event_name":"PreToolUse","matcher":null,"handler":{"type":"command","command":"echo hi",)"
            R"("commandWindows":null,"timeout":null,"async":false,"statusMessage":null}})");
  EXPECT_EQ(compute_hook_hash(HookEventName::PreToolUse, std::nullopt, echo),
            "cc577082a7e1f78748c153038902b4e91ee8d6ba751e740affd37ac172191fc2");

  auto full = handler_of(
      R"({"type":"command","command":"x","command_windows":"w","timeout_sec":30,"async":true,"statusMessage":"s"})");
  EXPECT_EQ(hook_hash_input(HookEventName::SessionStart, "Bash", full),
            R"({"event_name":"SessionStart","matcher":"Bash","handler":{"type":"command","command":"x",)"
            R"("commandWindows":"w","timeout":30,"async":true,"statusMessage":"s"}})");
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
  EXPECT_EQ(hash(R"({"type":"command","command":"x","status_message":"ignored"})"), base);
  EXPECT_EQ(hash(R"({"type":"command","command":"x","timeout":null})"), base);
  EXPECT_NE(hash(R"({"type":"command","command":"x","async":true})"), base);
  EXPECT_EQ(hash(R"({"type":"command","command":"x","timeout":30})"),
            hash(R"({"type":"command","command":"x","timeout_sec":30})"));
  EXPECT_EQ(hash(R"({"type":"command","command":"x","commandWindows":"w"})"),
            hash(R"({"type":"command","command":"x","command_windows":"w"})"));
}

}  // namespace
}  // namespace vantorel::hooks
