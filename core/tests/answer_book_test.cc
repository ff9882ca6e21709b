// The server's book of requests read and not yet answered: whoever claims a
// request first answers it, its task or the server, and nobody else does.

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/stdio/answer_book.h"
#include "protocol/line_sender.h"

namespace vantorel::core::stdio {
namespace {

using namespace std::chrono_literals;

AnswerBook::Ending ending_of(int k) {
  return [k] { return std::vector<std::string>{"cancelled " + std::to_string(k)}; };
}

// Tasks start and answer their requests while the server, at a moment of
// its own, takes what waits (the quick lane's too, or the long lane's only),
// a few by id, and then everything unanswered: every request gets one line,
// its task's or the server's, in every round.
TEST(AnswerBook, EveryRequestIsAnsweredOnceWhoeverClaimsItFirst) {
  constexpr int kRequests = 400;
  constexpr int kTasks = 8;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    AnswerBook book;
    auto [out, in] = protocol::LineChannel::make();
    std::vector<AnswerBook::Claim> claims;
    for (int k = 0; k < kRequests; ++k) {
      claims.push_back(book.add("i" + std::to_string(k), ending_of(k), /*quick=*/k % 2 == 0));
    }
    EXPECT_EQ(book.unanswered(), static_cast<std::size_t>(kRequests));
    std::atomic<bool> go{false};
    std::vector<std::thread> tasks;
    for (int t = 0; t < kTasks; ++t) {
      tasks.emplace_back([&, t, out = out] {
        while (!go) std::this_thread::yield();
        for (int k = t; k < kRequests; k += kTasks) {
          if (!book.start(claims[k])) continue;
          book.answer(claims[k], out, "ran " + std::to_string(k));
          book.end(claims[k]);
        }
      });
    }
    go = true;
    for (int spin = 0; spin < round * 20; ++spin) std::this_thread::yield();
    auto send = [&](const std::vector<std::string>& lines) {
      for (const std::string& line : lines) out.send(line);
    };
    send(book.take_waiting(round % 2 == 0 ? AnswerBook::Lanes::kLong : AnswerBook::Lanes::kEvery).lines);
    for (int k = round; k < kRequests; k += 97) {
      if (auto lines = book.take("i" + std::to_string(k))) send(*lines);
    }
    send(book.take_unanswered().lines);
    EXPECT_TRUE(book.wait_begun_for(1s));
    for (std::thread& task : tasks) task.join();
    EXPECT_EQ(book.unanswered(), 0u);

    std::map<int, int> answers;
    while (auto line = in.try_receive()) {
      const std::size_t space = line->find(' ');
      ++answers[std::stoi(line->substr(space + 1))];
    }
    for (int k = 0; k < kRequests; ++k) EXPECT_EQ(answers[k], 1) << k;
  }
}

// A task that writes its answer line by line begins it first: the server
// then leaves it to the task and waits for its end; one not begun is the
// server's, and the task's later begin finds it answered.
TEST(AnswerBook, AnAnswerBegunIsTheTasksAndOneNotBegunTheServers) {
  AnswerBook book;
  auto begun = book.add("b", ending_of(1), false);
  auto running = book.add("r", ending_of(2), false);
  ASSERT_TRUE(book.start(begun));
  ASSERT_TRUE(book.start(running));
  ASSERT_TRUE(book.begin(begun));
  const AnswerBook::Taken taken = book.take_unanswered();
  EXPECT_EQ(taken.requests, 1u);
  EXPECT_EQ(taken.lines, std::vector<std::string>{"cancelled 2"});
  EXPECT_FALSE(book.begin(running));
  EXPECT_FALSE(book.wait_begun_for(10ms));
  std::thread ender([&] { book.end(begun); });
  EXPECT_TRUE(book.wait_begun_for(10s));
  ender.join();
  book.end(running);
  EXPECT_EQ(book.unanswered(), 0u);
}

}  // namespace
}  // namespace vantorel::core::stdio
