#pragma once
// Counts the phrases of a generated loop, each resolved said Wednesday
// 2026-12-16 10:00 in a zone, and reports the ones read wrong.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "temporal/datetime.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"
#include "temporal/tests/answer.h"

namespace vantorel::temporal::tests {

class Tally {
 public:
  explicit Tally(const char* name, const char* zone = "Asia/Shanghai") : name_(name), zone_(zone) {}
  Tally(const Tally&) = delete;
  Tally& operator=(const Tally&) = delete;
  ~Tally() { std::printf("%s: %d of %d phrases right\n", name_, right_, total_); }

  // `zone` nullptr: the tally's own.
  void expect(const std::string& text, const std::string& want, const char* zone = nullptr) {
    const char* said_in = zone ? zone : zone_;
    auto reference = fixed_offset_datetime(said_in, "2026-12-16T10:00:00");
    ASSERT_TRUE(reference.has_value()) << said_in;
    auto r = resolve_temporal(text, *reference, said_in, TemporalLanguage::Unknown);
    ++total_;
    const std::string got = answer(r);
    if (got == want) {
      ++right_;
      return;
    }
    ADD_FAILURE() << name_ << ": \"" << text << "\": want " << want << ", got " << got << " from \""
                  << r.matched_expression.value_or("") << "\"";
  }

 private:
  const char* name_;
  const char* zone_;
  int total_ = 0;
  int right_ = 0;
};

}  // namespace vantorel::temporal::tests
