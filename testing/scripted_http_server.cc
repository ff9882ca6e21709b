#include "testing/scripted_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/text.h"
#include "testing/request_schema.h"
#include "net/status.h"

namespace vantorel::testing {

namespace {

// "HTTP/1.1 404 Not Found"; a code without a reason phrase ends in its
// number and a space, as HTTP allows.
std::string status_line(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(net::reason_phrase(status));
}

// The monotonic clock in nanoseconds as Step::kStampWidth decimal digits.
void write_stamp(char* at) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  auto ns = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
  for (std::size_t i = Step::kStampWidth; i > 0; --i) {
    at[i - 1] = static_cast<char>('0' + ns % 10);
    ns /= 10;
  }
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string sse_head(int status) {
  return status_line(status) + "\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
}

std::string sse_event_text(const SseEvent& event) {
  std::string out;
  if (!event.event.empty()) out += "event: " + event.event + "\n";
  std::size_t start = 0;
  while (true) {
    std::size_t nl = event.data.find('\n', start);
    out += "data: " + event.data.substr(start, nl == std::string::npos ? std::string::npos : nl - start) + "\n";
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  out += "\n";
  return out;
}

ScriptedResponse sse_response(const std::vector<SseEvent>& events) {
  ScriptedResponse r;
  r.steps.push_back(Step::send(sse_head(200)));
  for (const auto& e : events) r.steps.push_back(Step::send(sse_event_text(e)));
  r.steps.push_back(Step::close());
  return r;
}

ScriptedResponse plain_response(int status, std::string_view body,
                                const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string text = status_line(status) + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  text += "\r\n";
  text += body;
  ScriptedResponse r;
  r.steps.push_back(Step::send(std::move(text)));
  r.steps.push_back(Step::close());
  return r;
}

namespace {

std::expected<std::vector<std::string>, std::string> string_list(const nlohmann::json& turn, const char* key) {
  std::vector<std::string> out;
  if (!turn.contains(key)) return out;
  const auto& list = turn[key];
  if (!list.is_array()) return std::unexpected("\"" + std::string(key) + "\" must be an array of strings");
  for (const auto& item : list) {
    if (!item.is_string()) return std::unexpected("\"" + std::string(key) + "\" must be an array of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::expected<ProviderTurn, std::string> parse_turn(const nlohmann::json& json) {
  if (!json.is_object()) return std::unexpected("\"turn\" must be an object");
  ProviderTurn turn;
  auto reasoning = string_list(json, "reasoning");
  if (!reasoning) return std::unexpected(reasoning.error());
  turn.reasoning = std::move(*reasoning);
  auto text = string_list(json, "text");
  if (!text) return std::unexpected(text.error());
  turn.text = std::move(*text);
  if (json.contains("tool_calls")) {
    if (!json["tool_calls"].is_array()) return std::unexpected("\"tool_calls\" must be an array");
    for (const auto& call : json["tool_calls"]) {
      if (!call.is_object() || !call.contains("name") || !call["name"].is_string()) {
        return std::unexpected("a tool call needs a \"name\" string");
      }
      TurnToolCall c;
      c.name = call["name"].get<std::string>();
      if (call.contains("id")) {
        if (!call["id"].is_string()) return std::unexpected("a tool call's \"id\" must be a string");
        c.id = call["id"].get<std::string>();
      }
      auto arguments = string_list(call, "arguments");
      if (!arguments) return std::unexpected(arguments.error());
      c.argument_chunks = std::move(*arguments);
      turn.tool_calls.push_back(std::move(c));
    }
  }
  if (json.contains("usage")) {
    const auto& usage = json["usage"];
    if (!usage.is_object()) return std::unexpected("\"usage\" must be an object");
    TurnUsage u;
    for (auto [key, field] : {std::pair{"input_tokens", &u.input_tokens}, std::pair{"output_tokens", &u.output_tokens}}) {
      if (!usage.contains(key)) continue;
      if (!usage[key].is_number_unsigned()) return std::unexpected("\"usage\" counts must be whole numbers");
      *field = usage[key].get<std::uint64_t>();
    }
    turn.usage = u;
  }
  if (json.contains("stop_reason")) {
    const auto& stop = json["stop_reason"];
    if (!stop.is_string() || (stop != "end_turn" && stop != "tool_use" && stop != "max_tokens")) {
      return std::unexpected("\"stop_reason\" must be \"end_turn\", \"tool_use\" or \"max_tokens\"");
    }
    turn.stop_reason = stop.get<std::string>();
  }
  if (json.contains("signature")) {
    if (!json["signature"].is_string()) return std::unexpected("\"signature\" must be a string");
    turn.signature = json["signature"].get<std::string>();
  }
  if (json.contains("stamp_text_chunks")) {
    if (!json["stamp_text_chunks"].is_boolean()) return std::unexpected("\"stamp_text_chunks\" must be true or false");
    turn.stamp_text_chunks = json["stamp_text_chunks"].get<bool>();
  }
  return turn;
}

std::expected<std::vector<BodyExpectation>, std::string> parse_expectations(const nlohmann::json& json) {
  if (!json.is_array()) return std::unexpected("\"expect\" must be an array");
  std::vector<BodyExpectation> out;
  for (const auto& item : json) {
    if (!item.is_object() || !item.contains("contains") || !item["contains"].is_string()) {
      return std::unexpected("unknown expectation " + item.dump());
    }
    out.push_back(body_contains(item["contains"].get<std::string>()));
  }
  return out;
}

}  // namespace

std::expected<std::vector<ScriptedResponse>, std::string> parse_script(const nlohmann::json& script) {
  if (!script.is_object() || !script.contains("responses") || !script["responses"].is_array()) {
    return std::unexpected("the script must be an object with a \"responses\" array");
  }
  std::vector<ScriptedResponse> out;
  std::size_t index = 0;
  for (const auto& item : script["responses"]) {
    const std::string where = "response " + std::to_string(index++) + ": ";
    if (!item.is_object()) return std::unexpected(where + "must be an object");
    ScriptedResponse r;
    if (item.contains("turn")) {
      auto turn = parse_turn(item["turn"]);
      if (!turn) return std::unexpected(where + turn.error());
      r = turn_response(std::move(*turn));
    } else if (item.contains("steps")) {
      if (!item["steps"].is_array()) return std::unexpected(where + "\"steps\" must be an array");
      for (const auto& step : item["steps"]) {
        if (step.contains("send") && step["send"].is_string()) {
          r.steps.push_back(Step::send(step["send"].get<std::string>()));
        } else if (step.contains("sleep_ms") && step["sleep_ms"].is_number_unsigned()) {
          r.steps.push_back(Step::sleep(std::chrono::milliseconds(step["sleep_ms"].get<std::uint64_t>())));
        } else if (step.contains("close")) {
          r.steps.push_back(Step::close());
        } else if (step.contains("reset")) {
          r.steps.push_back(Step::reset());
        } else if (step.contains("hold")) {
          r.steps.push_back(Step::hold_open());
        } else {
          return std::unexpected(where + "unknown step " + step.dump());
        }
      }
    } else if (item.contains("sse")) {
      if (!item["sse"].is_array()) return std::unexpected(where + "\"sse\" must be an array");
      std::chrono::milliseconds delay{0};
      if (item.contains("delay_ms")) {
        if (!item["delay_ms"].is_number_unsigned()) return std::unexpected(where + "\"delay_ms\" must be a count");
        delay = std::chrono::milliseconds(item["delay_ms"].get<std::uint64_t>());
      }
      int status = 200;
      if (item.contains("status")) {
        if (!item["status"].is_number_integer()) return std::unexpected(where + "\"status\" must be a number");
        status = item["status"].get<int>();
      }
      r.steps.push_back(Step::send(sse_head(status)));
      for (const auto& ev : item["sse"]) {
        if (!ev.is_object() || !ev.contains("data")) return std::unexpected(where + "an event needs \"data\"");
        SseEvent e;
        if (ev.contains("event") && ev["event"].is_string()) e.event = ev["event"].get<std::string>();
        e.data = ev["data"].is_string() ? ev["data"].get<std::string>() : ev["data"].dump();
        if (delay.count() > 0 && r.steps.size() > 1) r.steps.push_back(Step::sleep(delay));
        r.steps.push_back(Step::send(sse_event_text(e)));
      }
      r.steps.push_back(Step::close());
    } else if (item.contains("status")) {
      if (!item["status"].is_number_integer()) return std::unexpected(where + "\"status\" must be a number");
      std::vector<std::pair<std::string, std::string>> headers;
      if (item.contains("headers")) {
        if (!item["headers"].is_object()) return std::unexpected(where + "\"headers\" must be an object");
        for (const auto& [name, value] : item["headers"].items()) {
          if (!value.is_string()) return std::unexpected(where + "header values must be strings");
          headers.emplace_back(name, value.get<std::string>());
        }
      }
      const std::string body = item.contains("body") && item["body"].is_string() ? item["body"].get<std::string>() : "";
      r = plain_response(item["status"].get<int>(), body, headers);
    } else {
      return std::unexpected(where + "needs \"turn\", \"steps\", \"sse\" or \"status\"");
    }
    if (item.contains("expect")) {
      auto expect = parse_expectations(item["expect"]);
      if (!expect) return std::unexpected(where + expect.error());
      r.expect = std::move(*expect);
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (base::ascii_iequals(n, name)) return v;
  }
  return std::nullopt;
}

nlohmann::json RecordedRequest::to_json() const {
  nlohmann::json h = nlohmann::json::array();
  for (const auto& [n, v] : headers) h.push_back(nlohmann::json::array({n, v}));
  return {{"method", method}, {"path", path}, {"headers", h}, {"body", body}};
}

ScriptedHttpServer::ScriptedHttpServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || ::pipe2(wake_pipe_, O_CLOEXEC) != 0 || ::pipe2(release_pipe_, O_CLOEXEC) != 0) {
    std::perror("scripted HTTP server: socket");
    std::abort();
  }
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    std::perror("scripted HTTP server: bind");
    std::abort();
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  {
    base::MutexLock lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  char c = 1;
  [[maybe_unused]] ssize_t w = ::write(wake_pipe_[1], &c, 1);
  acceptor_.join();
  // No new worker can start now; the list is stable.
  for (auto& t : workers_) t.join();
  ::close(listen_fd_);
  for (int fd : {wake_pipe_[0], wake_pipe_[1], release_pipe_[0], release_pipe_[1]}) ::close(fd);
}

std::string ScriptedHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ScriptedHttpServer::enqueue(ScriptedResponse response) {
  base::MutexLock lock(mutex_);
  script_.push_back(std::move(response));
}

void ScriptedHttpServer::route(std::string method, std::string path, ScriptedResponse response) {
  base::MutexLock lock(mutex_);
  for (auto& r : routes_) {
    if (r.method == method && r.path == path) {
      r.queued.push_back(std::move(response));
      return;
    }
  }
  Route r{std::move(method), std::move(path), {}, std::nullopt};
  r.queued.push_back(std::move(response));
  routes_.push_back(std::move(r));
}

std::optional<ScriptedResponse> ScriptedHttpServer::take_response(const RecordedRequest& request) {
  std::string_view path = request.path;
  if (auto query = path.find('?'); query != std::string_view::npos) path = path.substr(0, query);
  for (auto& r : routes_) {
    if ((!r.method.empty() && r.method != request.method) || r.path != path) continue;
    if (!r.queued.empty()) {
      r.last = std::move(r.queued.front());
      r.queued.pop_front();
    }
    return r.last;
  }
  if (script_.empty()) return std::nullopt;
  ScriptedResponse next = std::move(script_.front());
  script_.pop_front();
  return next;
}

void ScriptedHttpServer::set_on_request(std::function<void(const RecordedRequest&)> callback) {
  base::MutexLock lock(mutex_);
  on_request_ = std::move(callback);
}

std::vector<RecordedRequest> ScriptedHttpServer::requests() const {
  base::MutexLock lock(mutex_);
  return requests_;
}

std::size_t ScriptedHttpServer::connection_count() const {
  base::MutexLock lock(mutex_);
  return connections_;
}

bool ScriptedHttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  base::MutexLock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&]() VANTOREL_REQUIRES(mutex_) { return requests_.size() >= n; });
}

std::vector<std::string> ScriptedHttpServer::failed_expectations() const {
  base::MutexLock lock(mutex_);
  return failed_expectations_;
}

void ScriptedHttpServer::set_validation(bool on) {
  base::MutexLock lock(mutex_);
  validate_ = on;
}

void ScriptedHttpServer::set_keep_bodies(bool on) {
  base::MutexLock lock(mutex_);
  keep_bodies_ = on;
}

void ScriptedHttpServer::set_chat_service(ChatService service) {
  base::MutexLock lock(mutex_);
  chat_service_ = service;
}

std::vector<std::string> ScriptedHttpServer::refusals() const {
  base::MutexLock lock(mutex_);
  return refusals_;
}

void ScriptedHttpServer::release_held() {
  base::MutexLock lock(mutex_);
  if (released_) return;
  released_ = true;
  char c = 1;
  [[maybe_unused]] ssize_t w = ::write(release_pipe_[1], &c, 1);
}

void ScriptedHttpServer::accept_loop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    base::MutexLock lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Each step leaves at once, not held back to be merged with the next:
    // tests and the latency bench time the writes.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++connections_;
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void ScriptedHttpServer::serve(int fd) {
  std::string buffer;
  RecordedRequest request;
  bool reset = false;
  if (read_request(fd, buffer, request)) {
    std::function<void(const RecordedRequest&)> callback;
    std::optional<ScriptedResponse> response;
    std::optional<RequestRefusal> refusal;
    {
      base::MutexLock lock(mutex_);
      if (validate_ && request.method == "POST") {
        if (auto format = turn_format_for_path(request.path)) {
          refusal = check_request(*format, request.body, chat_service_);
        }
      }
      requests_.push_back(request);
      if (!keep_bodies_) std::string().swap(requests_.back().body);
      callback = on_request_;
      if (refusal) {
        refusals_.push_back(refusal->message);
        response = plain_response(refusal->status, refusal->body, {{"Content-Type", "application/json"}});
      } else {
        response = take_response(request);
      }
    }
    cv_.notify_all();
    if (callback) callback(request);
    if (!response) response = plain_response(500, "no scripted response");
    std::vector<std::string> failed;
    for (const auto& expectation : response->expect) {
      if (!expectation.check || !expectation.check(request.body)) failed.push_back(expectation.name);
    }
    if (!failed.empty()) {
      std::string names;
      for (const auto& name : failed) names += name + "\n";
      {
        base::MutexLock lock(mutex_);
        failed_expectations_.insert(failed_expectations_.end(), failed.begin(), failed.end());
      }
      response = plain_response(599, names);
    } else if (response->render) {
      response->steps = response->render(request);
    }
    reset = !play(fd, *response);
  }
  base::MutexLock lock(mutex_);
  std::erase(open_fds_, fd);
  if (reset) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  ::close(fd);
}

bool ScriptedHttpServer::read_request(int fd, std::string& buffer, RecordedRequest& out) {
  auto fill = [&]() -> bool {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    while (true) {
      int rc = ::poll(fds, 2, -1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0 || fds[1].revents != 0) return false;
      break;
    }
    char chunk[16384];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return false;
    // Not HTTP at all (a TLS handshake, say): answer as a plain server does.
    if (buffer[0] < 'A' || buffer[0] > 'Z') {
      send_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return false;
    }
  }
  std::string_view head(buffer.data(), end);
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  std::size_t sp1 = request_line.find(' ');
  std::size_t sp2 = request_line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 <= sp1) return false;
  out.method = std::string(request_line.substr(0, sp1));
  out.path = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::size_t content_length = 0;
  bool expect_continue = false;
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t next = head.find("\r\n", pos);
    if (next == std::string_view::npos) next = head.size();
    std::string_view line = head.substr(pos, next - pos);
    pos = next + 2;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    std::string value(base::trim(line.substr(colon + 1)));
    if (base::ascii_iequals(name, "content-length")) content_length = std::strtoull(value.c_str(), nullptr, 10);
    if (base::ascii_iequals(name, "expect") && base::ascii_iequals(value, "100-continue")) expect_continue = true;
    out.headers.emplace_back(std::move(name), std::move(value));
  }
  buffer.erase(0, end + 4);
  if (expect_continue && !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return false;
  while (buffer.size() < content_length) {
    if (!fill()) return false;
  }
  out.body = buffer.substr(0, content_length);
  buffer.erase(0, content_length);
  return true;
}

bool ScriptedHttpServer::wait_stopping(std::chrono::milliseconds delay) {
  base::MutexLock lock(mutex_);
  return cv_.wait_for(lock, delay, [&]() VANTOREL_REQUIRES(mutex_) { return stopping_; });
}

// Plays the steps; false when the connection is to end with a reset.
bool ScriptedHttpServer::play(int fd, const ScriptedResponse& response) {
  for (const Step& step : response.steps) {
    switch (step.kind) {
      case Step::Kind::kSend:
        if (step.stamp_at && *step.stamp_at + Step::kStampWidth <= step.bytes.size()) {
          std::string bytes = step.bytes;
          write_stamp(bytes.data() + *step.stamp_at);
          if (!send_all(fd, bytes)) return true;
        } else if (!send_all(fd, step.bytes)) {
          return true;
        }
        break;
      case Step::Kind::kSleep:
        if (wait_stopping(step.delay)) return true;
        break;
      case Step::Kind::kRepeat:
        // The server's stop shuts the socket down, which ends a blocked send.
        if (step.bytes.empty()) break;
        while (send_all(fd, step.bytes)) {
          base::MutexLock lock(mutex_);
          if (stopping_) break;
        }
        return true;
      case Step::Kind::kClose:
        return true;
      case Step::Kind::kReset:
        return false;
      case Step::Kind::kHoldOpen: {
        // Until the client goes away, the held connections are released or
        // the server stops.
        while (true) {
          pollfd fds[3] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}, {release_pipe_[0], POLLIN, 0}};
          int rc = ::poll(fds, 3, -1);
          if (rc < 0 && errno == EINTR) continue;
          if (rc < 0 || fds[1].revents != 0 || fds[2].revents != 0) break;
          if (fds[0].revents != 0) {
            char sink[4096];
            ssize_t n = ::recv(fd, sink, sizeof sink, 0);
            if (n <= 0) return true;  // the client closed
          }
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace vantorel::testing
