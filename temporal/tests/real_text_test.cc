// The parser's answer on every sentence of a large body of real English text
// (fixtures/real_text/sentences.txt: the sentences of the nlp-corpus package
// where a rule can fire; see the README beside it), said Wednesday
// 2026-12-16 10:00 at America/New_York, against a stored snapshot
// (fixtures/real_text/answers.tsv). A rule that reaches past its class moves
// answers here, on text nobody wrote for the rule.
//
// A change that moves answers on purpose writes the snapshot again:
//
//   VANTOREL_REWRITE_SNAPSHOT=1 build/temporal/temporal_tests --gtest_filter='RealText.*'
//
// then read the diff of answers.tsv (the test prints the counts of answers
// gained, lost and changed, and examples of each, before it writes).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "temporal/datetime.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"
#include "temporal/tests/answer.h"
#include "temporal/tests/fixture.h"
#include "testing/proc.h"

namespace vantorel::temporal {
namespace {

using tests::answer;

constexpr const char* kSentences = "real_text/sentences.txt";
constexpr const char* kSnapshot = "real_text/answers.tsv";

struct Answer {
  std::string answer;      // as tests::answer writes it
  std::string expression;  // the text it was read from
};

// Line number (from 1) → answer, for the sentences answered; a sentence
// missing is unmatched.
using Answers = std::map<std::size_t, Answer>;

Answers stored_answers(std::string_view text) {
  Answers out;
  for (std::string_view row : tests::rows(text)) {
    const auto f = tests::fields(row);
    EXPECT_GE(f.size(), 2u) << row;
    if (f.size() < 2) continue;
    out[std::stoul(std::string(f[0]))] = Answer{std::string(f[1]), f.size() > 2 ? std::string(f[2]) : ""};
  }
  return out;
}

std::string snapshot_text(const Answers& answers, std::size_t sentences) {
  std::string out =
      "# The parser's answer on fixtures/real_text/sentences.txt, said Wednesday 2026-12-16 10:00 at\n"
      "# America/New_York. Columns: line of the sentence <TAB> answer <TAB> the text it was read from.\n"
      "# A sentence not listed is unmatched. Written by the RealText test with VANTOREL_REWRITE_SNAPSHOT=1.\n";
  out += "# " + std::to_string(answers.size()) + " of " + std::to_string(sentences) + " sentences answered.\n";
  for (const auto& [line, a] : answers) {
    out += std::to_string(line) + "\t" + a.answer + "\t" + a.expression + "\n";
  }
  return out;
}

TEST(RealText, EverySentenceIsAnsweredAsTheSnapshotSays) {
  auto reference = fixed_offset_datetime("America/New_York", "2026-12-16T10:00:00");
  ASSERT_TRUE(reference.has_value());
  const std::string text = tests::fixture(kSentences);
  const std::vector<std::string_view> sentences = tests::lines(text);
  ASSERT_GT(sentences.size(), 30000u);
  const std::string stored_text = tests::fixture(kSnapshot);
  const Answers stored = stored_answers(stored_text);

  // Under a sanitizer each sentence costs many times more: an even sample
  // keeps the test within its time-out there.
  const std::size_t stride = testing::kRunsAtNativeSpeed ? 1 : 64;
  // The parser keeps no state between calls: a few threads each read every
  // n-th sentence, so the whole body takes seconds.
  constexpr std::size_t kThreads = 4;
  std::vector<std::optional<Answer>> read(sentences.size());
  {
    std::vector<std::thread> threads;
    for (std::size_t n = 0; n < kThreads; ++n) {
      threads.emplace_back([&, n] {
        for (std::size_t i = n * stride; i < sentences.size(); i += kThreads * stride) {
          const TemporalResolution r =
              resolve_temporal(sentences[i], *reference, "America/New_York", TemporalLanguage::Unknown);
          if (r.matched) read[i] = Answer{answer(r), r.matched_expression.value_or("")};
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  Answers now;
  std::size_t checked = 0;
  for (std::size_t i = 0; i < sentences.size(); i += stride) {
    ++checked;
    if (read[i]) now[i + 1] = *read[i];
  }

  struct Move {
    std::size_t line;
    std::string before, after;
  };
  std::vector<Move> gained, lost, changed;
  for (std::size_t i = 0; i < sentences.size(); i += stride) {
    const auto was = stored.find(i + 1);
    const auto is = now.find(i + 1);
    if (was == stored.end() && is == now.end()) continue;
    if (was == stored.end()) {
      gained.push_back({i + 1, "unmatched", is->second.answer + " from \"" + is->second.expression + "\""});
    } else if (is == now.end()) {
      lost.push_back({i + 1, was->second.answer + " from \"" + was->second.expression + "\"", "unmatched"});
    } else if (was->second.answer != is->second.answer) {
      changed.push_back({i + 1, was->second.answer + " from \"" + was->second.expression + "\"",
                         is->second.answer + " from \"" + is->second.expression + "\""});
    }
  }
  std::printf("real text: %zu sentences read, %zu answered; against the snapshot %zu gained, %zu lost, %zu changed\n",
              checked, now.size(), gained.size(), lost.size(), changed.size());
  const bool moved = !gained.empty() || !lost.empty() || !changed.empty();
  if (moved) {
    for (const auto* list : {&gained, &lost, &changed}) {
      const char* name = list == &gained ? "gained" : list == &lost ? "lost" : "changed";
      for (std::size_t k = 0; k < list->size() && k < 8; ++k) {
        const Move& m = (*list)[k];
        std::printf("  %s, line %zu: %s -> %s\n    %.*s\n", name, m.line, m.before.c_str(), m.after.c_str(),
                    static_cast<int>(std::min<std::size_t>(sentences[m.line - 1].size(), 240)),
                    sentences[m.line - 1].data());
      }
    }
  }

  const char* rewrite = std::getenv("VANTOREL_REWRITE_SNAPSHOT");
  if (rewrite != nullptr && *rewrite != '\0' && stride == 1) {
    auto written = base::atomic_write(tests::fixture_path(kSnapshot), snapshot_text(now, sentences.size()));
    ASSERT_TRUE(written.has_value()) << written.error();
    std::printf("wrote %s\n", tests::fixture_path(kSnapshot).c_str());
    return;
  }
  EXPECT_FALSE(moved) << "answers on real text moved; if on purpose, write the snapshot again with "
                         "VANTOREL_REWRITE_SNAPSHOT=1 build/temporal/temporal_tests --gtest_filter='RealText.*' and "
                         "judge the moved answers";
}

}  // namespace
}  // namespace vantorel::temporal
