#pragma once
// Ids of tool calls that the runtime makes up itself (a service that names
// no ids, a call written as text), and the repair of conversations stored
// before such ids were unique. A conversation may move from one service to
// another, and some services refuse a request whose history holds one
// tool-call id twice, so every id made here is unique across sessions and
// processes, and a history sent to a service holds each id once.

#include <string>
#include <string_view>
#include <vector>

#include "ai/types.h"

namespace vantorel::ai::tool_ids {

// The longest id every supported service takes.
inline constexpr std::size_t kMaxIdLength = 64;

// A new id "{prefix}_{32 random hexadecimal digits}": letters, digits and
// "_" only when the prefix is, at most 64 bytes for a prefix of up to 31.
std::string new_id(std::string_view prefix);

// Renames, in place, every tool_use block whose id an earlier tool_use
// block of `messages` already holds, and the tool_result that answers it:
// the results of the message right after the call's message, taken in
// order (the first result with the old id answers the first call renamed
// from it). The new id is "{id}_{n}" (the id cut to fit 64 bytes) with the
// smallest n from 2 that no block holds, so the same history is renamed the
// same way every time it is sent. A history without repeats is left alone.
void make_unique(std::vector<types::Message>& messages);

}  // namespace vantorel::ai::tool_ids
