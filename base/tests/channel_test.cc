#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/channel.h"

namespace vantorel::base {
namespace {

TEST(Channel, SixteenProducersNeverInterleaveOrLoseLines) {
  auto [tx, rx] = Channel<std::string>::make();
  constexpr int kProducers = 16;
  constexpr int kLines = 500;
  {
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([tx = tx, p] {
        for (int i = 0; i < kLines; ++i) tx.send(std::string(50, static_cast<char>('a' + p)) + std::to_string(i));
      });
    }
    for (auto& t : producers) t.join();
  }
  tx = {};
  std::set<std::string> seen;
  while (auto line = rx.receive()) {
    char c = line->front();
    EXPECT_EQ(line->substr(0, 50), std::string(50, c));
    seen.insert(*line);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kProducers * kLines));
}

// A bounded channel makes its producer wait for the consumer, keeps order,
// and lets a waiting producer go when the receiver closes.
TEST(Channel, BoundedSendWaitsForTheConsumerAndCloseReleasesIt) {
  auto [tx, rx] = Channel<int>::make_bounded(4);
  std::atomic<int> sent{0};
  std::thread producer([tx = tx, &sent] {
    for (int i = 0; i < 100; ++i) {
      if (!tx.send(i)) return;
      ++sent;
    }
  });
  for (int i = 0; i < 50; ++i) {
    auto item = rx.receive();
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, i);
    EXPECT_LE(sent.load(), i + 1 + 4);
  }
  rx.close();
  producer.join();
  EXPECT_LT(sent.load(), 100);
}

TEST(Channel, QueuedBytesAreCountedAndWaitedOn) {
  auto [tx, rx] = Channel<std::string>::make();
  EXPECT_EQ(rx.queued_bytes(), 0u);
  tx.send(std::string(1000, 'x'));
  tx.send(std::string(1000, 'y'));
  EXPECT_EQ(rx.queued_bytes(), 2000 + 2 * sizeof(std::string));
  std::atomic<bool> passed{false};
  std::thread reader([rx = rx, &passed] {
    rx.wait_until_below(1500);
    passed = true;
  });
  EXPECT_FALSE(passed.load());
  ASSERT_TRUE(rx.receive());
  reader.join();
  EXPECT_TRUE(passed.load());
  ASSERT_TRUE(rx.receive());
  EXPECT_EQ(rx.queued_bytes(), 0u);
}

// Taking a whole burst at once empties the count too, so a reader held back
// by the queued bytes goes on.
TEST(Channel, TakingEverythingAtOnceReleasesAByteWaiter) {
  auto [tx, rx] = Channel<std::string>::make();
  for (int i = 0; i < 3; ++i) tx.send(std::string(1000, 'x'));
  std::atomic<bool> passed{false};
  std::thread reader([rx = rx, &passed] {
    rx.wait_until_below(1000);
    passed = true;
  });
  EXPECT_EQ(rx.receive_all().size(), 3u);
  reader.join();
  EXPECT_TRUE(passed.load());
  EXPECT_EQ(rx.queued_bytes(), 0u);
}

TEST(OneShot, ReceiverLearnsOfDroppedSender) {
  auto [tx, rx] = OneShot<int>::make();
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.receive(), std::nullopt);

  auto [tx2, rx2] = OneShot<int>::make();
  EXPECT_TRUE(tx2.send(5));
  EXPECT_EQ(rx2.receive(), 5);
}

}  // namespace
}  // namespace vantorel::base
