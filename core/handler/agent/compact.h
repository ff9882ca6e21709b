#pragma once
// "agent.compact": summarises the older part of a stored session with the
// model the request names and stores the summary as the session's
// compaction record (agent::compact_session). The session's messages are
// left as they are.

#include "core/handler/context.h"

namespace vantorel::core::handler {

// Reads the params (-2 "missing params", -2 "missing params.session_id"),
// runs the compaction to its end and writes exactly one line through
// context.output: {"id":…,"result":{"compacted_message_count",
// "recent_message_count","session_id","summary_length"}} or an error line.
// The session store runs on the seams and the session registry of
// context.services, on "sessions_dir" and "images_dir" as every session
// method opens it. A token cancelled before it begins answers -3 "request
// cancelled" and runs nothing; once begun it runs to its end whatever the
// token says. Blocks for the model calls of the summary.
void agent_compact(Request request, const RouterContext& context);

}  // namespace vantorel::core::handler
