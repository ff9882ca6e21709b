#include "ai/openai.h"

#include <algorithm>
#include <utility>

#include "ai/frame.h"
#include "ai/request_body.h"
#include "net/url.h"

namespace vantorel::ai::providers::openai {

namespace {

using base::Json;
using types::ContentBlock;
using types::Message;
using types::StreamEvent;
using types::UserContentBlock;

using types::kDefaultMaxTokens;

using OpenAITranslator =
    frame::DecodingTranslator<StreamState, &decode_chunk,
                              [](StreamState& state, const OpenAIStreamChunk& chunk, std::vector<StreamEvent>& out) {
                                state.process_chunk(chunk, out);
                              }>;

Json tool_message(const std::string& id, std::string content) {
  return Json{{"role", "tool"}, {"tool_call_id", id}, {"content", std::move(content)}};
}

// What a request is built for: the service and model it goes to and the ids
// it takes.
struct Target {
  std::string_view kind;
  std::string_view endpoint;
  std::string_view model;
  const tool_ids::IdMap& ids;
  // Every assistant message with tool calls must carry "reasoning_content"
  // (the service refuses one without it in its thinking mode).
  bool reasoning_content_required = false;

  // Whether something that came from `origin` goes back: only to the
  // service and the model that sent it, which take it as their own (an
  // origin recorded before the model was kept names the service only).
  bool sent(const std::optional<types::ReasoningOrigin>& origin) const {
    return origin && types::made_by(*origin, kind, endpoint, model);
  }
};

// The host of an endpoint "scheme://host[:port]" as the URL reader reads
// it (a domain lower-cased); "" when it is no URL.
std::string endpoint_host(std::string_view endpoint) {
  auto url = net::Url::parse(endpoint);
  if (!url || !url->host()) return std::string();
  return std::string(*url->host());
}

bool host_is(std::string_view host, std::string_view domain) {
  return host == domain ||
         (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.');
}

// Services whose thinking mode (on by default) refuses an assistant tool
// call without "reasoning_content": DeepSeek's and Moonshot's APIs. Each
// of these tests takes the endpoint's host (endpoint_host).
bool requires_reasoning_content(std::string_view host) {
  return host_is(host, "deepseek.com") || host_is(host, "moonshot.ai") || host_is(host, "moonshot.cn");
}

// Mistral's API: it takes tool-call ids of nine letters and digits only, and
// validates its body strictly (a member it does not document, such as
// "stream_options", is refused with 422 "extra_forbidden"); its streams end
// with the usage unasked.
bool is_mistral(std::string_view host) { return host_is(host, "mistral.ai"); }

// Azure OpenAI serves OpenAI's models and, as OpenAI does, refuses
// "max_tokens" for its reasoning ones (o1, o3, gpt-5, ...).
bool is_azure_openai(std::string_view host) { return host_is(host, "openai.azure.com"); }

// Whether this service and model streamed "reasoning_content" earlier in
// the conversation: it then wants it back on every tool call.
bool streamed_reasoning_content(const std::vector<Message>& messages, const Target& target) {
  for (const auto& message : messages) {
    const auto* assistant = std::get_if<Message::Assistant>(&message.value);
    if (assistant == nullptr) continue;
    for (const auto& block : assistant->content) {
      const auto* thinking = std::get_if<ContentBlock::Thinking>(&block.value);
      if (thinking != nullptr && target.sent(thinking->origin) && thinking->origin->member == "reasoning_content") {
        return true;
      }
    }
  }
  return false;
}

// A details entry as it goes back: its "id", when it names a call of the
// message that is sent under another id, names that one.
Json detail_entry(const Json& entry, const Target& target) {
  if (!entry.is_object()) return entry;
  auto id = entry.find("id");
  if (id == entry.end() || !id->is_string()) return entry;
  const std::string& sent = target.ids(id->get_ref<const std::string&>());
  if (sent == id->get_ref<const std::string&>()) return entry;
  Json renamed = entry;
  renamed["id"] = sent;
  return renamed;
}

void convert_assistant(const Target& target, const Message::Assistant& message, PendingToolCalls& pending,
                       std::vector<Json>& out) {
  flush_missing_tool_results(pending, out, target.ids);
  std::string text;
  // Reasoning by the member its service sent it in (one, in practice).
  std::vector<std::pair<std::string, std::string>> reasoning;
  Json details = Json::array();
  Json tool_calls = Json::array();
  for (const auto& block : message.content) {
    if (const auto* t = std::get_if<ContentBlock::Text>(&block.value)) {
      text += t->text;
    } else if (const auto* thinking = std::get_if<ContentBlock::Thinking>(&block.value)) {
      // Only to the service that sent it: others refuse it, or take it for
      // their own.
      if (!target.sent(thinking->origin)) continue;
      const std::string& member = thinking->origin->member;
      if (!member.empty() && !thinking->thinking.empty()) {
        auto it = std::find_if(reasoning.begin(), reasoning.end(), [&](const auto& r) { return r.first == member; });
        if (it == reasoning.end()) {
          reasoning.emplace_back(member, std::string());
          it = reasoning.end() - 1;
        }
        it->second += thinking->thinking;
      }
      if (thinking->details && thinking->details->is_array()) {
        for (const auto& entry : *thinking->details) details.push_back(detail_entry(entry, target));
      }
    } else if (const auto* tool = std::get_if<ContentBlock::ToolUse>(&block.value)) {
      Json call{{"id", target.ids(tool->id)},
                {"type", "function"},
                {"function", {{"name", tool->name}, {"arguments", frame::body_text(tool->input)}}}};
      if (tool->extra_content && target.sent(tool->origin)) call["extra_content"] = *tool->extra_content;
      tool_calls.push_back(std::move(call));
      pending.add(tool->id);
    }
    // Images and redacted reasoning have no place in a chat message.
  }
  Json entry{{"role", "assistant"}, {"content", text.empty() ? Json(nullptr) : Json(std::move(text))}};
  for (auto& [member, value] : reasoning) entry[member] = std::move(value);
  // A turn from another service or model, one recorded before origins were
  // kept, or one without reasoning: the empty text these services ask for.
  if (target.reasoning_content_required && !tool_calls.empty() && !entry.contains("reasoning_content")) {
    entry["reasoning_content"] = "";
  }
  if (!details.empty()) entry["reasoning_details"] = std::move(details);
  if (!tool_calls.empty()) entry["tool_calls"] = std::move(tool_calls);
  out.push_back(std::move(entry));
}

void convert_user_blocks(const std::vector<UserContentBlock>& blocks, PendingToolCalls& pending,
                         const tool_ids::IdMap& ids, std::vector<Json>& out) {
  Json parts = Json::array();
  std::vector<Json> tool_messages;
  for (const auto& block : blocks) {
    if (const auto* t = std::get_if<UserContentBlock::Text>(&block.value)) {
      parts.push_back(Json{{"type", "text"}, {"text", t->text}});
    } else if (const auto* image = std::get_if<UserContentBlock::Image>(&block.value)) {
      std::string url = "data:";
      url += types::to_string(image->source.media_type);
      url += ";base64,";
      url += image->source.data;
      parts.push_back(Json{{"type", "image_url"}, {"image_url", {{"url", std::move(url)}}}});
    } else if (const auto* result = std::get_if<UserContentBlock::ToolResult>(&block.value)) {
      if (!pending.answer(result->tool_use_id)) continue;  // answers no open call: the API would refuse it
      tool_messages.push_back(tool_message(ids(result->tool_use_id), result->content.as_text()));
    }
  }
  for (auto& m : tool_messages) out.push_back(std::move(m));
  flush_missing_tool_results(pending, out, ids);
  if (!parts.empty()) out.push_back(Json{{"role", "user"}, {"content", std::move(parts)}});
}

types::StopReason stop_reason_from(std::string_view text) {
  if (text == "tool_calls") return types::StopReason::ToolUse;
  if (text == "length") return types::StopReason::MaxTokens;
  return types::StopReason::EndTurn;
}

}  // namespace

void PendingToolCalls::add(std::string id) {
  open_[id].push_back(ids_.size());
  ids_.push_back(std::move(id));
  answered_.push_back(false);
}

bool PendingToolCalls::answer(const std::string& id) {
  auto found = open_.find(id);
  if (found == open_.end()) return false;
  answered_[found->second.front()] = true;
  found->second.pop_front();
  if (found->second.empty()) open_.erase(found);
  return true;
}

std::vector<std::string> PendingToolCalls::take_open() {
  std::vector<std::string> open;
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    if (!answered_[i]) open.push_back(std::move(ids_[i]));
  }
  ids_.clear();
  answered_.clear();
  open_.clear();
  return open;
}

void flush_missing_tool_results(PendingToolCalls& pending, std::vector<Json>& output, const tool_ids::IdMap& ids) {
  for (auto& id : pending.take_open()) output.push_back(tool_message(ids(id), std::string(kMissingToolResult)));
}

std::string chat_completions_url(const provider::ProviderConfig& settings) {
  std::string base = frame::resolve_base(settings, settings.provider_type);
  if (base.size() >= 3 && base.ends_with("/v1")) return base + "/chat/completions";
  return base + "/v1/chat/completions";
}

net::HeaderList build_headers(const provider::ProviderConfig& settings) {
  net::HeaderList headers;
  headers.emplace_back("Content-Type", "application/json");
  std::string auth = "Bearer " + settings.api_key;
  if (net::is_valid_header_value(auth)) headers.emplace_back("Authorization", std::move(auth));
  frame::apply_extra_headers(settings, headers);
  return headers;
}

namespace {

// What every pass over a body's messages shares: the call's options, where
// it goes and the ids that service takes.
struct ChatPlan {
  ChatPlan(provider::ProviderKind kind, std::shared_ptr<const types::StreamOptions> call, std::string where)
      : options(std::move(call)),
        endpoint(std::move(where)),
        host(endpoint_host(endpoint)),
        mistral(is_mistral(host)),
        // Ids another service made may be longer than these services take.
        ids(options->conversation(), mistral ? tool_ids::kMistralIds : tool_ids::kChatCompletionsIds),
        target{provider::key(kind), endpoint, options->model, ids} {
    target.reasoning_content_required =
        requires_reasoning_content(host) || streamed_reasoning_content(options->conversation(), target);
  }
  ChatPlan(const ChatPlan&) = delete;
  ChatPlan& operator=(const ChatPlan&) = delete;

  std::shared_ptr<const types::StreamOptions> options;
  std::string endpoint;
  std::string host;
  bool mistral = false;
  tool_ids::IdMap ids;
  Target target;
};

// One pass over the body's messages: the system prompt, then each message
// of the conversation as the service takes it, then the placeholders of
// the calls still open.
class ChatItems final : public request_body::Items {
 public:
  explicit ChatItems(std::shared_ptr<const ChatPlan> plan) : plan_(std::move(plan)) {}

  bool next(std::vector<Json>& out) override {
    const types::StreamOptions& options = *plan_->options;
    if (!began_) {
      began_ = true;
      if (options.system) out.push_back(Json{{"role", "system"}, {"content", *options.system}});
      return true;
    }
    const auto& conversation = options.conversation();
    if (at_ < conversation.size()) {
      convert(conversation[at_++], out);
      return true;
    }
    if (ended_) return false;
    ended_ = true;
    flush_missing_tool_results(pending_, out, plan_->ids);
    return true;
  }

 private:
  void convert(const Message& message, std::vector<Json>& out) {
    if (const auto* assistant = std::get_if<Message::Assistant>(&message.value)) {
      convert_assistant(plan_->target, *assistant, pending_, out);
      return;
    }
    const auto& content = std::get<Message::User>(message.value).content;
    if (const auto* text = std::get_if<std::string>(&content.value)) {
      flush_missing_tool_results(pending_, out, plan_->ids);
      out.push_back(Json{{"role", "user"}, {"content", *text}});
    } else {
      convert_user_blocks(std::get<std::vector<UserContentBlock>>(content.value), pending_, plan_->ids, out);
    }
  }

  std::shared_ptr<const ChatPlan> plan_;
  bool began_ = false;
  std::size_t at_ = 0;
  bool ended_ = false;
  PendingToolCalls pending_;
};

// The body: its members, and its messages made a pass at a time.
request_body::Parts chat_body(provider::ProviderKind kind, std::shared_ptr<const types::StreamOptions> call,
                              std::string endpoint) {
  auto plan = std::make_shared<const ChatPlan>(kind, std::move(call), std::move(endpoint));
  const types::StreamOptions& options = *plan->options;
  request_body::Parts parts;
  parts.key = "messages";
  Json& body = parts.members;
  body["model"] = options.model;
  const bool openai_models = kind == provider::ProviderKind::OpenAI || is_azure_openai(plan->host);
  body[openai_models ? "max_completion_tokens" : "max_tokens"] = options.max_tokens.value_or(kDefaultMaxTokens);
  body["stream"] = true;
  if (!plan->mistral) body["stream_options"] = Json{{"include_usage", true}};
  if (options.tools && !options.tools->empty()) {
    Json tools = Json::array();
    for (const auto& tool : *options.tools) {
      tools.push_back(Json{
          {"type", "function"},
          {"function", {{"name", tool.name}, {"description", tool.description}, {"parameters", tool.input_schema}}}});
    }
    body["tools"] = std::move(tools);
  }
  if (options.temperature) body["temperature"] = frame::temperature_value(*options.temperature);
  parts.items = [plan] { return std::make_unique<ChatItems>(plan); };
  return parts;
}

}  // namespace

Json build_request_body(provider::ProviderKind kind, const types::StreamOptions& options, std::string_view endpoint) {
  // The options are only read while the tree is built: they are not owned.
  return request_body::tree(chat_body(
      kind, std::shared_ptr<const types::StreamOptions>(std::shared_ptr<void>(), &options), std::string(endpoint)));
}

std::size_t StreamState::ensure_thinking_block_index() {
  if (thinking_block_index && *thinking_block_index < blocks.size() &&
      std::holds_alternative<ContentBlock::Thinking>(blocks[*thinking_block_index].value)) {
    return *thinking_block_index;
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (std::holds_alternative<ContentBlock::Thinking>(blocks[i].value)) {
      thinking_block_index = i;
      return i;
    }
  }
  blocks.insert(blocks.begin(), ContentBlock::thinking(""));
  thinking_block_index = 0;
  return 0;
}

void StreamState::append_thinking_delta(const std::string& text) {
  if (text.empty()) return;
  const std::size_t index = ensure_thinking_block_index();
  if (auto* thinking = std::get_if<ContentBlock::Thinking>(&blocks[index].value)) thinking->thinking += text;
  reasoning_text += text;
}

std::vector<StreamEvent> StreamState::process_chunk(const OpenAIStreamChunk& chunk) {
  std::vector<StreamEvent> out;
  process_chunk(chunk, out);
  return out;
}

void StreamState::process_chunk(const OpenAIStreamChunk& chunk, std::vector<StreamEvent>& out) {
  if (failed) return;
  if (chunk.error) {
    failed = true;
    out.push_back(StreamEvent::failure(error::stream_error_object(*chunk.error)));
    return;
  }
  if (!chunk.choices.empty()) {
    const OpenAIChoice& choice = chunk.choices.front();
    const OpenAIDelta& delta = choice.delta;

    // Reasoning: a fragment in the delta, else a snapshot of all of it so far.
    const std::optional<std::string>& fragment = delta.reasoning ? delta.reasoning : delta.reasoning_content;
    if (delta.reasoning_details) add_reasoning_details(*delta.reasoning_details);
    if (fragment) {
      if (reasoning_member.empty()) reasoning_member = delta.reasoning ? "reasoning" : "reasoning_content";
      append_thinking_delta(*fragment);
      out.push_back(StreamEvent::thinking_delta(*fragment));
    } else if (choice.message && (choice.message->reasoning || choice.message->reasoning_content)) {
      const std::string& snapshot =
          choice.message->reasoning ? *choice.message->reasoning : *choice.message->reasoning_content;
      if (reasoning_member.empty()) reasoning_member = choice.message->reasoning ? "reasoning" : "reasoning_content";
      auto replace_all = [&] {
        const std::size_t index = ensure_thinking_block_index();
        if (auto* thinking = std::get_if<ContentBlock::Thinking>(&blocks[index].value)) thinking->thinking = snapshot;
        reasoning_text = snapshot;
      };
      if (reasoning_text.empty()) {
        replace_all();
        out.push_back(StreamEvent::thinking_delta(snapshot));
      } else if (snapshot == reasoning_text) {
        // Nothing new.
      } else if (snapshot.size() > reasoning_text.size() && snapshot.starts_with(reasoning_text)) {
        std::string rest = snapshot.substr(reasoning_text.size());
        append_thinking_delta(rest);
        out.push_back(StreamEvent::thinking_delta(std::move(rest)));
      } else {
        replace_all();  // the server rewrote its reasoning: keep its latest word, silently
      }
    }

    if (delta.content) {
      for (const auto& piece : delta.content->pieces) {
        if (piece.thinking) {
          append_thinking_delta(piece.text);
          out.push_back(StreamEvent::thinking_delta(piece.text));
          continue;
        }
        auto* last = blocks.empty() ? nullptr : std::get_if<ContentBlock::Text>(&blocks.back().value);
        if (last != nullptr) {
          last->text += piece.text;
        } else {
          blocks.push_back(ContentBlock::text(piece.text));
        }
        out.push_back(StreamEvent::text_delta(piece.text));
      }
    }

    if (delta.tool_calls) {
      for (const auto& entry : *delta.tool_calls) {
        ToolCallAccumulator& acc = call_of(entry);
        if (!acc.extra_content && entry.extra_content && entry.extra_content->is_object()) {
          acc.extra_content = *entry.extra_content;
          opaque_bytes += base::dump(*acc.extra_content).size();
        }
        if (acc.name.empty() && entry.function && entry.function->name && !entry.function->name->empty()) {
          acc.name = *entry.function->name;
        }
        if (!acc.start_sent) {
          acc.start_sent = true;
          out.push_back(StreamEvent::tool_call_start(acc.id));
        }
        if (!acc.name_sent && !acc.name.empty()) {
          acc.name_sent = true;
          out.push_back(StreamEvent::tool_use_start(acc.id, acc.name));
        }
        if (entry.function && entry.function->arguments) {
          acc.arguments += *entry.function->arguments;
          out.push_back(StreamEvent::tool_input_delta(acc.id, *entry.function->arguments));
        }
      }
    }

    if (choice.finish_reason) finish_reason = choice.finish_reason;
  }
  if (chunk.usage) {
    usage.input_tokens = chunk.usage->prompt_tokens.value_or(0);
    usage.output_tokens = chunk.usage->completion_tokens.value_or(0);
  }
}

ToolCallAccumulator& StreamState::call_of(const OpenAIToolCallDelta& entry) {
  const bool named = entry.id && !entry.id->empty();
  std::optional<std::size_t> at;
  if (entry.index) {
    auto found = call_at_index.find(*entry.index);
    if (found != call_at_index.end()) {
      const ToolCallAccumulator& held = tool_calls[found->second];
      const bool another = named && held.id_named && *entry.id != held.id && !call_with_id.contains(*entry.id);
      if (!another) at = found->second;
    }
  } else if (named) {
    auto found = call_with_id.find(*entry.id);
    if (found != call_with_id.end()) at = found->second;
  } else if (!tool_calls.empty()) {
    at = tool_calls.size() - 1;
  }
  if (at) return tool_calls[*at];

  ToolCallAccumulator acc;
  acc.index = entry.index;
  acc.id_named = named;
  acc.id = entry.id ? *entry.id : "call_" + std::to_string(entry.index.value_or(tool_calls.size()));
  if (entry.function && entry.function->name) acc.name = *entry.function->name;
  const std::size_t position = tool_calls.size();
  if (entry.index) call_at_index[*entry.index] = position;
  if (named) call_with_id.try_emplace(acc.id, position);
  tool_calls.push_back(std::move(acc));
  return tool_calls.back();
}

void StreamState::add_reasoning_details(const Json& pieces) {
  if (!pieces.is_array()) return;
  // At most what the pieces hold is kept of them.
  opaque_bytes += base::dump(pieces).size();
  for (const auto& piece : pieces) {
    if (!piece.is_object()) continue;
    auto index = piece.find("index");
    auto type = piece.find("type");
    if (index == piece.end() || type == piece.end()) {
      reasoning_details.push_back(piece);
      continue;
    }
    // Found by its name in constant time: a stream of many entries is read
    // in linear time.
    std::string name = base::dump(*index);
    name += '\n';
    name += base::dump(*type);
    auto [known, added] = reasoning_detail_at.try_emplace(std::move(name), reasoning_details.size());
    if (added) {
      reasoning_details.push_back(piece);
      continue;
    }
    Json* entry = &reasoning_details[known->second];
    for (auto member = piece.begin(); member != piece.end(); ++member) {
      const std::string& key = member.key();
      if (key == "index" || key == "type") continue;
      auto held = entry->find(key);
      const bool joined = key == "text" || key == "summary" || key == "data";
      if (joined && held != entry->end() && held->is_string() && member->is_string()) {
        held->get_ref<std::string&>() += member->get_ref<const std::string&>();
      } else if (held == entry->end() || held->is_null() ||
                 (held->is_string() && held->get_ref<const std::string&>().empty())) {
        (*entry)[key] = *member;
      }
    }
  }
}

types::AssistantMessage StreamState::into_message() && {
  if (!origin_kind.empty()) {
    // Where the reasoning came from, and its details, stay with it; details
    // that came without reasoning text get an empty block of their own.
    const bool any_thinking = std::any_of(blocks.begin(), blocks.end(), [](const ContentBlock& block) {
      return std::holds_alternative<ContentBlock::Thinking>(block.value);
    });
    if (any_thinking || !reasoning_details.empty()) {
      const std::size_t index = ensure_thinking_block_index();
      if (auto* thinking = std::get_if<ContentBlock::Thinking>(&blocks[index].value)) {
        thinking->origin = types::ReasoningOrigin{origin_kind, origin_endpoint, reasoning_member, origin_model};
        if (!reasoning_details.empty()) thinking->details = Json(std::move(reasoning_details));
      }
    }
  }
  // By index; a call without one where it began; calls at one index in
  // the order they began.
  std::vector<std::pair<std::uint64_t, std::size_t>> calls;
  calls.reserve(tool_calls.size());
  for (std::size_t i = 0; i < tool_calls.size(); ++i) calls.emplace_back(tool_calls[i].index.value_or(i), i);
  std::stable_sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The output limit cuts the call written last.
  const bool length = finish_reason && *finish_reason == "length";
  for (const auto& [key, i] : calls) {
    ToolCallAccumulator& acc = tool_calls[i];
    ContentBlock block = ContentBlock::tool_use(std::move(acc.id), std::move(acc.name), Json::object());
    auto& call = std::get<ContentBlock::ToolUse>(block.value);
    frame::set_tool_input(call, acc.arguments, length && i + 1 == tool_calls.size());
    if (acc.extra_content && !origin_kind.empty()) {
      call.extra_content = std::move(acc.extra_content);
      call.origin = types::ReasoningOrigin{origin_kind, origin_endpoint, "extra_content", origin_model};
    }
    blocks.push_back(std::move(block));
  }
  std::optional<types::StopReason> stop;
  if (finish_reason) stop = stop_reason_from(*finish_reason);
  return types::AssistantMessage{std::move(blocks), usage, stop};
}

std::optional<error::LlmError> StreamState::final_error() const {
  if (finish_reason && *finish_reason == "content_filter") {
    return error::LlmError::stream_error("the service ended the reply: finish_reason content_filter");
  }
  if (!tool_calls.empty()) return std::nullopt;
  return frame::empty_reply_error(blocks, finish_reason.value_or(""));
}

provider::EventStream OpenAIProvider::stream(types::StreamOptions options) const {
  frame::Call call;
  call.url = chat_completions_url(settings_);
  call.headers = build_headers(settings_);
  const std::string endpoint = frame::service_endpoint(settings_, settings_.provider_type);
  // The body is made as it is sent, from the options it keeps (a lent
  // conversation stays its caller's).
  auto held = std::make_shared<const types::StreamOptions>(std::move(options));
  call.body_source = request_body::body(chat_body(settings_.provider_type, held, endpoint));
  StreamState state;
  state.origin_kind = provider::key(settings_.provider_type);
  state.origin_endpoint = endpoint;
  state.origin_model = held->model;
  call.translator = std::make_unique<OpenAITranslator>(std::move(state));
  call.cancel = held->cancel_token;
  call.secrets.push_back(settings_.api_key);
  return frame::start(http_, *clock_, std::move(call));
}

}  // namespace vantorel::ai::providers::openai
