// The answers of the quick Weixin methods written straight into their text,
// without a tree: each writes exactly what base::dump writes for the record's
// to_json, so its keys go in ascending byte order, as the tree keeps them.

#include <charconv>
#include <cstdint>

#include "weixin/types.h"

namespace vantorel::weixin {

namespace {

// An object written key by key; the caller gives the keys in byte order.
class ObjectText {
 public:
  // The braces follow the object's lifetime: the opening one goes out here and the closing one
  // when the scope ends, so a nested append_json has closed its object before the caller adds the
  // next key.
  explicit ObjectText(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectText() { out_ += '}'; }
  // A copy would append a second closing brace to the same text when destroyed.
  ObjectText(const ObjectText&) = delete;
  ObjectText& operator=(const ObjectText&) = delete;

  // `"key":`, after a comma unless it is the first; the value follows.
  std::string& key(std::string_view name) {
    // The name goes in unescaped, so it must hold no quote, backslash or control character; the
    // literals below meet this. Keys a then b with values 1 and 2 give {"a":1,"b":2}.
    out_ += first_ ? "\"" : ",\"";
    first_ = false;
    out_ += name;
    out_ += "\":";
    return out_;
  }
  void string(std::string_view name, std::string_view value) { base::append_dumped_string(key(name), value); }
  // An absent value keeps its key and writes null, which stays distinct from a present but empty
  // string, written as "".
  void optional_string(std::string_view name, const std::optional<std::string>& value) {
    if (value) {
      string(name, *value);
    } else {
      key(name) += "null";
    }
  }
  void number(std::string_view name, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and ec needs no
    // check. It adds no terminating zero, hence the append by range.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    key(name).append(digits, end);
  }
  void boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }

 private:
  // Held by reference, so the caller's string must outlive this object.
  std::string& out_;
  bool first_ = true;
};

void append_json(std::string& out, const WeixinRuntimeState& state) {
  ObjectText object(out);
  object.number("consecutive_failures", state.consecutive_failures);
  object.string("cursor", state.cursor);
  object.string("status", status_name(state.status));
  object.number("timeout_ms", state.timeout_ms);
}

// Byte order is decided at the first differing letter: channel_ref precedes chat_type (n before
// t), and context_token precedes conversation_key (t before v). A new field must be slotted in the
// same way.
void append_json(std::string& out, const WeixinInboundEnvelope& envelope) {
  ObjectText object(out);
  object.boolean("allow", envelope.allow);
  object.string("channel_ref", envelope.channel_ref);
  object.string("chat_type", chat_type_name(envelope.chat_type));
  object.optional_string("context_token", envelope.context_token);
  object.string("conversation_key", envelope.conversation_key);
  object.string("effective_chat_id", envelope.effective_chat_id);
  object.boolean("has_media_items", envelope.has_media_items);
  object.string("message_id", envelope.message_id);
  // Dumped as a JSON value in place, not quoted as a string.
  base::append_dump(object.key("raw_message"), envelope.raw_message);
  object.string("sender_id", envelope.sender_id);
  object.optional_string("skip_reason", envelope.skip_reason);
  object.string("text", envelope.text);
}

void append_json(std::string& out, const WeixinRuntimeEvent& event) {
  ObjectText object(out);
  object.string("action", event.action);
  object.number("consecutive_failures", event.consecutive_failures);
  object.string("cursor", event.cursor);
  object.string("kind", event_kind_name(event.kind));
  if (event.message) {
    append_json(object.key("message"), *event.message);
  } else {
    object.key("message") += "null";
  }
  object.string("status", status_name(event.status));
  object.number("timeout_ms", event.timeout_ms);
}

void append_json(std::string& out, const WeixinBatchState& state) {
  ObjectText object(out);
  object.boolean("has_media", state.has_media);
  object.boolean("is_new_conv", state.is_new_conv);
  // This is the output text itself, not a separate buffer, so the array must be closed before the
  // next key is written.
  std::string& ids = object.key("message_ids");
  ids += '[';
  for (std::size_t i = 0; i < state.message_ids.size(); ++i) {
    if (i > 0) ids += ',';
    base::append_dumped_string(ids, state.message_ids[i]);
  }
  ids += ']';
  object.string("text", state.text);
}

}  // namespace

void append_json(std::string& out, const WeixinPollOnceResult& result) {
  ObjectText object(out);
  std::string& events = object.key("events");
  events += '[';
  // The comma precedes every element but the first, so no events gives [] and two give
  // [{...},{...}].
  for (std::size_t i = 0; i < result.events.size(); ++i) {
    if (i > 0) events += ',';
    append_json(events, result.events[i]);
  }
  events += ']';
  append_json(object.key("state"), result.state);
}

void append_json(std::string& out, const WeixinBatchPlan& plan) {
  ObjectText object(out);
  object.string("action", batch_action_name(plan.action));
  object.number("delay_ms", plan.delay_ms);
  object.boolean("emit_pending_media", plan.emit_pending_media);
  append_json(object.key("state"), plan.state);
}

}  // namespace vantorel::weixin
