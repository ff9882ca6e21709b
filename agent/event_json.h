#pragma once
// The wire form of an agent run's events: one event becomes the JSON object
// of one event line of the request that started the run,
//   {"data": …, "event": name, "id": request id or null}
// with every object's keys in ascending byte order (base::Json sorts them)
// and "data" left out for "agent_start". The caller dumps the value with
// base::dump and queues it on the output channel.

#include <optional>
#include <string>

#include "agent/types.h"
#include "base/json.h"

namespace vantorel::agent {

// Pure and total: a payload whose conversion fails is written as null.
base::Json serialize_event(const std::optional<std::string>& request_id, const AgentEvent& event);

// The event line itself: base::dump of serialize_event, byte for byte. The
// text fragments of a reply, the bulk of a run's lines, are written straight
// from their text, without a JSON tree.
std::string event_line_text(const std::optional<std::string>& request_id, const AgentEvent& event);

}  // namespace vantorel::agent
