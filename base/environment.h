#pragma once
// The one seam for the process environment: a read-only copy of the
// variables, taken once, that components read instead of getenv. A test
// builds one from a map and hands it to the component under test, so no
// test has to change the real environment while threads may read it.
//
// It is also what a child process inherits: the system runner of a machine
// gives each child its machine's Environment, with the variables its
// ProcessSpec sets or removes, and nothing else (base/process.h), so a test's
// children see the test's variables and the runtime's see those taken at
// start.
//
// Immutable once built, so thread-safe.

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::base {

class Environment {
 public:
  using Variables = std::map<std::string, std::string, std::less<>>;

  // No variable set.
  Environment() = default;
  // Exactly these variables, for tests: Environment({{"PATH", "/bin"}}).
  explicit Environment(Variables variables);
  explicit Environment(std::initializer_list<Variables::value_type> variables) : Environment(Variables(variables)) {}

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
  // "NAME=value" for each variable, in the order they were taken (a
  // captured environment keeps the process's order, so a child lists its
  // variables as the runtime's own parent gave them); a variable added by
  // `with` comes last.
  std::vector<std::string> entries() const;

  // The environment without any variable, for callers given none.
  static const Environment& empty();

 private:
  Variables variables_;
  std::vector<std::string> order_;  // the names of variables_, in the order taken
};

// The process's environment as it was at the first call: main calls it
// before any thread starts, and it is never taken again. For production
// defaults only (named where the other defaults are).
const Environment& process_environment();

}  // namespace vantorel::base
