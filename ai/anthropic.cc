#include "ai/anthropic.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "ai/frame.h"
#include "ai/request_body.h"
#include "ai/tool_ids.h"
#include "base/json.h"

namespace vantorel::ai::providers::anthropic {

namespace {

using types::ContentBlock;
using types::StreamEvent;

using types::kDefaultMaxTokens;
constexpr std::uint32_t kThinkingHeadroom = 4096;

using AnthropicTranslator =
    frame::DecodingTranslator<StreamState, &decode_event,
                              [](StreamState& state, const AnthropicEvent& event, std::vector<StreamEvent>& out) {
                                state.process_event(event, out);
                              }>;

types::StopReason stop_reason_from(std::string_view text) {
  if (text == "tool_use") return types::StopReason::ToolUse;
  if (text == "max_tokens") return types::StopReason::MaxTokens;
  if (text == "stop_sequence") return types::StopReason::StopSequence;
  return types::StopReason::EndTurn;
}

}  // namespace

std::string stream_error_text(const AnthropicError& error) {
  std::string message = error.message.value_or("Unknown error");
  // The service's overload and internal errors can also arrive inside a
  // stream it has begun. They are the 529 and 500 it answers otherwise, and
  // are named so: the retry policy reads the status from the text, so they
  // are retried alike while nothing of the attempt was forwarded.
  if (error.type == "overloaded_error") return "HTTP 529 overloaded_error: " + message;
  if (error.type == "api_error") return "HTTP 500 api_error: " + message;
  return message;
}

void ensure_index(StreamState& state, std::size_t index, ContentBlock block) {
  while (state.blocks.size() <= index) state.blocks.push_back(ContentBlock::text(""));
  state.blocks[index] = std::move(block);
}

void StreamState::process_event(const AnthropicEvent& event, std::vector<StreamEvent>& out) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, AnthropicEvent::MessageStart>) {
          if (e.message.usage) {
            const auto& u = *e.message.usage;
            usage.input_tokens = u.input_tokens.value_or(0);
            usage.output_tokens = u.output_tokens.value_or(0);
            usage.cache_creation_input_tokens = u.cache_creation_input_tokens;
            usage.cache_read_input_tokens = u.cache_read_input_tokens;
          }
        } else if constexpr (std::is_same_v<E, AnthropicEvent::ContentBlockStart>) {
          const auto& block = e.content_block;
          const std::size_t i = e.index;
          if (block.type == "tool_use") {
            std::string id = block.id.value_or("");
            std::string name = block.name.value_or("");
            // An input sent whole at the start is kept as it came.
            if (block.input && !(block.input->is_object() && block.input->empty())) {
              opaque_bytes += base::dump(*block.input).size();
            }
            ensure_index(*this, i, ContentBlock::tool_use(id, name, block.input.value_or(base::Json::object())));
            if (tool_input_buffers.size() <= i) tool_input_buffers.resize(i + 1);
            tool_input_buffers[i].clear();
            out.push_back(StreamEvent::tool_call_start(id));
            out.push_back(StreamEvent::tool_use_start(std::move(id), std::move(name)));
          } else if (block.type == "thinking") {
            ensure_index(*this, i, ContentBlock::thinking(""));
          } else if (block.type == "text") {
            ensure_index(*this, i, ContentBlock::text(""));
          } else if (block.type == "redacted_thinking") {
            // Opaque: kept whole, the service wants it back unchanged.
            opaque_bytes += block.data ? block.data->size() : 0;
            ensure_index(*this, i, ContentBlock::redacted_thinking(block.data.value_or("")));
          }
        } else if constexpr (std::is_same_v<E, AnthropicEvent::ContentBlockDelta>) {
          const auto& d = e.delta;
          const std::size_t i = e.index;
          ContentBlock* block = i < blocks.size() ? &blocks[i] : nullptr;
          if (d.type == "text_delta" && d.text) {
            if (block != nullptr) {
              if (auto* text = std::get_if<ContentBlock::Text>(&block->value)) text->text += *d.text;
            }
            out.push_back(StreamEvent::text_delta(*d.text));
          } else if (d.type == "thinking_delta" && d.thinking) {
            if (block != nullptr) {
              if (auto* thinking = std::get_if<ContentBlock::Thinking>(&block->value)) {
                thinking->thinking += *d.thinking;
              }
            }
            out.push_back(StreamEvent::thinking_delta(*d.thinking));
          } else if (d.type == "signature_delta" && d.signature) {
            // Kept with the reasoning: the service wants it back in the
            // next request, and refuses the reasoning without it.
            opaque_bytes += d.signature->size();
            if (block != nullptr) {
              if (auto* thinking = std::get_if<ContentBlock::Thinking>(&block->value)) {
                // Appended in place: a long signature in many pieces is
                // not copied whole for each.
                if (!thinking->signature) thinking->signature.emplace();
                thinking->signature->append(*d.signature);
              }
            }
          } else if (d.type == "input_json_delta" && d.partial_json) {
            if (i < tool_input_buffers.size()) tool_input_buffers[i] += *d.partial_json;
            std::string id;
            if (block != nullptr) {
              if (auto* tool = std::get_if<ContentBlock::ToolUse>(&block->value)) id = tool->id;
            }
            out.push_back(StreamEvent::tool_input_delta(std::move(id), *d.partial_json));
          }
        } else if constexpr (std::is_same_v<E, AnthropicEvent::ContentBlockStop>) {
          // The input is read once the reply ends, when it is known whether
          // the output limit cut the call.
        } else if constexpr (std::is_same_v<E, AnthropicEvent::MessageDelta>) {
          if (e.delta.stop_reason) {
            stop_reason = stop_reason_from(*e.delta.stop_reason);
            stop_reason_text = *e.delta.stop_reason;
          }
          if (e.usage) {
            if (e.usage->output_tokens) usage.output_tokens = *e.usage->output_tokens;
            // Compatible servers count the input here, after message_start
            // gave a smaller (or no) count: the larger is the real one.
            if (e.usage->input_tokens) usage.input_tokens = std::max(usage.input_tokens, *e.usage->input_tokens);
            const auto larger = [](std::optional<std::uint32_t>& kept, const std::optional<std::uint32_t>& told) {
              if (told) kept = std::max(kept.value_or(0), *told);
            };
            larger(usage.cache_creation_input_tokens, e.usage->cache_creation_input_tokens);
            larger(usage.cache_read_input_tokens, e.usage->cache_read_input_tokens);
          }
        } else if constexpr (std::is_same_v<E, AnthropicEvent::Error>) {
          out.push_back(StreamEvent::failure(error::LlmError::stream_error(stream_error_text(e.error))));
        }
        // MessageStop and Ping change nothing.
      },
      event.value);
}

types::AssistantMessage StreamState::into_message() && {
  if (!origin_endpoint.empty()) {
    const types::ReasoningOrigin origin{std::string(provider::key(provider::ProviderKind::Anthropic)),
                                       origin_endpoint, "", origin_model};
    for (auto& block : blocks) {
      if (auto* thinking = std::get_if<ContentBlock::Thinking>(&block.value)) thinking->origin = origin;
      if (auto* redacted = std::get_if<ContentBlock::RedactedThinking>(&block.value)) redacted->origin = origin;
    }
  }
  // The output limit cuts the block written last.
  const bool limited = stop_reason_text == "max_tokens";
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    auto* tool = std::get_if<ContentBlock::ToolUse>(&blocks[i].value);
    if (tool == nullptr) continue;
    const bool cut = limited && i + 1 == blocks.size();
    const std::string& streamed = i < tool_input_buffers.size() ? tool_input_buffers[i] : std::string();
    // An input given whole at the block's start stands unless cut.
    if (!streamed.empty() || (cut && tool->input.is_object() && tool->input.empty())) {
      frame::set_tool_input(*tool, streamed, cut);
    }
  }
  return types::AssistantMessage{std::move(blocks), usage, stop_reason};
}

std::optional<error::LlmError> StreamState::final_error() const {
  if (stop_reason_text == "refusal") {
    return error::LlmError::stream_error("the service ended the reply: stop_reason refusal");
  }
  return frame::empty_reply_error(blocks, stop_reason_text);
}

net::HeaderList build_headers(const provider::ProviderConfig& settings) {
  net::HeaderList headers;
  if (net::is_valid_header_value(settings.api_key)) headers.emplace_back("x-api-key", settings.api_key);
  headers.emplace_back("anthropic-version", "2023-06-01");
  headers.emplace_back("content-type", "application/json");
  frame::apply_extra_headers(settings, headers);
  return headers;
}

namespace {

using base::Json;

Json image_json(const types::ImageSource& source) {
  // The image store's ref is ours alone; the service takes the data.
  return Json{{"type", "image"},
              {"source",
               {{"type", source.type},
                {"media_type", std::string(types::to_string(source.media_type))},
                {"data", source.data}}}};
}

Json tool_result_content_json(const types::ToolResultContent& content) {
  if (const auto* text = std::get_if<std::string>(&content.value)) return *text;
  Json blocks = Json::array();
  for (const auto& block : std::get<std::vector<types::ToolResultBlock>>(content.value)) {
    if (const auto* t = std::get_if<types::TextBlock>(&block.value)) {
      blocks.push_back(Json{{"type", "text"}, {"text", t->text}});
    } else if (const auto* image = std::get_if<types::ImageBlock>(&block.value)) {
      blocks.push_back(image_json(image->source));
    }
  }
  return blocks;
}

Json user_content_json(const types::UserContent& content, const tool_ids::IdMap& ids) {
  if (const auto* text = std::get_if<std::string>(&content.value)) return *text;
  Json blocks = Json::array();
  for (const auto& block : std::get<std::vector<types::UserContentBlock>>(content.value)) {
    if (const auto* t = std::get_if<types::TextBlock>(&block.value)) {
      blocks.push_back(Json{{"type", "text"}, {"text", t->text}});
    } else if (const auto* image = std::get_if<types::ImageBlock>(&block.value)) {
      blocks.push_back(image_json(image->source));
    } else if (const auto* result = std::get_if<types::UserContentBlock::ToolResult>(&block.value)) {
      Json j{{"type", "tool_result"},
             {"tool_use_id", ids(result->tool_use_id)},
             {"content", tool_result_content_json(result->content)}};
      if (result->is_error) j["is_error"] = true;
      blocks.push_back(std::move(j));
    }
  }
  return blocks;
}

// Anthropic's own API: it signs its reasoning and takes no unsigned block.
bool is_anthropic_api(std::string_view endpoint) {
  return endpoint.empty() || endpoint == frame::trim_base(frame::default_base_url(provider::ProviderKind::Anthropic));
}

// Where a request goes: the endpoint and the model.
struct Target {
  std::string_view endpoint;
  std::string_view model;
};

// The signature a reasoning block of `message` goes back with, or none when
// it does not go back (see messages_json).
std::optional<std::string> signature_for(const ContentBlock::Thinking& thinking,
                                         const types::Message::Assistant& message, const Target& target) {
  const auto maker = types::maker_of(thinking.origin, message);
  const bool own_api = is_anthropic_api(target.endpoint);
  if (!maker) {
    // Kept before origins were: a signature of a maker not known never goes
    // to Anthropic's own API, which refuses one it did not make; another
    // endpoint takes the block as it was, unsigned ones with an empty
    // signature, as it takes its own.
    if (own_api) return std::nullopt;
    return thinking.signature.value_or("");
  }
  const std::string_view anthropic = provider::key(provider::ProviderKind::Anthropic);
  if (thinking.signature) {
    if (!types::made_by(*maker, anthropic, target.endpoint, target.model)) return std::nullopt;
    return thinking.signature;
  }
  // Unsigned reasoning carries nothing opaque: it goes back to the endpoint
  // that sent it, whatever the model, but never to Anthropic's own API.
  if (maker->kind != anthropic || maker->endpoint != target.endpoint || own_api) return std::nullopt;
  return std::string();
}

// Whether redacted reasoning of `message` goes back: only to the endpoint
// and model that made it; one whose maker is not known goes nowhere.
bool redacted_goes_back(const ContentBlock::RedactedThinking& redacted, const types::Message::Assistant& message,
                        const Target& target) {
  const auto maker = types::maker_of(redacted.origin, message);
  return maker && types::made_by(*maker, provider::key(provider::ProviderKind::Anthropic), target.endpoint,
                                 target.model);
}

// The blocks of an assistant message as the service takes them back.
// Reasoning that does not go back (see messages_json) is left out, which
// sets `dropped`; so are empty text blocks.
Json assistant_content_json(const types::Message::Assistant& message, const tool_ids::IdMap& ids,
                            const Target& target, bool& dropped) {
  Json blocks = Json::array();
  for (const auto& block : message.content) {
    if (const auto* t = std::get_if<types::TextBlock>(&block.value)) {
      // An empty text block (a gap in the stream's block indices) says
      // nothing, and the service refuses it.
      if (!t->text.empty()) blocks.push_back(Json{{"type", "text"}, {"text", t->text}});
    } else if (const auto* image = std::get_if<types::ImageBlock>(&block.value)) {
      blocks.push_back(image_json(image->source));
    } else if (const auto* tool = std::get_if<ContentBlock::ToolUse>(&block.value)) {
      blocks.push_back(Json{{"type", "tool_use"}, {"id", ids(tool->id)}, {"name", tool->name}, {"input", tool->input}});
    } else if (const auto* thinking = std::get_if<ContentBlock::Thinking>(&block.value)) {
      auto signature = signature_for(*thinking, message, target);
      if (!signature) {
        dropped = true;
        continue;
      }
      blocks.push_back(Json{{"type", "thinking"}, {"thinking", thinking->thinking}, {"signature", *signature}});
    } else if (const auto* redacted = std::get_if<ContentBlock::RedactedThinking>(&block.value)) {
      if (!redacted_goes_back(*redacted, message, target)) {
        dropped = true;
        continue;
      }
      blocks.push_back(Json{{"type", "redacted_thinking"}, {"data", redacted->data}});
    }
  }
  return blocks;
}

}  // namespace

namespace {

// What a pass over the messages saw of the request's end, which decides
// whether thinking is asked for (see build_request_body).
struct EndFacts {
  // The last assistant message lost reasoning of another endpoint.
  bool dropped_last = false;
  // The last message sent is the user's tool results.
  bool in_tool_loop = false;
  bool any_assistant = false;
  // The last assistant message sent opens with reasoning.
  bool last_opens_with_reasoning = false;
};

// What every pass over a body's messages shares: the conversation (kept
// alive by `owner`), where it goes and the ids that service takes.
struct MessagesPlan {
  MessagesPlan(std::shared_ptr<const void> keep, const std::vector<types::Message>& list, std::string where,
               std::string to_model)
      : owner(std::move(keep)),
        messages(list),
        endpoint(std::move(where)),
        model(std::move(to_model)),
        // Ids another service made may not be ones this service takes.
        ids(messages, tool_ids::kAnthropicIds) {}
  MessagesPlan(const MessagesPlan&) = delete;
  MessagesPlan& operator=(const MessagesPlan&) = delete;

  std::shared_ptr<const void> owner;
  const std::vector<types::Message>& messages;
  std::string endpoint;
  std::string model;
  tool_ids::IdMap ids;
};

// One pass: each message as the service takes it, noting the request's end.
class MessageItems final : public request_body::Items {
 public:
  MessageItems(std::shared_ptr<const MessagesPlan> plan, std::shared_ptr<EndFacts> facts)
      : plan_(std::move(plan)), facts_(std::move(facts)) {
    *facts_ = EndFacts{};
  }

  bool next(std::vector<Json>& out) override {
    if (at_ == plan_->messages.size()) return false;
    const types::Message& message = plan_->messages[at_++];
    if (const auto* user = std::get_if<types::Message::User>(&message.value)) {
      Json content = user_content_json(user->content, plan_->ids);
      facts_->in_tool_loop = content.is_array() && std::any_of(content.begin(), content.end(), [](const Json& block) {
                               return block["type"] == "tool_result";
                             });
      out.push_back(Json{{"role", "user"}, {"content", std::move(content)}});
      return true;
    }
    // Only the role and the content: the stop reason and the token counts
    // are ours, and the service refuses them.
    const auto& assistant = std::get<types::Message::Assistant>(message.value);
    bool dropped = false;
    Json content = assistant_content_json(assistant, plan_->ids, Target{plan_->endpoint, plan_->model}, dropped);
    facts_->dropped_last = dropped;
    if (content.empty() && !assistant.content.empty()) return true;  // held nothing the service takes
    facts_->in_tool_loop = false;
    facts_->any_assistant = true;
    facts_->last_opens_with_reasoning =
        !content.empty() && (content[0]["type"] == "thinking" || content[0]["type"] == "redacted_thinking");
    out.push_back(Json{{"role", "assistant"}, {"content", std::move(content)}});
    return true;
  }

 private:
  std::shared_ptr<const MessagesPlan> plan_;
  std::shared_ptr<EndFacts> facts_;
  std::size_t at_ = 0;
};

// The body's messages member made a pass at a time, and what the last pass
// saw of its end.
request_body::Parts messages_parts(std::shared_ptr<const MessagesPlan> plan, std::shared_ptr<EndFacts> facts) {
  request_body::Parts parts;
  parts.key = "messages";
  parts.items = [plan = std::move(plan), facts = std::move(facts)] {
    return std::make_unique<MessageItems>(plan, facts);
  };
  return parts;
}

// The body: its members, its messages, and thinking settled by their end.
request_body::Parts anthropic_body(std::shared_ptr<const types::StreamOptions> call, std::string endpoint) {
  const types::StreamOptions& options = *call;
  auto facts = std::make_shared<EndFacts>();
  const std::vector<types::Message>& conversation = options.conversation();
  request_body::Parts parts = messages_parts(
      std::make_shared<const MessagesPlan>(call, conversation, std::move(endpoint), options.model), facts);
  base::Json& body = parts.members;
  body["model"] = options.model;
  body["max_tokens"] = options.max_tokens.value_or(kDefaultMaxTokens);
  body["stream"] = true;
  if (options.system) body["system"] = *options.system;
  if (options.tools && !options.tools->empty()) body["tools"] = *options.tools;
  if (options.temperature) body["temperature"] = frame::temperature_value(*options.temperature);
  parts.settle = [facts, budget = options.thinking_budget, max_tokens = options.max_tokens](base::Json& members) {
    // The last assistant message lost reasoning of another endpoint: with
    // thinking on, the service would refuse it for not opening with its own.
    const bool opens_with_reasoning =
        !facts->in_tool_loop || (facts->any_assistant && facts->last_opens_with_reasoning);
    if (!budget || (facts->dropped_last && !opens_with_reasoning)) return;
    members["thinking"] = {{"type", "enabled"}, {"budget_tokens", *budget}};
    members.erase("temperature");
    // Held at the largest count instead of wrapping round to a tiny limit.
    const std::uint64_t wanted =
        std::min<std::uint64_t>(std::uint64_t{*budget} + kThinkingHeadroom, std::numeric_limits<std::uint32_t>::max());
    if (max_tokens.value_or(kDefaultMaxTokens) < wanted) members["max_tokens"] = static_cast<std::uint32_t>(wanted);
  };
  return parts;
}

}  // namespace

base::Json messages_json(const std::vector<types::Message>& messages, std::string_view endpoint, std::string_view model,
                         bool* dropped_last) {
  // The messages are only read while the list is made: they are not owned.
  auto facts = std::make_shared<EndFacts>();
  base::Json list = request_body::tree(messages_parts(
      std::make_shared<const MessagesPlan>(nullptr, messages, std::string(endpoint), std::string(model)), facts));
  if (dropped_last != nullptr) *dropped_last = facts->dropped_last;
  return std::move(list["messages"]);
}

base::Json build_request_body(const types::StreamOptions& options, std::string_view endpoint) {
  // The options are only read while the tree is built: they are not owned.
  return request_body::tree(anthropic_body(
      std::shared_ptr<const types::StreamOptions>(std::shared_ptr<void>(), &options), std::string(endpoint)));
}

std::string messages_url(const provider::ProviderConfig& settings) {
  return frame::resolve_base(settings, provider::ProviderKind::Anthropic) + "/v1/messages";
}

provider::EventStream AnthropicProvider::stream(types::StreamOptions options) const {
  frame::Call call;
  call.url = messages_url(settings_);
  call.headers = build_headers(settings_);
  const std::string endpoint = frame::service_endpoint(settings_, provider::ProviderKind::Anthropic);
  // The body is made as it is sent, from the options it keeps (a lent
  // conversation stays its caller's).
  auto held = std::make_shared<const types::StreamOptions>(std::move(options));
  call.body_source = request_body::body(anthropic_body(held, endpoint));
  StreamState state;
  state.origin_endpoint = endpoint;
  state.origin_model = held->model;
  call.translator = std::make_unique<AnthropicTranslator>(std::move(state));
  call.cancel = held->cancel_token;
  call.secrets.push_back(settings_.api_key);
  return frame::start(http_, *clock_, std::move(call));
}

}  // namespace vantorel::ai::providers::anthropic
