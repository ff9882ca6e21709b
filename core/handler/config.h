#pragma once
// The "config." methods: read and edit the configuration file (the whole
// configuration, the defaults, providers, language, skills root, system
// prompts and channel settings).
//
// Every method takes an optional "config_path" parameter naming the file to
// use (verbatim); without it the default file is used. Methods that change
// the file hold the configuration's process-wide modify lock from load to
// save. Handlers block on file I/O; they never throw.

#include "core/protocol.h"

namespace vantorel::core::handler::config {

// Answers every "config." method; any other name in the family answers -1
// "unknown config method: {}".
Response handle(const Request& request);

Response cmd_load(Request request);
Response cmd_save(Request request);
Response cmd_path(Request request);
Response cmd_get_default(Request request);
Response cmd_set_default(Request request);
Response cmd_get_provider(Request request);
Response cmd_add_provider(Request request);
Response cmd_edit_provider(Request request);
Response cmd_remove_provider(Request request);
Response cmd_get_language(Request request);
Response cmd_set_language(Request request);
Response cmd_get_skills_root(Request request);
Response cmd_set_skills_root(Request request);
Response cmd_get_system_prompt(Request request);
Response cmd_set_system_prompt(Request request);
Response cmd_get_default_system_prompt(Request request);
Response cmd_get_channel(Request request);
Response cmd_set_channel(Request request);

}  // namespace vantorel::core::handler::config
