#pragma once
// Ids of tool calls that the runtime makes up itself (a service that names
// no ids, a call written as text), the repair of conversations stored
// before such ids were unique, and the ids a request sends a service. A
// conversation may move from one service to another, and some services
// refuse a request whose history holds one tool-call id twice, so every id
// made here is unique across sessions and processes, and a history sent to
// a service holds each id once.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ai/types.h"

namespace vantorel::ai::tool_ids {

// The longest id the Anthropic service takes; repeats renamed for a history
// keep within it.
inline constexpr std::size_t kMaxIdLength = 64;
// The longest id every supported service takes: OpenAI and Azure refuse a
// longer "tool_calls[].id" ("string too long. Expected a string with
// maximum length 40").
inline constexpr std::size_t kMaxPortableIdLength = 40;

// A new id "{prefix}_{random hexadecimal digits}", as many digits as fit in
// kMaxPortableIdLength, at most 32: letters, digits and "_" only when the
// prefix is. Every service takes it as it is, for a prefix of up to 19.
std::string new_id(std::string_view prefix);

// What a service takes as a tool-call id: 1 to `max_length` bytes and, when
// `word_characters_only`, nothing but ASCII letters, digits, "_" and "-";
// with `exact_length`, exactly that many ASCII letters and digits.
struct IdRule {
  std::size_t max_length = kMaxIdLength;
  bool word_characters_only = false;
  std::size_t exact_length = 0;
};
// Anthropic: "^[a-zA-Z0-9_-]+$", the pattern its refusal names.
inline constexpr IdRule kAnthropicIds{kMaxIdLength, true};
// Chat completions (OpenAI, Azure and every compatible service): at most 40.
inline constexpr IdRule kChatCompletionsIds{kMaxPortableIdLength, false};
// Mistral: "must be a-z, A-Z, 0-9, with a length of 9", as its refusal says.
inline constexpr IdRule kMistralIds{9, false, 9};

// The ids of one request as a service takes them. Ids come from every
// service a session was held with (kimi models answer "functions.weather:0"),
// so a client sends each through the map of its own rule. An id that fits
// is sent as it is; any other gets one that does: the id with each byte the
// rule refuses written "_", cut to leave room for "_" and the first 12
// hexadecimal digits of its SHA-256, which follow it ("_2", "_3", ... after
// that in the unlikely case the name is taken; the cut never splits a
// character). Under a rule of an exact length the name is that many letters
// and digits of the id's SHA-256 (of the id and "#2", "#3", ... when
// taken). The same id always gets
// the same name (a call and the results that answer it stay paired, and the
// same history is sent the same way every time); two ids never share one.
// The stored history is not changed.
class IdMap {
 public:
  IdMap() = default;
  IdMap(const std::vector<types::Message>& messages, IdRule rule);

  // The id to send for `id`.
  const std::string& operator()(const std::string& id) const;

 private:
  std::unordered_map<std::string, std::string> renamed_;
};

// Whether `id` fits `rule` as it is.
bool fits(std::string_view id, IdRule rule);

// Renames, in place, every tool_use block whose id an earlier tool_use
// block of `messages` already holds, and the tool_result that answers it:
// the results of the message right after the call's message, taken in
// order (the first result with the old id answers the first call renamed
// from it). The new id is "{id}_{n}" (the id cut to fit 64 bytes) with the
// smallest n from 2 that no block holds, so the same history is renamed the
// same way every time it is sent. A history without repeats is left alone.
void make_unique(std::vector<types::Message>& messages);
// Whether make_unique would rename anything.
bool has_repeated_ids(const std::vector<types::Message>& messages);

}  // namespace vantorel::ai::tool_ids
