#pragma once
// Token estimates of messages and the recognition of a provider error caused
// by a too long context. No tokenizer is used: a count is an estimate from
// UTF-8 byte lengths (4 bytes a token, 1000 tokens an image). Pure functions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai/types.h"

namespace vantorel::compaction {

// Tokens of a text of `bytes` UTF-8 bytes: the bytes divided by 4, rounded up.
std::uint32_t estimate_text_tokens(std::size_t bytes);

// The estimated tokens of one message, summed over its blocks: texts,
// reasoning and tool results by their bytes, an image 1000, a tool call by
// its name and the compact JSON of its input. Ids, error flags, stop reason
// and usage count nothing; redacted reasoning counts 0.
std::uint32_t estimate_message_tokens(const ai::types::Message& message);

// True when an error text (compared lower-cased) is a service's answer to a
// context that is too long: "context_length_exceeded", "prompt is too
// long", "maximum context length", "The input token count ... exceeds" and
// the like. A refusal that names a token parameter or a token limit of
// another kind is not one.
bool is_context_overflow(std::string_view error_text);
// The context window an overflow answer names (llama.cpp's "n_ctx"), if any.
std::optional<std::uint32_t> overflow_window(std::string_view error_text);

// The compact JSON text of a tool input: no spaces, object keys in ascending
// byte order.
std::string compact_json_text(const ai::types::Json& value);

}  // namespace vantorel::compaction
