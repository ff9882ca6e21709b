#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/handler/ocr.h"
#include "core/handler/python_runtime.h"
#include "core/handler/security_context.h"
#include "core/handler/temporal.h"
#include "core/handler/tool.h"

namespace vantorel::core::handler {

namespace {

namespace fs = std::filesystem;
using profile::RuntimeProfile;

Request make(std::string method, std::optional<Json> params) {
  Request r;
  r.id = "1";
  r.method = std::move(method);
  r.params = std::move(params);
  return r;
}

std::string err(int code, const std::string& message) { return Response::err(std::string("1"), code, message).to_line(); }

TEST(ResidentMethods, AnswersAndErrorsOfEachFamily) {
  struct Case {
    std::function<Response()> call;
    std::string line;
  };
  auto req = [](const char* method, const char* params) {
    return make(method, params ? std::optional<Json>(Json::parse(params)) : std::nullopt);
  };
  auto tool_list = [&](const char* params) {
    return tool::handle_with_profile(req("tool.list", params), RuntimeProfile::Local, std::nullopt, nullptr);
  };
  const Case cases[] = {
      {[&] { return tool_list(R"({"kind":"Static"})"); },
       err(-2, R"(invalid kind: "Static" (expected "static" | "deferred" | "all"))")},
      {[&] { return tool_list(R"({"kind":"a\"b\\"})"); },
       err(-2, R"(invalid kind: "a\"b\\" (expected "static" | "deferred" | "all"))")},
      {[&] { return tool_list(R"({"kind":5})"); }, R"({"id":"1","result":{"kind":"all","tools":[],"total":0}})"},
      {[&] { return tool_list(R"({"kind":"deferred"})"); },
       R"({"id":"1","result":{"kind":"deferred","tools":[],"total":0}})"},
      {[&] {
         return tool::handle_with_profile(req("tool.update", "{}"), RuntimeProfile::Local, std::nullopt, nullptr);
       },
       err(-1, "unknown tool method: tool.update")},
      {[&] { return temporal::handle(req("temporal.x", "{}")); }, err(-1, "unknown temporal method: temporal.x")},
      {[&] { return temporal::handle(req("temporal.resolve", nullptr)); }, err(-2, "missing params")},
      {[&] { return temporal::handle(req("temporal.resolve", R"({"text":"tomorrow"})")); },
       err(-2, "invalid temporal.resolve params")},
      {[&] {
         return temporal::handle(req("temporal.resolve",
                                     R"({"text":"x","reference_time":"2024-01-02T03:04:05","timezone":"Mars/Base"})"));
       },
       err(-2, "invalid timezone Mars/Base: failed to parse timezone")},
      {[&] { return ocr::handle(req("ocr.recognize", "{}"), std::nullopt); }, err(-2, "missing params.path")},
      {[&] { return ocr::handle(req("ocr.recognize", nullptr), std::nullopt); }, err(-2, "missing params.path")},
      {[&] { return ocr::handle(req("ocr.recognize", R"({"path":null})"), std::nullopt); },
       err(-3, "OCR engine is not available in this build")},
      {[&] { return ocr::handle(req("ocr.", nullptr), std::nullopt); }, err(-1, "unknown OCR method: ocr.")},
      {[&] { return python_runtime::handle(req("python-runtime.abandon", nullptr)); },
       R"({"id":"1","result":{"ok":true}})"},
      {[&] { return python_runtime::handle(req("python-runtime.status", R"({"runtime_scope":"Workspace"})")); },
       R"({"id":"1","result":{"snapshot":null}})"},
      {[&] { return python_runtime::handle(req("python-runtime.prepare", "{}")); },
       err(-2, "managed Python runtime is not available in this build")},
      {[&] { return python_runtime::handle(req("python-runtime.x", "{}")); },
       err(-1, "unknown python-runtime method: python-runtime.x")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call().to_line(), c.line);
}

TEST(ResidentMethods, OcrParametersAndToolResults) {
  EXPECT_EQ(ocr::action_params(make("ocr.status", std::nullopt), "status"), Json({{"action", "status"}}));
  EXPECT_EQ(ocr::action_params(make("ocr.check", Json{{"cwd", "/tmp"}, {"action", "install"}, {"k", 1}}), "check"),
            Json({{"action", "check"}, {"k", 1}}));
  EXPECT_EQ(ocr::action_params(make("ocr.check", Json::array({1})), "check"), Json::array({1}));
  EXPECT_EQ(ocr::resolve_cwd(make("ocr.check", Json{{"cwd", "/tmp"}})), "/tmp");

  using tools::types::ToolContent;
  using tools::types::ToolResult;
  ToolResult two{{ToolContent::text("{\"a\":"), ToolContent::image("d", "image/png"), ToolContent::text("1}")}, false};
  EXPECT_EQ(ocr::tool_result_to_response("1", two).to_line(), R"({"id":"1","result":{"a":1}})");
  auto bad = ocr::tool_result_to_response("1", ToolResult::text("not json")).to_line();
  EXPECT_TRUE(bad.starts_with(R"({"id":"1","error":{"code":-3,"message":"failed to decode OCR response: )")) << bad;
}

TEST(ResidentMethods, TemporalResolutionCarriesTheReference) {
  auto r = temporal::handle(make("temporal.resolve", Json{{"text", " tomorrow "},
                                                         {"reference_time", "2024-03-01T09:05:00"},
                                                         {"timezone", "Europe/Berlin"},
                                                         {"locale_hint", "en"}}));
  ASSERT_FALSE(r.is_error()) << r.to_line();
  EXPECT_EQ((*r.result)["reference_date"], "2024-03-01");
  EXPECT_EQ((*r.result)["reference_time"], "09:05");
  EXPECT_EQ((*r.result)["reference_weekday"], "Friday");
  EXPECT_EQ((*r.result)["language"], "En");
  EXPECT_EQ((*r.result)["timezone"], "Europe/Berlin");
  EXPECT_EQ((*r.result)["matched"], true);
  EXPECT_EQ((*r.result)["scope"], "Relative");
  EXPECT_EQ((*r.result)["target_date"], "2024-03-02");

  auto bad = temporal::handle(
      make("temporal.resolve", Json{{"text", "x"}, {"reference_time", "2024-02-30T00:00:00"}, {"timezone", "UTC"}}));
  EXPECT_EQ(bad.to_line(), err(-2, "invalid datetime 2024-02-30T00:00:00: input is out of range"));
  EXPECT_EQ(temporal::parse_locale_hint("zh-Hant"), temporal::TemporalLanguage::ZhHant);
  EXPECT_EQ(temporal::parse_locale_hint("zh-CN"), temporal::TemporalLanguage::Unknown);
}

TEST(SecurityContextBackups, OneManagerPerWorkspaceKey) {
  std::atomic<int> created{0};
  char tmpl[] = "/tmp/guard-backup-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path root(tmpl);
  BackupMap map([&](const fs::path& ws) -> tools::backup::BackupResult<std::shared_ptr<tools::backup::BackupManager>> {
    ++created;
    if (ws.filename() == "fails") return std::unexpected(tools::backup::BackupError::other("no room"));
    // The placeholder's session directory lives under HOME; point it here.
    return tools::backup::BackupManager::create_session(root / ws.relative_path());
  });

  // Concurrent first calls share one manager.
  std::vector<std::shared_ptr<tools::backup::BackupManager>> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = map.ensure("/w/a"); });
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (auto& m : seen) EXPECT_EQ(m, seen[0]);
  EXPECT_EQ(created.load(), 1);

  EXPECT_EQ(map.ensure("/w/a/"), seen[0]);
  EXPECT_EQ(map.ensure("/w//./a"), seen[0]);
  EXPECT_NE(map.ensure("/w/b/../a"), seen[0]);  // ".." is not resolved
  EXPECT_EQ(created.load(), 2);

  EXPECT_EQ(map.ensure("/w/fails"), nullptr);
  EXPECT_EQ(map.ensure("/w/fails"), nullptr);
  EXPECT_EQ(created.load(), 4);  // a failure is not remembered
  fs::remove_all(root);
}

TEST(SecurityContextBackups, SessionDirectoryUnderTheCheckpointsRoot) {
  char tmpl[] = "/tmp/guard-home-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", tmpl, 1);
  auto manager = tools::backup::BackupManager::create_session("/some/workspace");
  setenv("HOME", old_home.c_str(), 1);
  ASSERT_TRUE(manager) << manager.error().message;
  fs::path dir = (*manager)->session_dir();
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(dir.parent_path().parent_path(), fs::path(tmpl) / ".vantorel" / "checkpoints");
  EXPECT_EQ(dir.filename().string().size(), 36u);
  EXPECT_EQ(dir.parent_path().filename(), tools::backup::workspace_key("/some/workspace"));
  // Checkpoints hold copies of user files: no level is open to others.
  for (const fs::path& level : {dir, dir.parent_path(), dir.parent_path().parent_path()}) {
    EXPECT_EQ(fs::status(level).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
        << level;
  }
  EXPECT_EQ(tools::backup::workspace_key("/some//./workspace/"), tools::backup::workspace_key("/some/workspace"));
  EXPECT_NE(tools::backup::workspace_key("./a"), tools::backup::workspace_key("a"));
  fs::remove_all(tmpl);
}

}  // namespace

}  // namespace vantorel::core::handler
