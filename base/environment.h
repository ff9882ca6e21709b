#pragma once
// The one seam for the process environment: a read-only copy of the
// variables, taken once, that components read instead of getenv. A test
// builds one from a map and hands it to the component under test, so no
// test has to change the real environment while threads may read it.
//
// What a child process inherits is still the real environment (base/process.h);
// an Environment only answers the runtime's own questions (its PATH, its
// SHELL, a variable that points at a directory).
//
// Immutable once built, so thread-safe.

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::base {

class Environment {
 public:
  using Variables = std::map<std::string, std::string, std::less<>>;

  // No variable set.
  Environment() = default;
  // Exactly these variables, for tests: Environment({{"PATH", "/bin"}}).
  explicit Environment(Variables variables) : variables_(std::move(variables)) {}
  explicit Environment(std::initializer_list<Variables::value_type> variables) : variables_(variables) {}

  // A copy of this process's environment as it is now. A variable set twice
  // keeps its first value, as getenv reads it.
  static Environment capture();

  // The value of `name` when set (possibly empty); the view lives as long
  // as this Environment.
  std::optional<std::string_view> get(std::string_view name) const;
  // The value, or "" when unset.
  std::string_view get_or_empty(std::string_view name) const;

  // A copy with `name` set to `value`, or unset for nullopt.
  Environment with(const std::string& name, const std::optional<std::string>& value) const;

  const Variables& variables() const { return variables_; }

  // The environment without any variable, for callers given none.
  static const Environment& empty();

 private:
  Variables variables_;
};

// The process's environment as it was at the first call: main calls it
// before any thread starts, and it is never taken again. For production
// defaults only (named where the other defaults are).
const Environment& process_environment();

}  // namespace vantorel::base
