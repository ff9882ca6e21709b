// Model turns rendered as the event streams of the three provider formats,
// in the shapes our own clients (ai/) read: what each format sends for text,
// reasoning, tool calls with their argument pieces, usage and the stop
// reason.

#include <utility>

#include "base/json.h"
#include "testing/scripted_http_server.h"

namespace vantorel::testing {

namespace {

using Json = nlohmann::json;

// Stands where the clock goes in a stamped text chunk until the event is
// written; nothing else the renderer writes contains it.
constexpr std::string_view kStampSentinel = "#####time-stamp#####";
// text_event() notes one offset for the clock, and the clock's width is fixed, so the placeholder
// has to cover exactly that many bytes; it is 20 characters long.
static_assert(kStampSentinel.size() == Step::kStampWidth);

// Answers in Anthropic's words, which the other two renderers translate. A reason given in the
// turn wins even when there are tool calls.
std::string stop_reason_of(const ProviderTurn& turn) {
  if (!turn.stop_reason.empty()) return turn.stop_reason;
  return turn.tool_calls.empty() ? "end_turn" : "tool_use";
}

// Collects the events of one stream as send steps.
class Stream {
 public:
  // The response head is the first step, so a turn with no content still answers with status 200.
  Stream() { steps_.push_back(Step::send(sse_head(200))); }

  void event(std::string_view name, const Json& data) { add(name, base::dump(data)); }
  // For data that is no JSON, such as the closing "[DONE]".
  void raw(std::string_view data) { add({}, std::string(data)); }

  // An event whose data holds a text chunk; a stamped chunk gets the clock
  // in front of its text when written.
  void text_event(std::string_view name, const Json& data, bool stamped) {
    add(name, base::dump(data));
    if (!stamped) return;
    Step& step = steps_.back();
    // The search runs over the finished step, so the offset counts the "event: " line and the
    // "data: " prefix too. The sentinel holds no character that JSON escapes, so it stands in the
    // bytes as written.
    const auto at = step.bytes.find(kStampSentinel);
    if (at != std::string::npos) step.stamp_at = at;
  }

  // Callable on an rvalue alone, because it moves the steps out and the stream is spent
  // afterwards.
  std::vector<Step> finish() && {
    steps_.push_back(Step::close());
    return std::move(steps_);
  }

 private:
  // The blank line ends the event. There is one "data: " prefix, so `data` must not contain a line
  // break.
  void add(std::string_view name, std::string data) {
    std::string text;
    if (!name.empty()) {
      text += "event: ";
      text += name;
      text += "\n";
    }
    text += "data: ";
    text += data;
    text += "\n\n";
    steps_.push_back(Step::send(std::move(text)));
  }

  std::vector<Step> steps_;
};

std::string chunk_text(const ProviderTurn& turn, const std::string& chunk) {
  return turn.stamp_text_chunks ? std::string(kStampSentinel) + chunk : chunk;
}

// Sends message_start, then a block each for the reasoning, the text and every tool call, then the
// stop reason and message_stop. A part the turn lacks gets no block and uses up no index.
std::vector<Step> render_anthropic(const ProviderTurn& turn) {
  Stream out;
  Json message{{"id", "msg_fake"}, {"type", "message"}, {"role", "assistant"}, {"model", "fake"},
               {"content", Json::array()}};
  // Input tokens are reported at the start and output tokens with the stop reason, so output
  // stands at 0 here.
  if (turn.usage) message["usage"] = {{"input_tokens", turn.usage->input_tokens}, {"output_tokens", 0}};
  out.event("message_start", {{"type", "message_start"}, {"message", std::move(message)}});

  std::size_t index = 0;
  // `deltas` reads `index` by reference while it runs, so the count moves on after the stop event.
  // Reasoning, text and one call get 0, 1 and 2; without reasoning the text gets 0.
  auto block = [&](const Json& start, auto&& deltas) {
    out.event("content_block_start", {{"type", "content_block_start"}, {"index", index}, {"content_block", start}});
    deltas();
    out.event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}});
    ++index;
  };
  if (!turn.reasoning.empty()) {
    block({{"type", "thinking"}, {"thinking", ""}}, [&] {
      for (const auto& chunk : turn.reasoning) {
        out.event("content_block_delta", {{"type", "content_block_delta"},
                                          {"index", index},
                                          {"delta", {{"type", "thinking_delta"}, {"thinking", chunk}}}});
      }
      // The signature is the last delta of the thinking block, after all of its text.
      if (!turn.signature.empty()) {
        out.event("content_block_delta", {{"type", "content_block_delta"},
                                          {"index", index},
                                          {"delta", {{"type", "signature_delta"}, {"signature", turn.signature}}}});
      }
    });
  }
  if (!turn.text.empty()) {
    block({{"type", "text"}, {"text", ""}}, [&] {
      for (const auto& chunk : turn.text) {
        out.text_event("content_block_delta",
                       {{"type", "content_block_delta"},
                        {"index", index},
                        {"delta", {{"type", "text_delta"}, {"text", chunk_text(turn, chunk)}}}},
                       turn.stamp_text_chunks);
      }
    });
  }
  for (const auto& call : turn.tool_calls) {
    block({{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", Json::object()}}, [&] {
      // A call without argument pieces sends no delta and keeps the empty input object of its
      // start event.
      for (const auto& chunk : call.argument_chunks) {
        out.event("content_block_delta", {{"type", "content_block_delta"},
                                          {"index", index},
                                          {"delta", {{"type", "input_json_delta"}, {"partial_json", chunk}}}});
      }
    });
  }
  Json delta{{"type", "message_delta"}, {"delta", {{"stop_reason", stop_reason_of(turn)}, {"stop_sequence", nullptr}}}};
  if (turn.usage) delta["usage"] = {{"output_tokens", turn.usage->output_tokens}};
  out.event("message_delta", delta);
  out.event("message_stop", {{"type", "message_stop"}});
  return std::move(out).finish();
}

std::vector<Step> render_openai(const ProviderTurn& turn) {
  Stream out;
  // `finish_reason` stays null on every chunk but the one that closes the choice.
  auto chunk = [](Json delta, Json finish_reason = nullptr) {
    return Json{{"id", "chatcmpl-fake"},
                {"object", "chat.completion.chunk"},
                {"created", 0},
                {"model", "fake"},
                {"choices", Json::array({{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish_reason}}})}};
  };
  for (const auto& piece : turn.reasoning) out.event({}, chunk({{"reasoning_content", piece}}));
  for (const auto& piece : turn.text) {
    out.text_event({}, chunk({{"content", chunk_text(turn, piece)}}), turn.stamp_text_chunks);
  }
  for (std::size_t i = 0; i < turn.tool_calls.size(); ++i) {
    const auto& call = turn.tool_calls[i];
    // The first piece names the call; the later ones carry only arguments.
    Json function{{"name", call.name}};
    // Without pieces the function object has a name and no "arguments" member.
    if (!call.argument_chunks.empty()) function["arguments"] = call.argument_chunks.front();
    out.event({}, chunk({{"tool_calls", Json::array({{{"index", i}, {"id", call.id}, {"type", "function"},
                                                       {"function", std::move(function)}}})}}));
    // Piece 0 went out with the name. The rest carry no id, so the index is what ties them to
    // their call.
    for (std::size_t k = 1; k < call.argument_chunks.size(); ++k) {
      out.event({}, chunk({{"tool_calls", Json::array({{{"index", i},
                                                         {"function", {{"arguments", call.argument_chunks[k]}}}}})}}));
    }
  }
  const std::string stop = stop_reason_of(turn);
  // Reasons without a counterpart, "end_turn" among them, become "stop".
  const char* finish = stop == "tool_use"     ? "tool_calls"
                       : stop == "max_tokens" ? "length"
                       : stop == "refusal"    ? "content_filter"
                                              : "stop";
  out.event({}, chunk(Json::object(), finish));
  // Usage travels in a chunk of its own with no choices, between the finish reason and "[DONE]".
  if (turn.usage) {
    out.event({}, Json{{"id", "chatcmpl-fake"},
                       {"object", "chat.completion.chunk"},
                       {"created", 0},
                       {"model", "fake"},
                       {"choices", Json::array()},
                       {"usage",
                        {{"prompt_tokens", turn.usage->input_tokens},
                         {"completion_tokens", turn.usage->output_tokens},
                         {"total_tokens", turn.usage->input_tokens + turn.usage->output_tokens}}}});
  }
  out.raw("[DONE]");
  return std::move(out).finish();
}

// Each event is a complete response object with no event name; the chunk with the finish reason is
// the last, and no end marker follows it.
std::vector<Step> render_gemini(const ProviderTurn& turn) {
  Stream out;
  auto chunk = [](Json parts) {
    return Json{{"candidates", Json::array({{{"content", {{"role", "model"}, {"parts", std::move(parts)}}},
                                             {"index", 0}}})}};
  };
  for (std::size_t i = 0; i < turn.reasoning.size(); ++i) {
    Json part{{"text", turn.reasoning[i]}, {"thought", true}};
    // The signature goes on one part: the last reasoning part when the turn calls no tool, else
    // the first function call below.
    if (i + 1 == turn.reasoning.size() && turn.tool_calls.empty() && !turn.signature.empty()) {
      part["thoughtSignature"] = turn.signature;
    }
    out.event({}, chunk(Json::array({std::move(part)})));
  }
  for (const auto& piece : turn.text) {
    out.text_event({}, chunk(Json::array({{{"text", chunk_text(turn, piece)}}})), turn.stamp_text_chunks);
  }
  bool signed_call = false;
  for (const auto& call : turn.tool_calls) {
    std::string arguments;
    for (const auto& piece : call.argument_chunks) arguments += piece;
    // Gemini sends arguments as a value, never as text pieces; text that is
    // no JSON goes as a string so the turn still plays.
    Json args = Json::object();
    if (!arguments.empty()) {
      // The pieces are joined before parsing, since one alone need not be JSON: `{"a":` and `1}`
      // make {"a":1}. No pieces at all leave {}.
      auto parsed = base::parse(arguments);
      args = parsed ? std::move(*parsed) : Json(arguments);
    }
    Json part{{"functionCall", {{"name", call.name}, {"args", std::move(args)}}}};
    if (!signed_call && !turn.signature.empty()) part["thoughtSignature"] = turn.signature;
    // Set after the first call whether or not there is a signature, so later calls never carry
    // one.
    signed_call = true;
    out.event({}, chunk(Json::array({std::move(part)})));
  }
  Json last = chunk(Json::array());
  const std::string stop = stop_reason_of(turn);
  // A turn that calls tools ends with STOP as well.
  last["candidates"][0]["finishReason"] = stop == "max_tokens" ? "MAX_TOKENS" : stop == "refusal" ? "SAFETY" : "STOP";
  if (turn.usage) {
    last["usageMetadata"] = {{"promptTokenCount", turn.usage->input_tokens},
                             {"candidatesTokenCount", turn.usage->output_tokens},
                             {"totalTokenCount", turn.usage->input_tokens + turn.usage->output_tokens}};
  }
  out.event({}, last);
  return std::move(out).finish();
}

}  // namespace

std::optional<TurnFormat> turn_format_for_path(std::string_view path) {
  // Without this a query such as "?alt=sse" would defeat the suffix tests.
  if (auto query = path.find('?'); query != std::string_view::npos) path = path.substr(0, query);
  if (path.ends_with("/v1/messages")) return TurnFormat::kAnthropic;
  if (path.ends_with("/chat/completions")) return TurnFormat::kOpenAI;
  if (path.ends_with(":streamGenerateContent")) return TurnFormat::kGemini;
  return std::nullopt;
}

std::vector<Step> render_turn(const ProviderTurn& turn, TurnFormat format) {
  switch (format) {
    case TurnFormat::kAnthropic: return render_anthropic(turn);
    case TurnFormat::kOpenAI: return render_openai(turn);
    case TurnFormat::kGemini: return render_gemini(turn);
  }
  // Reached just for a value outside the enumerators.
  return {};
}

ScriptedResponse turn_response(ProviderTurn turn, std::vector<BodyExpectation> expect) {
  ScriptedResponse response;
  response.expect = std::move(expect);
  // Rendering waits for the request because its path picks the format. The lambda owns the turn
  // and does not change it, so it can render it again.
  response.render = [turn = std::move(turn)](const RecordedRequest& request) {
    auto format = turn_format_for_path(request.path);
    if (!format) return plain_response(404, "no provider format for the path " + request.path).steps;
    return render_turn(turn, *format);
  };
  return response;
}

BodyExpectation body_contains(std::string text) {
  // Built before `text` is moved into the check below.
  std::string name = "body contains \"" + text + "\"";
  return {std::move(name), [text = std::move(text)](const std::string& body) {
            return body.find(text) != std::string::npos;
          }};
}

}  // namespace vantorel::testing
