#pragma once
// The wire form of an agent run's events: one event becomes one event line
// of the request that started the run (framed by protocol/event.h),
//   {"data": …, "event": name, "id": request id or null}
// with every object's keys in ascending byte order and "data" left out for
// "agent_start".

#include <optional>
#include <string>

#include "agent/types.h"
#include "base/json.h"

namespace vantorel::agent {

// The event's data as a JSON value; nullopt for "agent_start", which has
// none. Pure and total: a payload whose conversion fails is written as null.
std::optional<base::Json> event_data(const AgentEvent& event);

// The event line, as the output queue takes it. The text fragments of a
// reply, the bulk of a run's lines, and the finished reply are written
// straight from their text, without a JSON tree; every other event through
// event_data.
std::string event_line_text(const std::optional<std::string>& request_id, const AgentEvent& event);

}  // namespace vantorel::agent
