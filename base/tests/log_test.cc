#include <gtest/gtest.h>

#include "base/log.h"

namespace vantorel::base {
namespace {

TEST(Log, DirectiveFilter) {
  struct Case {
    const char* filter;
    const char* target;
    log::Level level;
    bool enabled;
  } cases[] = {
      {"info", "core", log::Level::Info, true},
      {"info", "core", log::Level::Debug, false},
      {"warn,ai=debug", "ai", log::Level::Debug, true},
      {"warn,ai=debug", "ai::retry", log::Level::Debug, true},
      {"warn,ai=debug", "aix", log::Level::Debug, false},
      {"warn,ai=debug", "core", log::Level::Info, false},
      {"x=nope", "core", log::Level::Info, true},  // unparsable falls back to info
      {"x=nope", "core", log::Level::Debug, false},
      // A directive for one target leaves the default level for the others.
      {"nosuchmodule=debug", "core", log::Level::Error, true},
      {"nosuchmodule=debug", "core", log::Level::Info, true},
      {"nosuchmodule=debug", "core", log::Level::Debug, false},
      {"ai=debug", "ai", log::Level::Debug, true},
      {"ai=warn", "ai", log::Level::Info, false},
      {"ai=warn", "core::stdio", log::Level::Info, true},
  };
  for (const auto& c : cases) {
    log::set_filter(c.filter);
    EXPECT_EQ(log::enabled(c.level, c.target), c.enabled) << c.filter << " " << c.target;
  }
  log::set_filter("info");
}

// Every target answers to its long name ("vantorel_tools::run_process",
// "vantorel_cli_core::handler") as well as to its short one, on either side.
TEST(Log, LongAndShortTargetNames) {
  struct Case {
    const char* filter;
    const char* target;
    bool debug_enabled;
  } cases[] = {
      {"vantorel_tools::run_process=debug", "tools::run_process", true},
      {"tools::run_process=debug", "tools::run_process", true},
      {"vantorel_tools=debug", "tools::run_process", true},
      {"vantorel_tools::run_process=debug", "tools::run_processes", false},
      {"vantorel_tools::run_process=debug", "tools::python_runtime", false},
      {"vantorel_tools::run_process=debug", "tools", false},
      {"vantorel_cli_core::handler=debug", "core::handler::permission", true},
      {"vantorel_cli_core=debug", "core::stdio", true},
      {"vantorel_session=debug", "session", true},
      {"vantorel_ai::http=debug", "ai::http", true},
      {"vantorel_ai::http=debug", "ai::retry", false},
      {"core::agent=debug", "vantorel_core::agent", true},
      {"vantorel_core=debug", "vantorel_core::agent", true},
      {"vantorel_=debug", "core", false},
      {"debug,vantorel_tools::run_process=warn", "tools::run_process", false},
      {"debug,vantorel_tools::run_process=warn", "tools::policy", true},
      {"vantorel_tools::run_process", "tools::run_process", true},  // a bare target enables all
  };
  for (const auto& c : cases) {
    log::set_filter(c.filter);
    EXPECT_EQ(log::enabled(log::Level::Debug, c.target), c.debug_enabled) << c.filter << " " << c.target;
  }
  log::set_filter("info");
}

TEST(Log, FieldValuesCannotForgeLines) {
  EXPECT_EQ(log::render("request received", {{"id", "7"}, {"n", 3}}), "request received id=7 n=3");
  EXPECT_EQ(log::render("m", {{"id", "a b"}, {"e", ""}}), R"(m id="a b" e="")");
  EXPECT_EQ(log::render("m", {{"id", "x\n2026-01-01 ERROR forged"}}), R"(m id="x\n2026-01-01 ERROR forged")");
  EXPECT_EQ(log::render("m", {{"v", "q\"\\\x01"}}), R"(m v="q\"\\\x01")");
}

}  // namespace
}  // namespace vantorel::base
