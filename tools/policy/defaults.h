#pragma once
// The built-in permission rules.

#include <vector>

#include "tools/policy/rule.h"

namespace vantorel::tools::policy::defaults {

// The 39 built-in rules in table order. Within each pass of the engine the
// first matching rule in this order wins.
std::vector<rule::PolicyRule> builtin_rules();

}  // namespace vantorel::tools::policy::defaults
