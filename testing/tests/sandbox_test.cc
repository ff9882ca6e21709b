// The sandbox's driver of a running stdio process: answers are found by id,
// events are collected on the way, and permission requests are answered as
// the test says. A shell script stands in for the runtime here, so the
// exchange is checked from both sides.

#include "testing/sandbox.h"

#include <gtest/gtest.h>

namespace vantorel::testing {
namespace {

// Prints a permission request, echoes the reply it gets to standard error,
// acknowledges it, then prints an unrelated event and the answer to "x".
constexpr const char* kScript =
    R"(echo '{"data":{"request_id":"perm-1","tool":"write"},"event":"permission_request","id":"perm-1"}'; )"
    R"(read reply; echo "$reply" >&2; )"
    R"(echo '{"id":"sandbox-permission-1","result":{"resolved":true}}'; )"
    R"(echo '{"data":{"text":"hi"},"event":"text_delta","id":"x"}'; )"
    R"(echo '{"id":"x","result":"done"}'; cat >/dev/null)";

std::unique_ptr<StdioHost> scripted_host() {
  ChildSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", kScript};
  auto child = Child::start(spec);
  EXPECT_TRUE(child.has_value());
  return child ? std::make_unique<StdioHost>(std::move(*child)) : nullptr;
}

TEST(StdioHost, AnswersPermissionRequestsAndCollectsEventsOnTheWay) {
  auto host = scripted_host();
  ASSERT_NE(host, nullptr);
  std::vector<base::Json> seen;
  host->answer_permissions([&](const base::Json& event) -> std::optional<PermissionReply> {
    seen.push_back(event);
    return PermissionReply{"allow", "session"};
  });
  std::vector<std::string> events;
  EXPECT_EQ(host->read_until_answer("x", &events), R"({"id":"x","result":"done"})");
  // The acknowledgement of the driver's own reply is not an event of the test.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].find(R"("event":"permission_request")") != std::string::npos) << events[0];
  EXPECT_EQ(events[1], R"({"data":{"text":"hi"},"event":"text_delta","id":"x"})");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["data"]["tool"], "write");
  EXPECT_EQ(host->finish(), 0);
  EXPECT_EQ(last_line(host->child().stderr_until_end()),
            R"({"id":"sandbox-permission-1","method":"permission.respond",)"
            R"("params":{"decision":"allow","request_id":"perm-1","scope":"session"}})");
}

TEST(StdioHost, WithoutAnAnswererRequestsAreOnlyCollected) {
  auto host = scripted_host();
  ASSERT_NE(host, nullptr);
  std::vector<std::string> events;
  // Nobody replies, so the script waits: the answer never comes.
  EXPECT_EQ(host->read_until_answer("x", &events, std::chrono::milliseconds(300)), std::nullopt);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].find("permission_request") != std::string::npos);
}

}  // namespace
}  // namespace vantorel::testing
