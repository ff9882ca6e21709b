#pragma once
// The "config." methods: read and edit the configuration file (the whole
// configuration, the defaults, providers, language, skills root, system
// prompts and channel settings).
//
// Every method takes an optional "config_path" parameter naming the file to
// use (verbatim); without it the default file is used. Methods that change
// the file hold the configuration's process-wide modify lock from load to
// save. Handlers block on file I/O; they never throw.

#include <optional>

#include "core/handler/context.h"
#include "core/handler/method_table.h"

namespace vantorel::core::handler {

// Answers every "config." method; any other name in the family answers -1
// "unknown config method: {}".
Response handle_config(Request request, const RouterContext& context);
// The methods `handle_config` serves.
const MethodTable& config_methods();

// The answer `handle_config` would give, when it needs no file read or write: the
// getters while the configuration file is unchanged since it was cached (one
// stat), "config.path" and the built-in system prompt. nullopt otherwise, and
// for every other method. Never blocks on more than a stat, so the stdio
// reader may call it.
std::optional<Response> answer_config_without_io(const Request& request, const RouterContext& context);

}  // namespace vantorel::core::handler
