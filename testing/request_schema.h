#pragma once
// What the real model services accept in a request body, one table per wire
// format (Anthropic Messages, Gemini generateContent, OpenAI-style chat
// completions), and the check the scripted server runs on every request to
// a provider path. A body with a member the service does not know, a
// required member missing or a fixed value out of its set is refused with
// the service's own status and error body, naming the member's path in the
// service's own notation, so a test cannot pass with a request the real
// service would turn away.
//
// Beyond the shapes, the rules the services' references and their recorded
// refusals document across members: Anthropic takes each tool_use id once
// per conversation, and only ids of letters, digits, "_" and "-"; Gemini
// wants a function response named as the call it answers (the call at its
// place in the model turn before); OpenAI's reasoning models (o1, o3, ...,
// gpt-5) refuse "max_tokens", and OpenAI and Azure a tool-call id longer
// than 40. The chat-completions services differ in what else they take
// (ChatService): OpenRouter also takes "reasoning_details", and its Gemini
// models refuse a call whose message lost the encrypted entry carrying its
// signature; Groq refuses "reasoning_content", and "reasoning" for a model
// that does not reason; DeepSeek and Moonshot refuse a tool call whose
// message has no "reasoning_content" (an empty one is taken); Mistral takes
// only ids of nine letters and digits and refuses every member it does not
// document (422 "extra_forbidden", "stream_options" among them); Gemini's compatible endpoint takes
// "extra_content" on a call, and Gemini 3 refuses a step whose first call
// lost its thought signature there.
//
// The tables are in request_schema.cc. Values the services treat as free
// JSON (tool arguments, input schemas of the Anthropic and OpenAI-style
// formats, function responses) are not looked into.

#include <optional>
#include <string>
#include <string_view>

#include "testing/scripted_http_server.h"

namespace vantorel::testing {

struct RequestRefusal {
  int status = 400;
  std::string message;  // the service's message, e.g. "messages.1.stop_reason: Extra inputs are not permitted"
  std::string body;     // the service's whole error body (JSON text)
};

// nullopt when the service of `format` accepts `body`; the first fault met
// otherwise (members in the order of the text).
std::optional<RequestRefusal> check_request(TurnFormat format, std::string_view body,
                                            ChatService service = ChatService::kOpenAI);

}  // namespace vantorel::testing
