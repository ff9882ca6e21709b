// The "config" group: one "config." request per subcommand.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/dispatch.h"

namespace vantorel::cli {

namespace {

constexpr ArgSpec kConfigPath{"--config-path", "CONFIG_PATH", "", false, ArgKind::kConfigPath, ""};
constexpr ArgSpec kProviderId{"", "ID", "Provider ID", true, ArgKind::kText, "id"};

const std::vector<SubcommandSpec>& config_subcommands() {
  static const std::vector<SubcommandSpec> kSubcommands = {
      {"load",
       "Print full configuration",
       "config.load",
       {{"--config-path", "CONFIG_PATH", "Custom config file path", false, ArgKind::kConfigPath, ""}}},
      {"save",
       "Import configuration from a JSON file",
       "config.save",
       {{"--file", "FILE", "JSON file containing the configuration", true, ArgKind::kFile, "config"}, kConfigPath}},
      {"path", "Print config file path", "config.path", {kConfigPath}},
      {"get-default", "Print default provider and model", "config.get-default", {kConfigPath}},
      {"set-default",
       "Set default provider and/or model",
       "config.set-default",
       {{"--provider", "PROVIDER", "", false, ArgKind::kText, "provider"},
        {"--model", "MODEL", "", false, ArgKind::kText, "model"},
        kConfigPath}},
      {"get-provider", "Show a specific provider", "config.get-provider", {kProviderId, kConfigPath}},
      {"add-provider",
       "Add a provider from a JSON file",
       "config.add-provider",
       {{"--file", "FILE", "JSON file containing the provider definition", true, ArgKind::kFile, "provider"},
        kConfigPath}},
      {"edit-provider",
       "Edit a provider's fields",
       "config.edit-provider",
       {kProviderId,
        {"--api-key", "API_KEY", "", false, ArgKind::kText, "api_key"},
        {"--base-url", "BASE_URL", "", false, ArgKind::kText, "base_url"},
        kConfigPath}},
      {"remove-provider", "Remove a provider", "config.remove-provider", {kProviderId, kConfigPath}},
  };
  return kSubcommands;
}

// The provider records shown on screen carry the key masked; "config load"
// keeps it in clear, since its output is what "config save" reads back.
bool shows_provider(const SubcommandSpec& spec) {
  return spec.method == "config.get-provider" || spec.method == "config.edit-provider";
}

void run_config(const SubcommandSpec& spec, const ArgValues& values) {
  protocol::Response response = answer(spec.method, build_params(spec, values));
  if (shows_provider(spec) && response.result && response.result->is_object()) {
    auto key = response.result->find("api_key");
    if (key != response.result->end() && key->is_string()) *key = mask_api_key(key->get<std::string>());
  }
  print_response(response);
}

}  // namespace

std::string mask_api_key(std::string_view key) {
  if (key.empty()) return std::string();
  // Characters, not bytes: the last four are cut at code point boundaries.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if ((static_cast<unsigned char>(key[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  if (starts.size() < 16) return "****";
  return "****" + std::string(key.substr(starts[starts.size() - 4]));
}

void add_config_commands(CLI::App& app, std::vector<CommandAction>& actions) {
  CLI::App* group = add_group(app, "config", "Configuration management");
  for (const SubcommandSpec& spec : config_subcommands()) {
    DeclaredSubcommand declared = declare_subcommand(*group, spec);
    actions.push_back({declared.command, [&spec, values = declared.values] { run_config(spec, *values); }});
  }
  add_help_command(*group, actions);
}

}  // namespace vantorel::cli
