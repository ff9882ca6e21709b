#pragma once
// Tool calls that a model wrote into its reply text instead of using the
// provider's tool-call mechanism. A finished reply without a native tool
// call is searched for wrapped calls ("[TOOL_CALL]…[/TOOL_CALL]" or
// "<minimax:tool_call>…</minimax:tool_call>", markers in any case); a wrapper
// that parses becomes ordinary tool-use blocks with generated ids, one that
// does not stays text exactly as written.
//
// Two call forms are read inside a wrapper, optionally fenced by a code block
// (three backticks and a language tag):
//  - the hash form {tool => function, args => {--tool read --path "/tmp/a"}}
//    (the words "tool", "args" and "function" lower case), one call;
//  - one or more <invoke name="…"><parameter name="…">value</parameter>
//    </invoke> elements (tags in any case), one call each.
// Anything else between the elements makes the whole wrapper text again.
//
// Pure text work, except for the id counter, which is one process-wide
// atomic: ids are unique across concurrent runs. Thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/provider.h"
#include "ai/types.h"
#include "base/json.h"

namespace vantorel::agent {

// The message unchanged when it holds a native tool-use block, has no
// content or holds no wrapper that parses. Otherwise each parsing wrapper is
// replaced by its tool uses, the text around it kept as separate text blocks
// (not trimmed), and the stop reason becomes tool use; usage is untouched.
ai::types::AssistantMessage normalize_assistant_tool_calls(ai::types::AssistantMessage message);

// The tool uses of the text found inside one wrapper, in order; empty when
// the text is not a well-formed call. Draws an id for each call as it is
// read, so a failing later element leaves a gap in the ids.
std::vector<ai::types::ContentBlock> parse_fallback_tool_uses(std::string_view wrapped);

// The hash form read before it becomes a tool use.
struct ParsedHashStyleToolCall {
  std::string name;
  base::Json arguments;  // an object
};
// The call of a hash-form body, or none when the body is not one.
std::optional<ParsedHashStyleToolCall> parse_hash_style_tool_call(std::string_view body);

// The value of an argument or tool-name text: character references decoded
// and the text trimmed; JSON when it looks like JSON (an object, an array, a
// quoted string, true, false, null, or a plain decimal number) and parses,
// else the trimmed text as a string. "0042", "'x'" and "+1" stay strings.
base::Json parse_fallback_tool_value(std::string_view raw);

// "&quot;", "&apos;", "&lt;", "&gt;" and last "&amp;" replaced, in that
// order ("&amp;lt;" gives "&lt;").
std::string decode_tool_call_text(std::string_view text);

// The name attribute of an invoke or parameter element: the first of its
// double-quoted, single-quoted or bare forms that matched, quotes excluded.
std::optional<std::string> pick_attribute_value(std::optional<std::string_view> double_quoted,
                                                std::optional<std::string_view> single_quoted,
                                                std::optional<std::string_view> bare);

// "fallback_tool_use_" and a random part: unique across sessions, so a
// conversation never holds one id twice.
std::string create_fallback_tool_use_id();

}  // namespace vantorel::agent
