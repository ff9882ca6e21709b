#include "core/handler/config.h"

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/record.h"
#include "base/text.h"
#include "config/cache.h"
#include "config/store.h"
#include "config/system_prompt.h"
#include "config/types.h"
#include "core/handler/cancelable.h"
#include "core/handler/method_table.h"
#include "core/handler/params.h"

namespace vantorel::core::handler {

namespace {

// A change whose wait for the modify lock its cancel ended changed nothing:
// it is answered as every cancelled request is.
Response failed(const Request& request, const config::store::ConfigError& error) {
  if (error.kind == config::store::ConfigError::Kind::Cancelled)
    return Response::err(request.id, kFailed, kRequestCancelled);
  return Response::err(request.id, kFailed, error.to_string());
}

Json optional_text(const std::optional<std::string>& value) { return base::or_null(value); }

// A getter's answer from the loaded record; its own parameter errors first.
using Getter = Response (*)(const Request& request, const config::types::AppConfig& config);

// A getter's answer after a load (from the cache while the file is
// unchanged).
Response load_and_answer(const Request& request, const RouterContext& context, Getter answer) {
  auto config = config_store_for(request, context).load_shared();
  if (!config) return failed(request, config.error());
  return answer(request, **config);
}

// The answer line of a getter that joined another's load, made on the
// loading thread once that load is done: from what the load kept (it loads
// the file itself when the load failed or the file changed since). An
// exception becomes the answer a failing request task gets.
std::string joined_answer(const Request& request, const RouterContext& context, Getter answer) {
  try {
    return load_and_answer(request, context, answer).to_line();
  } catch (const std::exception& ex) {
    return Response::err(request.id, kFailed, std::string("internal error: ") + ex.what()).to_line();
  }
}

// Getter shape: load, answer from the loaded record. The getters that
// joined this load while it ran (see answer_config_without_io) are answered
// here once it is done, in one item of the output.
Response get(const Request& request, const RouterContext& context, Getter answer) {
  const auto store = config_store_for(request, context);
  config::store::ConfigCache* cache = store.cache();
  if (cache == nullptr || !context.output.valid()) return load_and_answer(request, context, answer);
  struct Load {
    config::store::ConfigCache& cache;
    const std::filesystem::path& path;
    const RouterContext& context;
    ~Load() {
      std::string lines;
      for (auto& joined : cache.end_load(path)) {
        // Empty: it wrote its answer itself.
        std::string line = joined();
        if (line.empty()) continue;
        if (!lines.empty()) lines += '\n';
        lines += line;
      }
      if (!lines.empty()) context.output.send(std::move(lines));
    }
  };
  cache->begin_load(store.path());
  Load load{*cache, store.path(), context};
  return load_and_answer(request, context, answer);
}

// What a change of the loaded configuration hands back: the result to
// answer with, or a refusal that leaves the file as it was.
using Change = std::expected<Json, Response>;

// Load, change, save under the modify lock; a load or save failure is
// reported as such.
template <typename F>
Response modify(const Request& request, const RouterContext& context, F&& change) {
  auto outcome = config::store::modify(
      config_store_for(request, context), [&](config::types::AppConfig& config) -> Change { return change(config); },
      context.cancel_token());
  if (!outcome) return failed(request, outcome.error());
  if (!*outcome) return std::move(outcome->error());
  return Response::ok(request.id, std::move(**outcome));
}

// Setter of one required string member: "missing params.{key}", then load,
// store, save under the modify lock, answer the string.
Response set_text(const Request& request, const RouterContext& context, std::string_view key,
                  std::optional<std::string> config::types::AppConfig::*member) {
  auto value = required_string(request, key);
  if (!value) return std::move(value.error());
  return modify(request, context, [&](config::types::AppConfig& config) -> Change {
    config.*member = *value;
    return Json(*value);
  });
}

// The method handlers; the context gives the file system the file goes through.

Response answer_load(const Request& request, const config::types::AppConfig& config) {
  return Response::ok(request.id, config::types::to_json(config));
}

Response cmd_load(Request request, const RouterContext& context) { return get(request, context, answer_load); }

Response cmd_save(Request request, const RouterContext& context) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto value = required_value(request, "config");
  if (!value) return std::move(value.error());
  auto config = base::record::read<config::types::AppConfig>(value->get());
  if (!config) return invalid_params(request, "invalid config: " + config.error().message);
  auto file = config_store_for(request, context);
  config::store::ModifyGuard guard(file, context.cancel_token());
  if (guard.error()) return failed(request, *guard.error());
  if (auto saved = file.save(*config); !saved) return failed(request, saved.error());
  return Response::ok(request.id, "ok");
}

Response cmd_path(Request request, const RouterContext& context) {
  return Response::ok(request.id, base::lossy_utf8(config_store_for(request, context).path().string()));
}

Response answer_default(const Request& request, const config::types::AppConfig& config) {
  return Response::ok(request.id, config::types::to_json(config.defaults));
}

Response cmd_get_default(Request request, const RouterContext& context) {
  return get(request, context, answer_default);
}

Response cmd_set_default(Request request, const RouterContext& context) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  return modify(request, context, [&](config::types::AppConfig& config) -> Change {
    if (auto provider = request.param_string("provider")) config.defaults.provider = *provider;
    if (auto model = request.param_string("model")) config.defaults.model = *model;
    return config::types::to_json(config.defaults);
  });
}

Response answer_provider(const Request& request, const config::types::AppConfig& config) {
  auto id = required_string(request, "id");
  if (!id) return std::move(id.error());
  const auto* provider = config.get_provider(*id);
  if (provider == nullptr) return invalid_params(request, "provider not found: " + *id);
  return Response::ok(request.id, config::types::to_json(*provider));
}

Response cmd_get_provider(Request request, const RouterContext& context) {
  if (auto id = required_string(request, "id"); !id) return std::move(id.error());
  return get(request, context, answer_provider);
}

Response cmd_add_provider(Request request, const RouterContext& context) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto value = required_value(request, "provider");
  if (!value) return std::move(value.error());
  auto provider = base::record::read<config::types::ProviderConfig>(value->get());
  if (!provider) return invalid_params(request, "invalid provider: " + provider.error().message);
  return modify(request, context, [&](config::types::AppConfig& config) -> Change {
    if (!config.add_provider(std::move(*provider))) {
      return std::unexpected(invalid_params(request, "provider with this id already exists"));
    }
    return Json("ok");
  });
}

Response cmd_edit_provider(Request request, const RouterContext& context) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto id = required_string(request, "id");
  if (!id) return std::move(id.error());
  return modify(request, context, [&](config::types::AppConfig& config) -> Change {
    auto* provider = config.get_provider_mut(*id);
    if (provider == nullptr) return std::unexpected(invalid_params(request, "provider not found: " + *id));
    if (auto api_key = request.param_string("api_key")) provider->api_key = *api_key;
    if (auto base_url = request.param_string("base_url")) provider->base_url = *base_url;
    // Models that do not read are ignored rather than refused.
    if (auto models = required_value(request, "models")) {
      if (auto read = base::record::read<std::vector<config::types::ModelConfig>>(models->get())) {
        provider->models = std::move(*read);
      }
    }
    return config::types::to_json(*provider);
  });
}

Response cmd_remove_provider(Request request, const RouterContext& context) {
  auto id = required_string(request, "id");
  if (!id) return std::move(id.error());
  return modify(request, context, [&](config::types::AppConfig& config) -> Change {
    if (!config.remove_provider(*id)) return std::unexpected(invalid_params(request, "provider not found: " + *id));
    return Json("ok");
  });
}

Response answer_language(const Request& request, const config::types::AppConfig& c) {
  return Response::ok(request.id, optional_text(c.language));
}

Response cmd_get_language(Request request, const RouterContext& context) {
  return get(request, context, answer_language);
}

Response cmd_set_language(Request request, const RouterContext& context) {
  return set_text(request, context, "language", &config::types::AppConfig::language);
}

Response answer_skills_root(const Request& request, const config::types::AppConfig& c) {
  return Response::ok(request.id, optional_text(c.skills_root));
}

Response cmd_get_skills_root(Request request, const RouterContext& context) {
  return get(request, context, answer_skills_root);
}

Response cmd_set_skills_root(Request request, const RouterContext& context) {
  return set_text(request, context, "path", &config::types::AppConfig::skills_root);
}

Response answer_system_prompt(const Request& request, const config::types::AppConfig& c) {
  return Response::ok(request.id, optional_text(c.system_prompt));
}

Response cmd_get_system_prompt(Request request, const RouterContext& context) {
  return get(request, context, answer_system_prompt);
}

Response cmd_set_system_prompt(Request request, const RouterContext& context) {
  return set_text(request, context, "prompt", &config::types::AppConfig::system_prompt);
}

Response cmd_get_default_system_prompt(Request request, const RouterContext&) {
  return Response::ok(request.id, std::string(config::types::kDefaultSystemPrompt));
}

Response answer_channel(const Request& request, const config::types::AppConfig& config) {
  auto name = required_string(request, "name");
  if (!name) return std::move(name.error());
  config::types::ChannelsConfig empty;
  const auto* value = (config.channels ? *config.channels : empty).channel(*name);
  if (value == nullptr) return invalid_params(request, "unknown channel: " + *name);
  return Response::ok(request.id, *value ? **value : Json(nullptr));
}

Response cmd_get_channel(Request request, const RouterContext& context) {
  if (auto name = required_string(request, "name"); !name) return std::move(name.error());
  return get(request, context, answer_channel);
}

Response cmd_set_channel(Request request, const RouterContext& context) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto name = required_string(request, "name");
  if (!name) return std::move(name.error());
  auto value = required_value(request, "config");
  if (!value) return std::move(value.error());
  return modify(request, context, [&](config::types::AppConfig& config) -> Change {
    if (!config.channels) config.channels.emplace();
    auto* slot = config.channels->channel(*name);
    if (slot == nullptr) return std::unexpected(invalid_params(request, "unknown channel: " + *name));
    *slot = value->get();
    return Json("ok");
  });
}

// The getters answered from the cache, by method.
Getter cached_getter(std::string_view method) {
  if (method == "config.load") return answer_load;
  if (method == "config.get-default") return answer_default;
  if (method == "config.get-provider") return answer_provider;
  if (method == "config.get-language") return answer_language;
  if (method == "config.get-skills-root") return answer_skills_root;
  if (method == "config.get-system-prompt") return answer_system_prompt;
  if (method == "config.get-channel") return answer_channel;
  return nullptr;
}

}  // namespace

std::optional<Response> answer_config_without_io(const Request& request, const RouterContext& context) {
  if (request.method == "config.path") return cmd_path(request, context);
  if (request.method == "config.get-default-system-prompt") return cmd_get_default_system_prompt(request, context);
  Getter getter = cached_getter(request.method);
  if (getter == nullptr) return std::nullopt;
  const auto store = config_store_for(request, context);
  if (auto config = store.cached(context.input_turn)) return getter(request, *config);
  // Nothing kept: while a getter's load of the file runs, this one joins
  // it and is answered by that load's thread, instead of going to a thread
  // of its own to load the file again (the first burst of a fresh process).
  config::store::ConfigCache* cache = store.cache();
  if (cache == nullptr || !context.output.valid()) return std::nullopt;
  RouterContext loading;
  loading.profile = context.profile;
  loading.services = context.services;
  // Where the server keeps the requests it answers, the getter is entered
  // there first, so that its answer is written once whatever ends the load.
  RouterContext::LaterAnswer answer =
      context.answer_later ? context.answer_later(request.id) : RouterContext::LaterAnswer{};
  const bool joined = cache->join_load(store.path(), [request, loading, getter, write = answer.write] {
    std::string line = joined_answer(request, loading, getter);
    if (!write) return line;
    write(std::move(line));
    return std::string();
  });
  if (!joined) {
    if (answer.withdraw) answer.withdraw();
    return std::nullopt;
  }
  Response later;
  later.id = request.id;
  later.delivered = true;
  return later;
}

// The family's methods, each of which must have a row in the router's
// table (core/router.cc).
const MethodTable& config_methods() {
  static const MethodTable kMethods("unknown config method: ",
                                    {
                                        {"config.load", cmd_load},
                                        {"config.save", cmd_save},
                                        {"config.path", cmd_path},
                                        {"config.get-default", cmd_get_default},
                                        {"config.set-default", cmd_set_default},
                                        {"config.get-provider", cmd_get_provider},
                                        {"config.add-provider", cmd_add_provider},
                                        {"config.edit-provider", cmd_edit_provider},
                                        {"config.remove-provider", cmd_remove_provider},
                                        {"config.get-language", cmd_get_language},
                                        {"config.set-language", cmd_set_language},
                                        {"config.get-skills-root", cmd_get_skills_root},
                                        {"config.set-skills-root", cmd_set_skills_root},
                                        {"config.get-system-prompt", cmd_get_system_prompt},
                                        {"config.set-system-prompt", cmd_set_system_prompt},
                                        {"config.get-default-system-prompt", cmd_get_default_system_prompt},
                                        {"config.get-channel", cmd_get_channel},
                                        {"config.set-channel", cmd_set_channel},
                                    });
  return kMethods;
}

Response handle_config(Request request, const RouterContext& context) {
  return config_methods().dispatch(std::move(request), context);
}

}  // namespace vantorel::core::handler
