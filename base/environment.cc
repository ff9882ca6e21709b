/*
 * Keeps a snapshot of environment variables in two parallel members: a map for lookup by name and
 * a list of names for the order entries() reports. Both hold exactly the same names, and each way
 * of building or changing a snapshot updates the two together. Changes are made on copies, so
 * readers need no lock.
 */
#include "base/environment.h"

// C linkage, as <unistd.h> declares it: the two agree in one compiled unit.
extern "C" char** environ;

namespace vantorel::base {

// A map has no arrival order, so names are listed sorted: B then A comes out as A, B.
Environment::Environment(Variables variables) : variables_(std::move(variables)) {
  order_.reserve(variables_.size());
  for (const auto& [name, value] : variables_) order_.push_back(name);
}

Environment Environment::capture() {
  Environment out;
  if (environ != nullptr) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      // Split at the first equals sign: "A=b=c" gives name A and value "b=c".
      auto equals = text.find('=');
      if (equals == std::string_view::npos) continue;
      // emplace keeps the first of two entries of one name, the one getenv finds.
      auto [it, added] =
          out.variables_.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
      if (added) out.order_.push_back(it->first);
    }
  }
  return out;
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
  Environment out = *this;
  if (value) {
    // Only a new name joins the list; an overwritten variable keeps its place and is not listed
    // twice.
    if (out.variables_.insert_or_assign(name, *value).second) out.order_.push_back(name);
  } else if (out.variables_.erase(name) > 0) {
    std::erase(out.order_, name);
  }
  return out;
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> out;
  out.reserve(order_.size());
  // The find is dereferenced unchecked because every listed name is a key of the map.
  for (const auto& name : order_) out.push_back(name + "=" + variables_.find(name)->second);
  return out;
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
