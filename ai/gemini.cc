/*
 * Turns a conversation into the URL and JSON body of a streaming Gemini call, and the payloads
 * that come back into events and one finished reply. On the way out, a shared plan holds the
 * options and each pass over it makes the contents message by message, as the body is sent. On the
 * way back, the frame hands each payload to the decoder, then to the stream state, which emits
 * events and gathers the same content in blocks. The closing error check must come before the
 * reply is built, because building it moves the blocks out. Signatures tie the two directions
 * together: a reply is stamped with its endpoint and model, and later requests compare against
 * that stamp.
 */
#include "ai/gemini.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "ai/frame.h"
#include "ai/request_body.h"
#include "ai/tool_ids.h"
#include "net/url.h"

namespace vantorel::ai::providers::google {

namespace {

using base::Json;
using types::ContentBlock;
using types::Message;
using types::StreamEvent;
using types::UserContentBlock;

using types::kDefaultMaxTokens;

using GeminiTranslator =
    frame::DecodingTranslator<StreamState, &decode_chunk,
                              [](StreamState& state, const GeminiStreamChunk& chunk, std::vector<StreamEvent>& out) {
                                // Calls the overload that appends to the frame's vector. The
                                // method is overloaded and needs its state object, so the lambda
                                // gives the translator one plain callable of the shape it expects.
                                state.process_chunk(chunk, out);
                              }>;

// The tool name of each tool_use id: the first block with that id wins.
std::unordered_map<std::string, std::string> tool_names(const std::vector<ContentBlock>& content) {
  std::unordered_map<std::string, std::string> names;
  for (const auto& block : content) {
    // emplace leaves a key that is already there untouched, which is what makes the first block
    // win.
    if (const auto* tool = std::get_if<ContentBlock::ToolUse>(&block.value)) names.emplace(tool->id, tool->name);
  }
  return names;
}

// `names`: the calls of the model turn right before, by id; `earlier`: of
// every turn, for a result whose call is further back.
Json user_parts(const std::vector<UserContentBlock>& blocks, const std::unordered_map<std::string, std::string>& names,
                const std::unordered_map<std::string, std::string>& earlier) {
  // Stays an empty array when there are no blocks; the caller then sends no message for the turn.
  Json parts = Json::array();
  for (const auto& block : blocks) {
    if (const auto* t = std::get_if<UserContentBlock::Text>(&block.value)) {
      parts.push_back(Json{{"text", t->text}});
    } else if (const auto* image = std::get_if<UserContentBlock::Image>(&block.value)) {
      parts.push_back(Json{
          {"inlineData",
           {{"mimeType", std::string(types::to_string(image->source.media_type))}, {"data", image->source.data}}}});
    } else if (const auto* result = std::get_if<UserContentBlock::ToolResult>(&block.value)) {
      // A functionResponse is labelled by tool name, while our results carry only the call's id.
      // The turn right before is searched first, then the whole conversation, and an id found in
      // neither is sent as the name itself. If id "a" was "write" in an old turn and "read" in the
      // last one, the result goes out as "read".
      const std::string* name = &result->tool_use_id;
      if (auto it = names.find(result->tool_use_id); it != names.end()) {
        name = &it->second;
      } else if (auto back = earlier.find(result->tool_use_id); back != earlier.end()) {
        name = &back->second;
      }
      parts.push_back(
          Json{{"functionResponse", {{"name", *name}, {"response", {{"content", result->content.as_text()}}}}}});
    }
  }
  return parts;
}

// The schema members the service takes in function parameters; values of
// the members in kSchemaMembers are schemas themselves.
constexpr std::string_view kPlainMembers[] = {
    "type",          "format",           "title",     "description", "nullable",
    "enum",          "required",         "minItems",  "maxItems",    "minProperties",
    "maxProperties", "minLength",        "maxLength", "pattern",     "minimum",
    "maximum",       "propertyOrdering", "default",   "example"};

}  // namespace

// Builds a filtered copy, recursing wherever a member holds schemas. For example
// {"type":["string","null"],"const":"a","additionalProperties":false} becomes
// {"type":"string","nullable":true,"enum":["a"]}. A string "const" turns into a one-value "enum"
// only when the input has no "enum" of its own; the test looks at the input, not at the copy, so
// member order does not matter.
Json parameters_schema(const Json& schema) {
  // A schema that is no object, such as the boolean true under "items", passes through unchanged
  // and ends the recursion.
  if (!schema.is_object()) return schema;
  Json out = Json::object();
  for (auto it = schema.begin(); it != schema.end(); ++it) {
    const std::string& key = it.key();
    const Json& value = it.value();
    if (key == "items") {
      out["items"] = parameters_schema(value);
    } else if (key == "properties" && value.is_object()) {
      // The keys here are the tool's own argument names, not schema keywords, so they are kept
      // whatever they are: an argument called "const" survives. Only the values are filtered.
      Json properties = Json::object();
      for (auto p = value.begin(); p != value.end(); ++p) properties[p.key()] = parameters_schema(p.value());
      out["properties"] = std::move(properties);
    } else if (key == "anyOf" && value.is_array()) {
      Json alternatives = Json::array();
      for (const auto& alternative : value) alternatives.push_back(parameters_schema(alternative));
      out["anyOf"] = std::move(alternatives);
    } else if (key == "const") {
      // The service's enumerations hold strings only.
      if (value.is_string() && !schema.contains("enum")) out["enum"] = Json::array({value});
    } else if (key == "type" && value.is_array()) {
      // The copy holds a single type: the first one that is not "null" is kept and "null" becomes
      // the nullable flag. ["string","integer","null"] gives type "string" with nullable true.
      for (const auto& type : value) {
        if (type == "null") {
          out["nullable"] = true;
        } else if (!out.contains("type")) {
          out["type"] = type;
        }
      }
    } else if (std::find(std::begin(kPlainMembers), std::end(kPlainMembers), key) != std::end(kPlainMembers)) {
      // Copied as it stands, without looking inside, so a "default" or "example" that happens to
      // resemble a schema is not filtered.
      out[key] = value;
    }
    // Anything else ("additionalProperties", "$schema", "propertyNames",
    // ...) the service refuses.
  }
  return out;
}

// The field table is a function static: it is built on the first read, under the language's own
// guard against concurrent initialization, and reused afterwards. The readers below follow the
// same pattern. A call without "args" reads as one whose arguments are null.
rec::Result<GeminiFunctionCall> read_value(const rec::Input& in, rec::As<GeminiFunctionCall>) {
  static const auto kFields = rec::Fields<GeminiFunctionCall>("GeminiFunctionCall")
                                  .required("name", &GeminiFunctionCall::name)
                                  .defaulted("args", &GeminiFunctionCall::args, Json(nullptr));
  return kFields.read(in);
}

// No member is required, and one part may hold text, a call and a signature together;
// process_chunk has to cope with the combinations. A missing "thought" means the part belongs to
// the answer.
rec::Result<GeminiPart> read_value(const rec::Input& in, rec::As<GeminiPart>) {
  static const auto kFields = rec::Fields<GeminiPart>("GeminiPart")
                                  .optional("text", &GeminiPart::text)
                                  .optional("functionCall", &GeminiPart::function_call)
                                  .defaulted("thought", &GeminiPart::thought, false)
                                  .optional("thoughtSignature", &GeminiPart::thought_signature);
  return kFields.read(in);
}

rec::Result<GeminiContent> read_value(const rec::Input& in, rec::As<GeminiContent>) {
  static const auto kFields = rec::Fields<GeminiContent>("GeminiContent").optional("parts", &GeminiContent::parts);
  return kFields.read(in);
}

// Both members are optional, so a candidate can bring just a finish reason, with no content beside
// it.
rec::Result<GeminiCandidate> read_value(const rec::Input& in, rec::As<GeminiCandidate>) {
  static const auto kFields = rec::Fields<GeminiCandidate>("GeminiCandidate")
                                  .optional("content", &GeminiCandidate::content)
                                  .optional("finishReason", &GeminiCandidate::finish_reason);
  return kFields.read(in);
}

// Counts stay optional here; process_chunk takes a missing one as 0.
rec::Result<GeminiUsage> read_value(const rec::Input& in, rec::As<GeminiUsage>) {
  static const auto kFields = rec::Fields<GeminiUsage>("GeminiUsage")
                                  .optional("promptTokenCount", &GeminiUsage::prompt_token_count)
                                  .optional("candidatesTokenCount", &GeminiUsage::candidates_token_count)
                                  .optional("thoughtsTokenCount", &GeminiUsage::thoughts_token_count);
  return kFields.read(in);
}

rec::Result<GeminiPromptFeedback> read_value(const rec::Input& in, rec::As<GeminiPromptFeedback>) {
  static const auto kFields = rec::Fields<GeminiPromptFeedback>("GeminiPromptFeedback")
                                  .optional("blockReason", &GeminiPromptFeedback::block_reason);
  return kFields.read(in);
}

// Content, usage, prompt feedback and errors arrive as members of one record type, each of them
// optional. An empty object is therefore a valid chunk that produces no events.
rec::Result<GeminiStreamChunk> read_value(const rec::Input& in, rec::As<GeminiStreamChunk>) {
  static const auto kFields = rec::Fields<GeminiStreamChunk>("GeminiStreamChunk")
                                  .optional("candidates", &GeminiStreamChunk::candidates)
                                  .optional("usageMetadata", &GeminiStreamChunk::usage_metadata)
                                  .optional("promptFeedback", &GeminiStreamChunk::prompt_feedback)
                                  .optional("error", &GeminiStreamChunk::error);
  return kFields.read(in);
}

// Fails in two stages, text that is not JSON and JSON of the wrong shape, and returns the reader's
// message for both. The translator stops at that message before touching the stream state, so a
// bad payload leaves the reply gathered so far as it was.
std::expected<GeminiStreamChunk, std::string> decode_chunk(std::string_view data) {
  auto parsed = base::parse(data);
  if (!parsed) return std::unexpected(parsed.error().message);
  auto chunk = rec::read<GeminiStreamChunk>(*parsed);
  if (!chunk) return std::unexpected(std::move(chunk.error().message));
  return std::move(*chunk);
}

// Same effect on the state as the overload below; only the events come back in a fresh vector.
std::vector<StreamEvent> StreamState::process_chunk(const GeminiStreamChunk& chunk) {
  std::vector<StreamEvent> out;
  process_chunk(chunk, out);
  return out;
}

// Writes each piece twice: as an event in `out` and into `blocks`, from which the reply is made.
// Neighbouring parts of one kind join into one block. Text "Hel", text "lo", a call and text "x"
// give three blocks ("Hello", the call, "x") but six events: two text deltas, three for the call
// and one more text delta.
void StreamState::process_chunk(const GeminiStreamChunk& chunk, std::vector<StreamEvent>& out) {
  // After an error, later chunks add nothing: no second error and no late text.
  if (failed) return;
  if (chunk.error) {
    // Whatever came before it is not the answer.
    failed = true;
    // Returning right after this event leaves any candidates, usage or feedback in the same chunk
    // unread.
    out.push_back(StreamEvent::failure(error::stream_error_object(*chunk.error)));
    return;
  }
  if (chunk.candidates && !chunk.candidates->empty()) {
    // Only the first candidate is followed. The emptiness test above is needed because front() on
    // an empty vector is undefined.
    const GeminiCandidate& candidate = chunk.candidates->front();
    if (candidate.content && candidate.content->parts) {
      for (const auto& part : *candidate.content->parts) {
        // Counted before the branches so that each signed part is counted once, whichever block
        // takes the signature. No event carries these bytes, so this sum is how the frame's limit
        // on kept bytes gets to see them.
        if (part.thought_signature) opaque_bytes += part.thought_signature->size();
        if (part.thought) {
          // Reasoning: never answer text, whatever else the part holds.
          auto* last = blocks.empty() ? nullptr : std::get_if<ContentBlock::Thinking>(&blocks.back().value);
          // The last block is continued only if it is reasoning too; after text or a call a new
          // one starts. The pointer is taken again after push_back, since it was null before.
          if (last == nullptr) {
            blocks.push_back(ContentBlock::thinking(""));
            last = std::get_if<ContentBlock::Thinking>(&blocks.back().value);
          }
          // A reasoning part without text emits no event, yet its block has been opened, so a
          // signature that comes alone still has a place to go.
          if (part.text) {
            last->thinking += *part.text;
            out.push_back(StreamEvent::thinking_delta(*part.text));
          }
          // Assigned only when present: a later unsigned part joining this block must not erase a
          // signature already stored.
          if (part.thought_signature) last->signature = part.thought_signature;
          continue;
        }
        // Not an alternative to the call below: a part holding both yields its text first, then
        // the call, and the signature goes to the call.
        if (part.text) {
          auto* last = blocks.empty() ? nullptr : std::get_if<ContentBlock::Text>(&blocks.back().value);
          if (last == nullptr) {
            blocks.push_back(ContentBlock::text(""));
            last = std::get_if<ContentBlock::Text>(&blocks.back().value);
          }
          last->text += *part.text;
          // The service wants a text part's signature back on that part.
          if (part.thought_signature && !part.function_call) last->signature = part.thought_signature;
          out.push_back(StreamEvent::text_delta(*part.text));
        }
        if (part.function_call) {
          ++tool_call_counter;
          // The service names no ids: one made here must never meet another
          // of the conversation, whichever service it is sent to later.
          std::string id = tool_ids::new_id("gemini_call");
          const auto& call = *part.function_call;
          std::string arguments;
          // A failed dump must not throw out of the translation and break the stream; the consumer
          // then sees an empty object as the input text.
          try {
            arguments = base::dump(call.args);
          } catch (...) {
            arguments = "{}";
          }
          // The call is announced, named and then given its whole input in a single delta, because
          // its arguments arrive here already complete. The id is copied into these events and
          // moved away only when the block is made, so the block has to come last.
          out.push_back(StreamEvent::tool_call_start(id));
          out.push_back(StreamEvent::tool_use_start(id, call.name));
          out.push_back(StreamEvent::tool_input_delta(id, std::move(arguments)));
          blocks.push_back(ContentBlock::tool_use(std::move(id), call.name, call.args));
          // Newer models want the signature back on this call's part.
          std::get<ContentBlock::ToolUse>(blocks.back().value).signature = part.thought_signature;
        }
      }
    }
    // A chunk without a reason leaves the earlier one standing; if several name one, the last
    // counts.
    if (candidate.finish_reason) finish_reason = candidate.finish_reason;
  }
  if (chunk.prompt_feedback && chunk.prompt_feedback->block_reason) block_reason = chunk.prompt_feedback->block_reason;
  if (chunk.usage_metadata) {
    // Counts replace the earlier ones and are not added up: reports of 5 and then 20 output tokens
    // end as 20, not 25.
    usage.input_tokens = chunk.usage_metadata->prompt_token_count.value_or(0);
    // Reasoning is output too, counted apart from the candidates.
    const std::uint64_t output = std::uint64_t{chunk.usage_metadata->candidates_token_count.value_or(0)} +
                                 chunk.usage_metadata->thoughts_token_count.value_or(0);
    // Added in 64 bits and capped, since a 32-bit sum could wrap: 4294967295 + 10 would become 9,
    // but stays 4294967295 here.
    usage.output_tokens = static_cast<std::uint32_t>(std::min<std::uint64_t>(output, UINT32_MAX));
  }
}

// Asks in order of how much each cause explains: a blocked prompt, then an abnormal finish, then a
// reply with nothing in it. Must run while `blocks` is still filled; after into_message it would
// judge a moved-from vector.
std::optional<error::LlmError> StreamState::final_error() const {
  if (block_reason) {
    return error::LlmError::stream_error("the service blocked the prompt: blockReason " + *block_reason);
  }
  // These three reasons, or none at all, let the reply through to the emptiness check. Any other,
  // such as "SAFETY", turns the call into an error even if text has already been streamed.
  if (finish_reason && *finish_reason != "STOP" && *finish_reason != "MAX_TOKENS" &&
      *finish_reason != "FINISH_REASON_UNSPECIFIED") {
    return error::LlmError::stream_error("the service ended the reply: finishReason " + *finish_reason);
  }
  return frame::empty_reply_error(blocks, finish_reason.value_or(""));
}

// Callable only on an rvalue, as it empties the state: the blocks are moved into the reply.
types::AssistantMessage StreamState::into_message() && {
  // An empty endpoint, which a base that is no URL gives, leaves the blocks without an origin.
  if (!origin_endpoint.empty()) {
    const types::ReasoningOrigin origin{std::string(provider::key(provider::ProviderKind::Google)), origin_endpoint,
                                       "", origin_model};
    for (auto& block : blocks) {
      // Reasoning is stamped whether signed or not, a call only when it has a signature to trace.
      // Text blocks get no stamp, which is why goes_back is asked about them without an origin of
      // their own.
      if (auto* thinking = std::get_if<ContentBlock::Thinking>(&block.value)) thinking->origin = origin;
      if (auto* call = std::get_if<ContentBlock::ToolUse>(&block.value); call != nullptr && call->signature) {
        call->origin = origin;
      }
    }
  }
  std::optional<types::StopReason> stop;
  if (finish_reason) {
    // The abnormal reasons were already turned into errors by final_error, so what is left besides
    // the token limit counts as a normal end. Without a reason, `stop` stays empty.
    stop = *finish_reason == "MAX_TOKENS" ? types::StopReason::MaxTokens : types::StopReason::EndTurn;
  }
  return types::AssistantMessage{std::move(blocks), usage, stop};
}

// Decides which of the two schema forms a tool is declared in. {"type":"object"} alone gives true,
// and so does {"type":"object","properties":{"opts":{"type":"object"}}} because of the inner
// object; {"type":"string"} gives false.
bool has_object_without_properties(const Json& schema) {
  if (!schema.is_object()) return false;
  auto type = schema.find("type");
  bool object = false;
  // "type" may be a single name or a list of names; "object" anywhere in the list counts.
  if (type != schema.end()) {
    if (type->is_string()) object = *type == "object";
    if (type->is_array()) object = std::find(type->begin(), type->end(), Json("object")) != type->end();
  }
  auto properties = schema.find("properties");
  // An empty "properties" counts as none declared.
  const bool declared = properties != schema.end() && properties->is_object() && !properties->empty();
  if (object && !declared) return true;
  if (declared) {
    for (const auto& property : *properties) {
      if (has_object_without_properties(property)) return true;
    }
  }
  // The search follows "properties", "items" and "anyOf", the same members parameters_schema
  // recurses into, so the two should be changed together.
  if (auto items = schema.find("items"); items != schema.end() && has_object_without_properties(*items)) return true;
  if (auto any_of = schema.find("anyOf"); any_of != schema.end() && any_of->is_array()) {
    for (const auto& alternative : *any_of) {
      if (has_object_without_properties(alternative)) return true;
    }
  }
  return false;
}

namespace {

// What every pass over a body's contents shares: the call's options, where
// it goes, and the name of every call of the conversation by id.
struct ContentsPlan {
  ContentsPlan(std::shared_ptr<const types::StreamOptions> call, std::string where)
      : options(std::move(call)), endpoint(std::move(where)) {
    // Runs once per plan, so the passes need not search the conversation again. When an id occurs
    // in several turns, the earliest name stays, as emplace does not overwrite.
    for (const auto& message : options->conversation()) {
      if (const auto* assistant = std::get_if<Message::Assistant>(&message.value)) {
        for (auto& [id, name] : tool_names(assistant->content)) earlier.emplace(id, name);
      }
    }
  }
  ContentsPlan(const ContentsPlan&) = delete;
  ContentsPlan& operator=(const ContentsPlan&) = delete;

  // A signature goes back only to the endpoint and model that made it.
  bool goes_back(const std::optional<types::ReasoningOrigin>& own, const Message::Assistant& message) const {
    // When no maker can be told, the signature is sent. A known maker must match in provider,
    // endpoint and model: one made by model "a" stays behind when the call goes to model "b".
    const auto maker = types::maker_of(own, message);
    return !maker || types::made_by(*maker, provider::key(provider::ProviderKind::Google), endpoint, options->model);
  }

  // Owns the options when the plan comes from stream(), but merely points at the caller's in
  // build_request_body, where they must outlive the plan.
  std::shared_ptr<const types::StreamOptions> options;
  std::string endpoint;
  std::unordered_map<std::string, std::string> earlier;
};

// One pass: each message of the conversation as the service takes it.
class ContentItems final : public request_body::Items {
 public:
  explicit ContentItems(std::shared_ptr<const ContentsPlan> plan) : plan_(std::move(plan)) {}

  // Handles one message per call. True means a message was consumed, not that something was
  // appended: an assistant message holding only reasoning leaves `out` unchanged and still returns
  // true. False comes only at the end of the conversation.
  bool next(std::vector<Json>& out) override {
    const auto& conversation = plan_->options->conversation();
    if (at_ == conversation.size()) return false;
    const Message& message = conversation[at_++];
    if (const auto* assistant = std::get_if<Message::Assistant>(&message.value)) {
      previous_turn_ = tool_names(assistant->content);
      Json parts = Json::array();
      // Reasoning blocks match neither branch and are not sent back.
      for (const auto& block : assistant->content) {
        if (const auto* t = std::get_if<ContentBlock::Text>(&block.value)) {
          // A signed text goes out even when empty, since the signature needs a part to sit on. If
          // the signature may not go back, the text is sent without it, and an empty one is
          // dropped.
          if (t->signature && plan_->goes_back(std::nullopt, *assistant)) {
            parts.push_back(Json{{"text", t->text}, {"thoughtSignature", *t->signature}});
          } else if (!t->text.empty()) {
            parts.push_back(Json{{"text", t->text}});
          }
        } else if (const auto* tool = std::get_if<ContentBlock::ToolUse>(&block.value)) {
          Json part{{"functionCall", {{"name", tool->name}, {"args", tool->input}}}};
          // Only the signature depends on this check; the call itself is sent regardless, so that
          // the result following it has its counterpart.
          if (tool->signature && plan_->goes_back(tool->origin, *assistant)) {
            part["thoughtSignature"] = *tool->signature;
          }
          parts.push_back(std::move(part));
        }
      }
      if (!parts.empty()) out.push_back(Json{{"role", "model"}, {"parts", std::move(parts)}});
      return true;
    }
    const auto& content = std::get<Message::User>(message.value).content;
    Json parts;
    if (const auto* text = std::get_if<std::string>(&content.value)) {
      parts = Json::array({Json{{"text", *text}}});
    } else {
      parts = user_parts(std::get<std::vector<UserContentBlock>>(content.value), previous_turn_, plan_->earlier);
    }
    // Those calls count as "right before" for one user message only. A second user message in a
    // row finds its names through the plan's map instead.
    previous_turn_.clear();
    if (!parts.empty()) out.push_back(Json{{"role", "user"}, {"parts", std::move(parts)}});
    return true;
  }

 private:
  // The plan is shared and const; the position and the last turn's names belong to this pass
  // alone, so several passes do not disturb each other.
  std::shared_ptr<const ContentsPlan> plan_;
  std::size_t at_ = 0;
  std::unordered_map<std::string, std::string> previous_turn_;
};

// The body: its members, and its contents made a pass at a time.
request_body::Parts gemini_body(std::shared_ptr<const types::StreamOptions> call, std::string endpoint) {
  auto plan = std::make_shared<const ContentsPlan>(std::move(call), std::move(endpoint));
  // Both arguments were moved into the plan, so the options are read through it from here on.
  const types::StreamOptions& options = *plan->options;
  request_body::Parts parts;
  parts.key = "contents";
  Json& body = parts.members;
  // The output limit is sent even when the caller set none, using the default.
  Json generation{{"maxOutputTokens", options.max_tokens.value_or(kDefaultMaxTokens)}};
  if (options.temperature) generation["temperature"] = frame::temperature_value(*options.temperature);
  body["generationConfig"] = std::move(generation);
  if (options.system) body["systemInstruction"] = Json{{"parts", Json::array({Json{{"text", *options.system}}})}};
  if (options.tools && !options.tools->empty()) {
    Json declarations = Json::array();
    for (const auto& tool : *options.tools) {
      // The service's own schema form wants every object's properties
      // declared; JSON Schema, which it takes as well, does not.
      if (has_object_without_properties(tool.input_schema)) {
        // The schema goes out unfiltered in this form.
        declarations.push_back(
            Json{{"name", tool.name}, {"description", tool.description}, {"parametersJsonSchema", tool.input_schema}});
      } else {
        declarations.push_back(Json{{"name", tool.name},
                                    {"description", tool.description},
                                    {"parameters", parameters_schema(tool.input_schema)}});
      }
    }
    body["tools"] = Json::array({Json{{"functionDeclarations", std::move(declarations)}}});
  }
  // Each invocation starts a new pass at the first message. The lambda holds the plan by value,
  // which keeps it alive after this function returns, for as long as the body may still be made.
  parts.items = [plan] { return std::make_unique<ContentItems>(plan); };
  return parts;
}

}  // namespace

// Builds the whole body as one tree through the same gemini_body that stream() uses, so the two
// cannot drift apart.
Json build_request_body(const types::StreamOptions& options, std::string_view endpoint) {
  // The options are only read while the tree is built: they are not owned.
  return request_body::tree(gemini_body(std::shared_ptr<const types::StreamOptions>(std::shared_ptr<void>(), &options),
                                        std::string(endpoint)));
}

// The result carries the API key in its query, so text quoting it has to go through redaction.
// Model and key are percent-encoded so that a character with a meaning in URLs stays part of the
// value; alt=sse asks for the server-sent events the frame reads.
std::string stream_url(const provider::ProviderConfig& settings, std::string_view model) {
  return frame::resolve_base(settings, provider::ProviderKind::Google) + "/v1beta/models/" +
         net::percent_encode(model) + ":streamGenerateContent?alt=sse&key=" + net::percent_encode(settings.api_key);
}

provider::EventStream GoogleProvider::stream(types::StreamOptions options) const {
  frame::Call call;
  // Must come before the options are moved into `held` below, as it reads the model name.
  call.url = stream_url(settings_, options.model);
  call.headers.emplace_back("Content-Type", "application/json");
  const std::string endpoint = frame::service_endpoint(settings_, provider::ProviderKind::Google);
  // The body is made as it is sent, from the options it keeps (a lent
  // conversation stays its caller's).
  auto held = std::make_shared<const types::StreamOptions>(std::move(options));
  // The body source shares ownership of the options through the plan, so they outlive this call
  // even though sending starts later.
  call.body_source = request_body::body(gemini_body(held, endpoint));
  // Stamped with the same endpoint and model that the body's plan compares against, so a follow-up
  // call to the same place recognizes its own signatures.
  StreamState state;
  state.origin_endpoint = endpoint;
  state.origin_model = held->model;
  call.translator = std::make_unique<GeminiTranslator>(std::move(state));
  call.cancel = held->cancel_token;
  // The key sits in the URL: the query pair an error text may echo goes
  // whole, the key wherever else it stands (percent-encoded too).
  call.secrets.push_back("key=" + settings_.api_key);
  // Both forms are needed for short keys too: redact leaves texts under 8 bytes alone, so a 5-byte
  // key is skipped here, while its "key=" pair has 9 bytes and is hidden.
  call.secrets.push_back(settings_.api_key);
  return frame::start(http_, *clock_, std::move(call));
}

}  // namespace vantorel::ai::providers::google
