#include <gtest/gtest.h>

#include "protocol/profile.h"

namespace vantorel::protocol {
namespace {

TEST(RuntimeProfile, AllowListsOfCloud) {
  for (const char* m : {"ping", "version", "tool.list", "tool.execute", "tool.update", "tool.respond", "agent.cancel",
                        "request.cancel", "permission.respond", "agent.chat", "agent.", "session.list", "temporal.resolve"}) {
    EXPECT_TRUE(allows_method(RuntimeProfile::Cloud, m)) << m;
  }
  for (const char* m : {"config.load", "permission.set_hold", "tool.other", "hooks.list", "agent", "Ping", ""}) {
    EXPECT_FALSE(allows_method(RuntimeProfile::Cloud, m)) << m;
    EXPECT_TRUE(allows_method(RuntimeProfile::Local, m)) << m;
  }
  for (const char* t : {"ls", "read", "edit", "glob", "grep", "write", "web_fetch", "web_search", "run_process"}) {
    EXPECT_TRUE(allows_tool(RuntimeProfile::Cloud, t)) << t;
  }
  for (const char* t : {"python_execute", "render_ui", "preview_media", "ocr", "tool_search", "my_host_tool"}) {
    EXPECT_FALSE(allows_tool(RuntimeProfile::Cloud, t)) << t;
    EXPECT_TRUE(allows_tool(RuntimeProfile::Local, t)) << t;
  }
}

}  // namespace
}  // namespace vantorel::protocol
