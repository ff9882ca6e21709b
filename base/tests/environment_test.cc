// The environment seam: a copy taken once, read without touching the real
// environment again, and built from a map in tests.

#include "base/environment.h"

#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// C linkage, as <unistd.h> declares it: the two agree in one compiled unit.
extern "C" char** environ;

namespace vantorel::base {
namespace {

TEST(Environment, ReadsSetEmptyAndUnsetVariables) {
  const Environment env({{"PATH", "/usr/bin:/bin"}, {"EMPTY", ""}});
  EXPECT_EQ(env.get("PATH"), std::optional<std::string_view>("/usr/bin:/bin"));
  EXPECT_EQ(env.get("EMPTY"), std::optional<std::string_view>(""));
  EXPECT_EQ(env.get("UNSET"), std::nullopt);
  EXPECT_EQ(env.get_or_empty("UNSET"), "");
  EXPECT_EQ(env.get("path"), std::nullopt);  // names are case-sensitive
  EXPECT_TRUE(Environment::empty().variables().empty());
}

TEST(Environment, WithGivesAChangedCopyAndLeavesTheOriginal) {
  const Environment env({{"A", "1"}, {"B", "2"}});
  const Environment changed = env.with("A", "x").with("B", std::nullopt).with("C", "");
  EXPECT_EQ(changed.variables(), (Environment::Variables{{"A", "x"}, {"C", ""}}));
  EXPECT_EQ(env.variables(), (Environment::Variables{{"A", "1"}, {"B", "2"}}));
  // A variable set again keeps its place; a new one comes last.
  EXPECT_EQ(env.with("C", "3").with("A", "x").entries(), (std::vector<std::string>{"A=x", "B=2", "C=3"}));
  EXPECT_EQ(changed.entries(), (std::vector<std::string>{"A=x", "C="}));
}

// A child lists the variables in the order the runtime's parent gave them.
TEST(Environment, ACaptureKeepsTheProcessOrder) {
  std::vector<std::string> first_of_each;
  std::set<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto equals = entry.find('=');
    if (equals != std::string::npos && names.insert(entry.substr(0, equals)).second) first_of_each.push_back(entry);
  }
  EXPECT_EQ(Environment::capture().entries(), first_of_each);
}

// A capture holds what the process had when it was taken; later changes of
// the real environment reach only a new capture.
TEST(Environment, ACaptureIsASnapshot) {
  ASSERT_EQ(::setenv("VANTOREL_ENVIRONMENT_TEST", "before=1", 1), 0);
  const Environment before = Environment::capture();
  const Environment& process = process_environment();
  ASSERT_EQ(::setenv("VANTOREL_ENVIRONMENT_TEST", "after", 1), 0);
  const Environment after = Environment::capture();
  ::unsetenv("VANTOREL_ENVIRONMENT_TEST");
  // The value keeps its own "=": only the first one separates the name.
  EXPECT_EQ(before.get("VANTOREL_ENVIRONMENT_TEST"), std::optional<std::string_view>("before=1"));
  EXPECT_EQ(after.get("VANTOREL_ENVIRONMENT_TEST"), std::optional<std::string_view>("after"));
  EXPECT_EQ(Environment::capture().get("VANTOREL_ENVIRONMENT_TEST"), std::nullopt);
  // The process's own is taken once and stays the same object.
  EXPECT_EQ(&process_environment(), &process);
  EXPECT_NE(process.get("VANTOREL_ENVIRONMENT_TEST"), std::optional<std::string_view>("after"));
}

}  // namespace
}  // namespace vantorel::base
