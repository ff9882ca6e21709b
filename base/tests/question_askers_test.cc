#include "base/question_askers.h"

#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/cancellation.h"

namespace vantorel::base {
namespace {

// The question is given up exactly when every asker it had was cancelled:
// each way of leaving (cancelled, left with its answer, never cancellable)
// for a second asker beside one that is cancelled.
TEST(QuestionAskers, AQuestionIsGivenUpOnlyWhenEveryAskerWasCancelled) {
  enum class Second { kNone, kCancelled, kLeftWithItsAnswer, kStaysWithoutAToken };
  for (const Second second :
       {Second::kNone, Second::kCancelled, Second::kLeftWithItsAnswer, Second::kStaysWithoutAToken}) {
    SCOPED_TRACE(static_cast<int>(second));
    QuestionAskers question;
    CancellationToken first_cancel;
    CancellationToken second_cancel;
    auto first = question.join(&first_cancel);
    ASSERT_TRUE(first);
    std::optional<QuestionAskers::Asker> other;
    if (second == Second::kStaysWithoutAToken) {
      other = question.join(nullptr);
    } else if (second != Second::kNone) {
      other = question.join(&second_cancel);
    }
    if (second == Second::kLeftWithItsAnswer) other.reset();
    first_cancel.cancel();
    EXPECT_EQ(question.token().is_cancelled(), second == Second::kNone || second == Second::kLeftWithItsAnswer);
    if (second == Second::kCancelled) {
      second_cancel.cancel();
      EXPECT_TRUE(question.token().is_cancelled());
    }
    // A question given up takes no new asker; one still wanted does.
    EXPECT_EQ(question.join(nullptr).has_value(), !question.token().is_cancelled());
  }
}

// Leaving with the answer never gives the question up, and an asker
// cancelled before it joined leaves at once.
TEST(QuestionAskers, LeavingWithTheAnswerCancelsNothingAndACancelledAskerLeavesAtOnce) {
  {
    QuestionAskers question;
    CancellationToken cancel;
    { auto asker = question.join(&cancel); }
    cancel.cancel();
    EXPECT_FALSE(question.token().is_cancelled());
  }
  QuestionAskers question;
  CancellationToken cancelled;
  cancelled.cancel();
  auto asker = question.join(&cancelled);
  EXPECT_TRUE(question.token().is_cancelled());
}

// Askers joining and being cancelled on many threads at once: the question
// is given up once, after the last of them.
TEST(QuestionAskers, ManyAskersCancelledTogetherGiveTheQuestionUpOnce) {
  for (int round = 0; round < 20; ++round) {
    QuestionAskers question;
    int given_up = 0;
    auto registration = question.token().on_cancel([&] { ++given_up; });
    std::vector<CancellationToken> cancels(16);
    std::vector<std::optional<QuestionAskers::Asker>> askers(cancels.size());
    for (std::size_t i = 0; i < cancels.size(); ++i) askers[i] = question.join(&cancels[i]);
    std::vector<std::thread> threads;
    for (auto& cancel : cancels) threads.emplace_back([&cancel] { cancel.cancel(); });
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(question.token().is_cancelled());
    EXPECT_EQ(given_up, 1);
  }
}

}  // namespace
}  // namespace vantorel::base
