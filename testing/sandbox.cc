#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include "testing/closed_port.h"

namespace vantorel::testing {

EnvChanges closed_network_env() {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(closed_port());
  EnvChanges env;
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) env[name] = proxy;
  for (const char* name : {"ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy", "UV_DEFAULT_INDEX", "UV_INDEX_URL",
                           "UV_INDEX", "PIP_INDEX_URL"}) {
    env[name] = std::nullopt;
  }
  return env;
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// The id of a parsed protocol line, when it is a string.
std::optional<std::string> id_of(const base::Json& line) {
  if (!line.is_object()) return std::nullopt;
  auto it = line.find("id");
  if (it == line.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_event(const base::Json& line) { return line.is_object() && line.contains("event"); }

}  // namespace

bool StdioHost::send(std::string_view line) { return child_->write_line(line); }

void StdioHost::maybe_answer_permission(const base::Json& line) {
  if (!answerer_ || !line.is_object() || line.value("event", "") != "permission_request") return;
  auto reply = answerer_(line);
  if (!reply) return;
  base::Json params = {{"request_id", line["data"].value("request_id", "")}, {"decision", reply->decision}};
  if (reply->scope) params["scope"] = *reply->scope;
  std::string id = "sandbox-permission-" + std::to_string(++next_reply_);
  own_ids_.insert(id);
  send(base::dump(base::Json{{"id", id}, {"method", "permission.respond"}, {"params", std::move(params)}}));
}

std::optional<std::string> StdioHost::read_until_answer(const std::string& id, std::vector<std::string>* events,
                                                        std::chrono::milliseconds timeout) {
  auto deadline = SteadyClock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left <= 0ms) return std::nullopt;
    auto line = child_->read_line(left);
    if (!line) return std::nullopt;
    auto parsed = base::parse(*line);
    base::Json json = parsed ? std::move(*parsed) : base::Json();
    auto line_id = id_of(json);
    if (!is_event(json) && line_id == id) return line;
    if (!is_event(json) && line_id && own_ids_.erase(*line_id) > 0) continue;  // the answer to a reply of ours
    if (events != nullptr) events->push_back(*line);
    maybe_answer_permission(json);
  }
}

std::optional<std::string> StdioHost::request(const std::string& line, std::vector<std::string>* events,
                                              std::chrono::milliseconds timeout) {
  auto parsed = base::parse(line);
  auto id = parsed ? id_of(*parsed) : std::nullopt;
  if (!id) {
    ADD_FAILURE() << "a request for StdioHost::request needs a string id: " << line;
    return std::nullopt;
  }
  if (!send(line)) return std::nullopt;
  return read_until_answer(*id, events, timeout);
}

std::optional<int> StdioHost::finish(std::chrono::milliseconds timeout) {
  child_->close_stdin();
  return child_->wait(timeout);
}

ChildSpec Sandbox::spec(std::vector<std::string> args, const EnvChanges& env) const {
  ChildSpec s;
  s.program = VANTOREL_BINARY;
  s.args = std::move(args);
  s.env = {{"HOME", home().string()},
           {"VANTOREL_LOCK_FILE", lock_file().string()},
           {"VANTOREL_LOG", std::nullopt},
           {"NO_COLOR", "1"}};
  for (const auto& [name, value] : env) s.env[name] = value;
  return s;
}

std::string Sandbox::ask(const std::string& line) {
  auto r = run_with_input(spec(), {line});
  EXPECT_EQ(r.status, 0) << line << "\n" << r.stderr_text;
  EXPECT_EQ(r.stdout_lines.size(), 1u) << line;
  return r.stdout_lines.empty() ? "" : r.stdout_lines.front();
}

RunResult Sandbox::run(const std::vector<std::string>& lines, const EnvChanges& env, std::vector<std::string> args) {
  return run_with_input(spec(std::move(args), env), lines);
}

std::unique_ptr<StdioHost> Sandbox::start(const EnvChanges& env) {
  auto child = Child::start(spec({"stdio"}, env));
  if (!child) {
    ADD_FAILURE() << "cannot start the binary: " << child.error();
    return nullptr;
  }
  return std::make_unique<StdioHost>(std::move(*child));
}

std::unique_ptr<StdioHost> Sandbox::start_in(const std::filesystem::path& cwd, const EnvChanges& env) {
  ChildSpec in_cwd = spec({"stdio"}, env);
  in_cwd.cwd = cwd;
  auto child = Child::start(in_cwd);
  if (!child) {
    ADD_FAILURE() << "cannot start the binary: " << child.error();
    return nullptr;
  }
  return std::make_unique<StdioHost>(std::move(*child));
}

}  // namespace vantorel::testing
