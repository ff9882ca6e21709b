#pragma once
// A scripted HTTP server for tests: plain HTTP/1.1 on 127.0.0.1 with an
// ephemeral port, standing in for any peer a test needs (a model provider, a
// web page, a gateway, a package index). Requests are routed by method and
// path to their scripted responses; a request no route takes gets the next
// response of the general queue. A response's steps are played on the
// connection in order (send bytes, sleep, close, reset, hold open); the
// connection is closed when the steps run out. Every request is recorded
// (method, path, header fields, body) for assertions.
//
// Besides raw steps, a response may be a model turn (turn_response): text,
// reasoning, tool calls, usage and a stop reason, rendered when it is played
// as the event stream of the provider whose request path was used, so the
// real provider clients read it. A response may also carry checks of the
// request body; one that fails answers HTTP 599 naming it, and the server
// keeps the names for the test.
//
// A request to a provider path (see turn_format_for_path) is first checked
// against what the real service accepts (testing/request_schema.h): a body
// the service would refuse gets the service's own 400 and takes no scripted
// response. The check is on unless a test turns it off to show a fault.
//
// Thread-safe: the server runs its own threads; the methods may be called
// from any thread. The destructor stops the server and ends every held
// connection.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/mutex.h"

namespace vantorel::testing {

struct Step {
  enum class Kind {
    kSend,      // write `bytes`
    kSleep,     // wait `delay` (cut short when the server stops)
    kClose,     // close the connection normally
    kReset,     // close with a TCP reset
    kHoldOpen,  // keep the connection open until the client goes away,
                // release_held() is called or the server stops
    kRepeat,    // write `bytes` again and again until the client goes away
                // or the server stops (an endless body)
  };
  Kind kind = Kind::kSend;
  std::string bytes;
  std::chrono::milliseconds delay{0};
  // kSend only: the kStampWidth bytes at this offset of `bytes` are replaced,
  // as the step is written, by the monotonic clock (CLOCK_MONOTONIC, in
  // nanoseconds, zero-padded decimal), so a reader can time each write.
  std::optional<std::size_t> stamp_at;

  static constexpr std::size_t kStampWidth = 20;

  static Step send(std::string bytes) { return {Kind::kSend, std::move(bytes), {}, std::nullopt}; }
  static Step sleep(std::chrono::milliseconds d) { return {Kind::kSleep, {}, d, std::nullopt}; }
  static Step close() { return {Kind::kClose, {}, {}, std::nullopt}; }
  static Step reset() { return {Kind::kReset, {}, {}, std::nullopt}; }
  static Step hold_open() { return {Kind::kHoldOpen, {}, {}, std::nullopt}; }
  static Step repeat(std::string bytes) { return {Kind::kRepeat, std::move(bytes), {}, std::nullopt}; }
};

struct RecordedRequest;

// A named check of a request's body.
struct BodyExpectation {
  std::string name;
  std::function<bool(const std::string& body)> check;
};

struct ScriptedResponse {
  ScriptedResponse() = default;
  // Not explicit: tests write a response as the list of its steps.
  ScriptedResponse(std::vector<Step> steps) : steps(std::move(steps)) {}

  std::vector<Step> steps;
  // When set, the steps are made from the request as it is answered and
  // `steps` is not used.
  std::function<std::vector<Step>(const RecordedRequest&)> render;
  // Checked before anything is played. When one fails, the response is a
  // 599 whose body names every failed check (one per line), and the names
  // are kept (ScriptedHttpServer::failed_expectations).
  std::vector<BodyExpectation> expect;
};

// ---- Model turns ----

struct TurnToolCall {
  std::string id;
  std::string name;
  std::vector<std::string> argument_chunks;  // pieces of the arguments' JSON text
};

struct TurnUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
};

// One model reply, independent of any provider's wire format.
struct ProviderTurn {
  std::vector<std::string> reasoning;  // reasoning chunks, sent first
  std::vector<std::string> text;       // text chunks
  std::vector<TurnToolCall> tool_calls;
  std::optional<TurnUsage> usage;
  // "end_turn", "tool_use", "max_tokens", or "refusal" (the service declined
  // to go on: Anthropic's "refusal", the chat services' "content_filter",
  // Gemini's "SAFETY"); empty: tool_use when tool_calls, else end_turn.
  std::string stop_reason;
  // The service's opaque signature of the reasoning, when not empty:
  // Anthropic sends it as the reasoning block's signature_delta, Gemini as
  // the thoughtSignature of the first function call (or of the reasoning
  // when there is no call).
  std::string signature;
  // Each text chunk starts with the monotonic clock at its write (see
  // Step::stamp_at): Step::kStampWidth digits, then the chunk's own text.
  bool stamp_text_chunks = false;
};

// The wire format a request path asks for, as our provider clients build
// their URLs: ".../v1/messages" (Anthropic), ".../chat/completions"
// (OpenAI-style), ".../models/M:streamGenerateContent" (Gemini).
enum class TurnFormat { kAnthropic, kOpenAI, kGemini };

// Which chat-completions service a server plays: the format is one, but the
// services refuse and require different things (testing/request_schema.h).
enum class ChatService {
  kOpenAI,      // OpenAI and Azure; the reasoning members of compatible servers are taken
  kOpenRouter,  // also "reasoning_details"; Gemini models want theirs back
  kGroq,        // no "reasoning_content"; "reasoning" only for its reasoning models
  kDeepSeek,    // "reasoning_content" required back on a tool call
  kMoonshot,    // the same, in its own words
  kMistral,     // tool-call ids of nine letters and digits; no member it does not document
  kGemini,      // Gemini's compatible endpoint: calls carry "extra_content"; Gemini 3 wants its signature back
};
std::optional<TurnFormat> turn_format_for_path(std::string_view path);

// The steps of `turn` as a 200 event stream in `format`. Gemini streams
// send reasoning as parts marked "thought", name no call ids (the client
// numbers the calls itself) and send each call's arguments whole, as one
// JSON value.
std::vector<Step> render_turn(const ProviderTurn& turn, TurnFormat format);

// A response that renders `turn` when it is played, in the format of the
// request's path (a 404 naming the path when no format fits), after the
// body checks `expect`.
ScriptedResponse turn_response(ProviderTurn turn, std::vector<BodyExpectation> expect = {});
// A check that the body holds `text` byte for byte; named
// `body contains "TEXT"`.
BodyExpectation body_contains(std::string text);

// One server-sent event of a scripted stream.
struct SseEvent {
  std::string event;  // empty: no "event:" line
  std::string data;   // split into "data:" lines at each "\n"
};

// The head of a streaming response: status line, Content-Type
// text/event-stream, Connection: close, no length (the body ends when the
// connection closes).
std::string sse_head(int status = 200);
// One event in the event-stream format, ended by a blank line.
std::string sse_event_text(const SseEvent& event);
// A 200 event stream: the head, one send step per event, then close.
ScriptedResponse sse_response(const std::vector<SseEvent>& events);
// A complete response with a Content-Length body; `headers` are added after
// Content-Length and Connection: close.
ScriptedResponse plain_response(int status, std::string_view body,
                                const std::vector<std::pair<std::string, std::string>>& headers = {});

// Reads a response script (the JSON of the fake-provider program):
//   {"responses": [RESPONSE, ...]}
// where RESPONSE is one of
//   {"steps": [STEP, ...]}
//       STEP: {"send": "text"} | {"sleep_ms": N} | {"close": true}
//             | {"reset": true} | {"hold": true}
//   {"status": N, "headers": {"name": "value", ...}, "body": "text"}
//   {"sse": [EVENT, ...], "delay_ms": N}
//       EVENT: {"event": "name", "data": "text" or any JSON value (sent as
//              its compact text)}; "delay_ms" sleeps between events
//   {"turn": {"reasoning": ["..."], "text": ["..."],
//             "tool_calls": [{"id": "...", "name": "...", "arguments": ["..."]}],
//             "usage": {"input_tokens": N, "output_tokens": N},
//             "stop_reason": "end_turn" | "tool_use" | "max_tokens",
//             "signature": "...", "stamp_text_chunks": true}}
//             (every member optional)
// and any RESPONSE may add "expect": [{"contains": "text"}, ...], checks of
// the request body (body_contains).
std::expected<std::vector<ScriptedResponse>, std::string> parse_script(const nlohmann::json& script);

struct RecordedRequest {
  std::string method;
  std::string path;  // the request target as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of header `name` (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  nlohmann::json to_json() const;
};

class ScriptedHttpServer {
 public:
  // Binds 127.0.0.1 on an ephemeral port and starts serving. Aborts the
  // test program when no socket can be had (a test cannot go on without).
  ScriptedHttpServer();
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string base_url() const;

  // The general queue: responses taken in the order queued, one per request
  // that no route takes. A request with nothing to take gets a 500 "no
  // scripted response".
  void enqueue(ScriptedResponse response);

  // A route: requests with this method (empty: any method) and path (the
  // request target up to any "?", compared exactly) take the responses
  // queued here, one each, in order; once they are used up the route's last
  // response answers every further request. Routes are tried in the order
  // they were first named.
  void route(std::string method, std::string path, ScriptedResponse response);

  // Called with every request as it is recorded (before its response is
  // played), on a server thread.
  void set_on_request(std::function<void(const RecordedRequest&)> callback);

  std::vector<RecordedRequest> requests() const;
  // Connections accepted so far, whether or not a request arrived on them.
  std::size_t connection_count() const;
  // Waits until at least `n` requests were recorded; false on time-out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
  // Ends the hold-open steps now playing and those still to come.
  void release_held();
  // The names of the body checks that failed so far, in the order met.
  std::vector<std::string> failed_expectations() const;
  // Whether provider requests are checked as the real services check them
  // (on from the start).
  void set_validation(bool on);
  // Whether the recorded requests keep their bodies (on from the start): a
  // test whose requests carry hundreds of megabytes turns it off.
  void set_keep_bodies(bool on);
  // The service chat-completions requests are checked as (kOpenAI from the
  // start).
  void set_chat_service(ChatService service);
  // The messages of the 400s given to refused provider requests, in order.
  std::vector<std::string> refusals() const;

 private:
  void accept_loop();
  void serve(int fd);
  bool read_request(int fd, std::string& buffer, RecordedRequest& out);
  bool play(int fd, const ScriptedResponse& response);
  bool wait_stopping(std::chrono::milliseconds delay);
  // The response for a recorded request.
  std::optional<ScriptedResponse> take_response(const RecordedRequest& request) VANTOREL_REQUIRES(mutex_);

  struct Route {
    std::string method;
    std::string path;
    std::deque<ScriptedResponse> queued;
    std::optional<ScriptedResponse> last;
  };

  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};     // readable once the server stops
  int release_pipe_[2] = {-1, -1};  // readable once held connections are released
  std::uint16_t port_ = 0;
  std::thread acceptor_;

  mutable base::Mutex mutex_;
  mutable base::CondVar cv_;
  bool stopping_ VANTOREL_GUARDED_BY(mutex_) = false;
  bool released_ VANTOREL_GUARDED_BY(mutex_) = false;
  std::deque<ScriptedResponse> script_ VANTOREL_GUARDED_BY(mutex_);
  std::vector<Route> routes_ VANTOREL_GUARDED_BY(mutex_);
  std::vector<RecordedRequest> requests_ VANTOREL_GUARDED_BY(mutex_);
  std::vector<std::string> failed_expectations_ VANTOREL_GUARDED_BY(mutex_);
  bool validate_ VANTOREL_GUARDED_BY(mutex_) = true;
  bool keep_bodies_ VANTOREL_GUARDED_BY(mutex_) = true;
  ChatService chat_service_ VANTOREL_GUARDED_BY(mutex_) = ChatService::kOpenAI;
  std::vector<std::string> refusals_ VANTOREL_GUARDED_BY(mutex_);
  std::size_t connections_ VANTOREL_GUARDED_BY(mutex_) = 0;
  std::list<std::thread> workers_ VANTOREL_GUARDED_BY(mutex_);
  std::vector<int> open_fds_ VANTOREL_GUARDED_BY(mutex_);
  std::function<void(const RecordedRequest&)> on_request_ VANTOREL_GUARDED_BY(mutex_);
};

}  // namespace vantorel::testing
