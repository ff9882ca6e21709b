#pragma once
// A generated loop's count: every phrase checked, and the first 40 that
// answer otherwise than wanted reported with what they were read from.

#include <gtest/gtest.h>

#include <string>

#include "temporal/resolution.h"
#include "temporal/tests/answer.h"

namespace vantorel::temporal::tests {

struct Tally {
  int checked = 0;
  int wrong = 0;

  // Whether the answer is the one wanted.
  bool check(const std::string& phrase, const TemporalResolution& r, const std::string& want) {
    ++checked;
    if (answer(r) == want) return true;
    if (++wrong <= 40) {
      ADD_FAILURE() << "\"" << phrase << "\": want " << want << ", got " << answer(r) << " from \""
                    << r.matched_expression.value_or("") << "\"";
    }
    return false;
  }
};

}  // namespace vantorel::temporal::tests
