#pragma once
// The assistant's built-in system prompt.

#include <string_view>

namespace vantorel::config::types {

// The fixed built-in prompt: the agent uses it when no prompt is given in the
// request, followed by the configured extra text when there is one.
extern const std::string_view kDefaultSystemPrompt;

}  // namespace vantorel::config::types
