#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/router.h"
#include "core/services.h"

namespace vantorel::core::handler {

namespace {

std::string route_line(const std::string& method, RuntimeProfile p = RuntimeProfile::Local) {
  Request request;
  request.id = "r";
  request.method = method;
  request.params = Json{{"x", 1}};
  RouterContext context;
  context.profile = p;
  return route(std::move(request), context).to_line();
}

std::string error_line(int code, const std::string& message) {
  return Response::err(std::string("r"), code, message).to_line();
}

TEST(Router, AnswersEveryFamilyOnTheCommandLineRoad) {
  struct Case {
    std::string method;
    std::string line;
  };
  const Case cases[] = {
      {"ping", R"({"id":"r","result":"pong"})"},
      {"version", R"({"id":"r","result":"0.2.1"})"},
      {"Ping", error_line(-1, "unknown method: Ping")},
      {" ping", error_line(-1, "unknown method:  ping")},
      {"", error_line(-1, "unknown method: ")},
      {"permission.other", error_line(-1, "unknown method: permission.other")},
      {"permission.respond", error_line(-3, "permission broker not available")},
      {"permission.set_hold", error_line(-3, "permission broker not available")},
      {"permission.set_yolo_mode", error_line(-3, "security context not available")},
      {"permission.grant_session", error_line(-3, "security context not available")},
      {"permission.get_yolo_mode", error_line(-3, "security context not available")},
      {"backup.list-turns", error_line(-3, "security context not available")},
      {"config.nope", error_line(-1, "unknown config method: config.nope")},
      {"hooks.nope", error_line(-1, "unknown hooks method: hooks.nope")},
      {"ocr.", error_line(-1, "unknown OCR method: ocr.")},
      {"python-runtime.x", error_line(-1, "unknown python-runtime method: python-runtime.x")},
      {"skills.Discover", error_line(-1, "unknown skills method: skills.Discover")},
      {"temporal.x", error_line(-1, "unknown temporal method: temporal.x")},
      {"tool.respond", error_line(-1, "unknown tool method: tool.respond")},
      {"weixin.x", error_line(-1, "unknown weixin method: weixin.x")},
      {"tool.update", error_line(-1, "unknown tool method: tool.update")},
      {"agent.chat", error_line(-1, "unknown method: agent.chat")},
      {"request.cancel", error_line(-1, "unknown method: request.cancel")},
      {"agent.cancel", error_line(-1, "unknown method: agent.cancel")},
      {"toolx", error_line(-1, "unknown method: toolx")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(route_line(c.method), c.line);
  }
  // The one-shot entry is the same router with nothing shared.
  Request request;
  request.method = "version";
  EXPECT_EQ(route(std::move(request), RouterContext::one_shot()).to_line(), R"({"id":null,"result":"0.2.1"})");
}

TEST(Router, CloudProfileGateComesBeforeEverythingElse) {
  const std::string refused = "method is not allowed in cloud profile: ";
  EXPECT_EQ(route_line("permission.set_hold", RuntimeProfile::Cloud), error_line(-1, refused + "permission.set_hold"));
  EXPECT_EQ(route_line("config.load", RuntimeProfile::Cloud), error_line(-1, refused + "config.load"));
  EXPECT_EQ(route_line("backup.list-turns", RuntimeProfile::Cloud), error_line(-1, refused + "backup.list-turns"));
  // Allowed methods go on to their owners.
  EXPECT_EQ(route_line("permission.respond", RuntimeProfile::Cloud), error_line(-3, "permission broker not available"));
  EXPECT_EQ(route_line("ping", RuntimeProfile::Cloud), R"({"id":"r","result":"pong"})");
  EXPECT_EQ(route_line("temporal.x", RuntimeProfile::Cloud), error_line(-1, "unknown temporal method: temporal.x"));
}

}  // namespace
// Requests that can wait on the outside world (another process's lock
// among it) take the long lane; the rest, unknown names included, never
// queue behind them.
TEST(Router, EachMethodHasItsLane) {
  for (const char* m :
       {"agent.chat", "agent.start", "agent.compact", "agent.nope", "tool.execute", "ocr.check", "ocr.status", "ocr.install",
        "ocr.recognize", "python-runtime.prepare", "python-runtime.status", "backup.rollback",
        "weixin.poll-live-once", "weixin.send-text-live", "weixin.send-media-live", "weixin.get-upload-url-live",
        "session.append", "session.append-all", "session.edit-message", "session.delete-message", "session.fork",
        "session.delete", "session.delete-intent", "session.save-compaction", "session.backfill-record-ids",
        "session.migrate-legacy-store", "config.save", "config.set-default", "config.add-provider",
        "config.edit-provider", "config.remove-provider", "config.set-language", "config.set-skills-root",
        "config.set-system-prompt", "config.set-channel", "hooks.trust", "hooks.set-enabled"}) {
    EXPECT_EQ(method_row(m).lane, Lane::kLong) << m;
  }
  for (const char* m : {"config.get-language", "config.load", "config.get-provider", "session.list",
                        "session.load", "session.load-records", "session.exists", "session.load-compaction",
                        "session.list-delete-states", "session.prompt-history-step", "session.appends",
                        "skills.discover", "temporal.resolve", "images.save", "hooks.list",
                        "permission.set_yolo_mode", "tool.list", "backup.begin-turn", "tool.executes", "agent", "nope",
                        ""}) {
    EXPECT_EQ(method_row(m).lane, Lane::kQuick) << m;
  }
}

// The stdio reader answers a method itself only when it waits for nothing:
// the server's own, the permission answers, and the Weixin steps answered
// from the request alone; every Weixin call that reaches the gateway, and
// every name outside the list, goes to a task.
TEST(Router, OnlyWhatWaitsForNothingIsAnsweredOnTheReader) {
  for (const char* m : {"ping", "version", "permission.respond", "permission.set_hold", "permission.get_yolo_mode",
                        "weixin.normalize-config", "weixin.build-updates-request", "weixin.parse-updates-response",
                        "weixin.parse-poll-result", "weixin.poll-once", "weixin.normalize-inbound", "weixin.plan-batch",
                        "weixin.simulate-runtime", "weixin.run-transport-sequence"}) {
    EXPECT_EQ(method_row(m).lane, Lane::kReader) << m;
  }
  for (const char* m : {"weixin.poll-live-once", "weixin.send-text-live", "weixin.send-media-live",
                        "weixin.get-upload-url-live", "weixin.poll-once ", "weixin.Poll-once", "weixin.", "weixin",
                        "poll-once", "config.get-language", "session.list", ""}) {
    EXPECT_NE(method_row(m).lane, Lane::kReader) << m;
  }
}

// Every row is the row of its name, and names no row lists get their
// family's unknown-method answer (or the router's), taking no lock; those
// of a family answered in a task are quick.
TEST(Router, EveryRowIsFoundByItsNameAndTheRestAreUnknown) {
  std::set<std::string_view> names;
  for (const MethodRow& row : method_rows()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_EQ(&method_row(row.name), &row) << row.name;
    // An "agent." method is the streaming road's; every other row has its
    // handler.
    EXPECT_EQ(row.handle == nullptr, row.name.starts_with("agent.")) << row.name;
  }
  const std::vector<std::pair<std::string, std::string>> unknown = {
      {"session.nope", "unknown session method: session.nope"},
      {"config.nope", "unknown config method: config.nope"},
      {"agent.nope", "unknown method: agent.nope"},
      {"ocr.nope", "unknown OCR method: ocr.nope"},
      {"weixin.nope", "unknown weixin method: weixin.nope"},
      {"nope", "unknown method: nope"},
  };
  for (const auto& [method, message] : unknown) {
    const MethodRow& row = method_row(method);
    if (row.handle != nullptr) {
      EXPECT_EQ(row.lane, Lane::kQuick) << method;
    }
    EXPECT_EQ(row.locks, Locks::kNone) << method;
    EXPECT_EQ(row.cancel, Cancel::kUnreached) << method;
    EXPECT_EQ(route_line(method), error_line(-1, message));
  }
}

// A family's own table and the router's rows name the same methods: a
// method the family serves without a row would be served in the quick
// lane, with no lock and no cancel; a row the family does not serve would
// answer its unknown-method error. Every row with a family's prefix is
// served by that family's handler, and every row but the router's own
// ("ping", "version") belongs to a family.
TEST(Router, EveryFamilysMethodsAreExactlyItsRows) {
  std::set<std::string_view> served_by_families;
  for (const MethodFamily& family : method_families()) {
    SCOPED_TRACE(family.prefix);
    const auto served = family.names();
    EXPECT_FALSE(served.empty());
    for (std::string_view name : served) {
      EXPECT_TRUE(name.starts_with(family.prefix)) << name;
      const MethodRow& row = method_row(name);
      EXPECT_EQ(row.name, name) << name << " has no row";
      EXPECT_EQ(row.handle, family.unknown.handle) << name;
      served_by_families.insert(name);
    }
    for (const MethodRow& row : method_rows()) {
      if (!row.name.starts_with(family.prefix)) continue;
      EXPECT_NE(std::find(served.begin(), served.end(), row.name), served.end()) << row.name << " is not served";
    }
  }
  for (const MethodRow& row : method_rows()) {
    if (row.name == "ping" || row.name == "version") continue;
    EXPECT_TRUE(served_by_families.contains(row.name)) << row.name;
  }
}

// Each lock row orders its request behind the sessions its method names
// in the keys it reads, and no other: a stray "session_ids" on an append,
// or a "session_id" on a deletion by list, orders nothing.
TEST(Router, EachLockRowReadsOnlyItsOwnKeys) {
  const std::map<Locks, std::set<std::string>> named = {
      {Locks::kSessionFile, {"one"}},
      {Locks::kRunSession, {"one"}},
      {Locks::kSessionFiles, {"list"}},
      {Locks::kTombstones, {"one"}},
      {Locks::kTombstonesOfSessions, {"list", "linked"}},
      {Locks::kConfigFile, {}},
  };
  const std::string dir = ::testing::TempDir() + "router-keys";
  RouterContext context;
  context.services = Services::minimal();
  for (const MethodRow& row : method_rows()) {
    if (row.locks == Locks::kNone) continue;
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(named.contains(row.locks));
    Request request;
    request.method = std::string(row.name);
    request.params = Json{{"sessions_dir", dir},
                          {"config_path", dir + "/config.toml"},
                          {"session_id", "one"},
                          {"session_ids", Json::array({"list"})},
                          {"linked_session_id", "linked"}};
    std::set<std::string> ordered;
    for (const auto& path : locks_waited_for(row, request, context).order) {
      if (path.extension() == ".jsonl") ordered.insert(path.stem().string());
    }
    EXPECT_EQ(ordered, named.at(row.locks));
  }
}

}  // namespace vantorel::core::handler
