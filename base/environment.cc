#include "base/environment.h"

extern char** environ;

namespace vantorel::base {

Environment Environment::capture() {
  Variables variables;
  if (environ != nullptr) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      auto equals = text.find('=');
      if (equals == std::string_view::npos) continue;
      // emplace keeps the first of two entries of one name, the one getenv finds.
      variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
  }
  return Environment(std::move(variables));
}

std::optional<std::string_view> Environment::get(std::string_view name) const {
  auto it = variables_.find(name);
  if (it == variables_.end()) return std::nullopt;
  return std::string_view(it->second);
}

std::string_view Environment::get_or_empty(std::string_view name) const {
  auto value = get(name);
  return value ? *value : std::string_view();
}

Environment Environment::with(const std::string& name, const std::optional<std::string>& value) const {
  Variables variables = variables_;
  if (value) {
    variables[name] = *value;
  } else {
    variables.erase(name);
  }
  return Environment(std::move(variables));
}

const Environment& Environment::empty() {
  static const Environment* const none = new Environment;
  return *none;
}

const Environment& process_environment() {
  // Never destroyed: threads that outlive main may still read it.
  static const Environment* const environment = new Environment(Environment::capture());
  return *environment;
}

}  // namespace vantorel::base
