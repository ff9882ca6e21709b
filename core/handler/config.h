#pragma once
// The "config." methods: read and edit the configuration file (the whole
// configuration, the defaults, providers, language, skills root, system
// prompts and channel settings).
//
// Every method takes an optional "config_path" parameter naming the file to
// use (verbatim); without it the default file is used. Methods that change
// the file hold the configuration's process-wide modify lock from load to
// save. Handlers block on file I/O; they never throw.

#include "core/router.h"

namespace vantorel::core::handler::config {

// Answers every "config." method; any other name in the family answers -1
// "unknown config method: {}".
Response handle(Request request, const RouterContext& context);

}  // namespace vantorel::core::handler::config
