#pragma once
// A generated loop's count: every phrase checked, and the first 40 that
// answer otherwise than wanted reported with what they were read from.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "temporal/datetime.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"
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

// A named loop whose phrases are said Wednesday 2026-12-16 10:00 in a zone,
// each phrase in its own zone where it names one; prints its count when it
// ends.
class LoopTally {
 public:
  explicit LoopTally(const char* name, const char* zone = "Asia/Shanghai") : name_(name), zone_(zone) {}
  LoopTally(const LoopTally&) = delete;
  LoopTally& operator=(const LoopTally&) = delete;
  ~LoopTally() { std::printf("%s: %d of %d phrases right\n", name_, tally_.checked - tally_.wrong, tally_.checked); }

  void expect(const std::string& text, const std::string& want, const char* zone = nullptr) {
    const char* said_in = zone ? zone : zone_;
    auto reference = fixed_offset_datetime(said_in, "2026-12-16T10:00:00");
    ASSERT_TRUE(reference.has_value()) << said_in;
    tally_.check(text, resolve_temporal(text, *reference, said_in, TemporalLanguage::Unknown), want);
  }

 private:
  const char* name_;
  const char* zone_;
  Tally tally_;
};

}  // namespace vantorel::temporal::tests
