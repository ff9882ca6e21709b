#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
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

// With nothing queued and the sink free, an inline send reaches the sink on
// the sender's own thread; behind a queued item, or while the receiver holds
// a batch, it waits in the queue in its turn.
TEST(Channel, InlineSendsTakeTheSinkOnlyWhenNothingWaitsBeforeThem) {
  auto [tx, rx] = Channel<std::string>::make();
  std::vector<std::pair<std::string, std::thread::id>> sunk;
  rx.set_inline_sink([&](std::string& item) { sunk.emplace_back(item, std::this_thread::get_id()); });

  EXPECT_TRUE(tx.send_inline("a"));
  ASSERT_EQ(sunk.size(), 1u);
  EXPECT_EQ(sunk[0].second, std::this_thread::get_id());
  EXPECT_EQ(rx.queued_bytes(), 0u);

  tx.send("b");
  EXPECT_TRUE(tx.send_inline("c"));  // behind "b"
  EXPECT_EQ(sunk.size(), 1u);
  auto batch = rx.receive_batch();  // the sink is the receiver's now
  EXPECT_TRUE(tx.send_inline("d"));
  EXPECT_EQ(sunk.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(batch.begin(), batch.end()), (std::vector<std::string>{"b", "c"}));
  rx.end_batch();
  batch = rx.receive_batch();
  EXPECT_EQ(std::vector<std::string>(batch.begin(), batch.end()), std::vector<std::string>{"d"});
  rx.end_batch();

  rx.clear_inline_sink();
  EXPECT_TRUE(tx.send_inline("e"));
  EXPECT_EQ(sunk.size(), 1u);
  EXPECT_EQ(rx.try_receive(), "e");
  rx.close();
  EXPECT_FALSE(tx.send_inline("f"));
}

// Producers sending inline and queued at once while a receiver drains
// batches into the same sink: the sink is never entered twice at once, and
// every producer's items arrive whole, all of them, in its order.
TEST(Channel, InlineAndQueuedSendsKeepEachProducersOrder) {
  auto [tx, rx] = Channel<std::string>::make();
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::string> out;  // the sink's own
  const auto sink = [&](std::string& item) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    out.push_back(item);
    inside.fetch_sub(1);
  };
  rx.set_inline_sink(sink);
  constexpr int kProducers = 8;
  constexpr int kItems = 2000;
  std::thread receiver([rx = rx, &sink] {
    for (;;) {
      auto batch = rx.receive_batch();
      if (batch.empty()) return;
      for (auto& item : batch) sink(item);
      rx.end_batch();
    }
  });
  {
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([tx = tx, p] {
        for (int i = 0; i < kItems; ++i) {
          std::string item = std::to_string(p) + ":" + std::to_string(i);
          if (i % 3 == 0) {
            tx.send(std::move(item));
          } else {
            tx.send_inline(std::move(item));
          }
        }
      });
    }
    for (auto& t : producers) t.join();
  }
  tx = {};
  receiver.join();
  EXPECT_FALSE(overlapped.load());
  ASSERT_EQ(out.size(), static_cast<std::size_t>(kProducers * kItems));
  std::vector<int> next(kProducers, 0);
  for (const auto& item : out) {
    const auto colon = item.find(':');
    const int p = std::stoi(item.substr(0, colon));
    EXPECT_EQ(std::stoi(item.substr(colon + 1)), next[p]) << item;
    next[p] = std::stoi(item.substr(colon + 1)) + 1;
  }
}

// Clearing the sink waits for a delivery in progress; later inline sends are
// queued.
TEST(Channel, ClearingTheSinkWaitsForTheDeliveryInProgress) {
  auto [tx, rx] = Channel<std::string>::make();
  OneShot<bool>::Sender release_tx;
  OneShot<bool>::Receiver release_rx;
  std::tie(release_tx, release_rx) = OneShot<bool>::make();
  auto [entered_tx, entered_rx] = OneShot<bool>::make();
  auto entered = std::make_shared<OneShot<bool>::Sender>(std::move(entered_tx));
  rx.set_inline_sink([&release_rx, entered](std::string&) {
    entered->send(true);
    release_rx.receive();
  });
  std::thread sender([tx = tx] { tx.send_inline("slow"); });
  ASSERT_TRUE(entered_rx.receive());
  std::atomic<bool> cleared{false};
  std::thread clearer([rx = rx, &cleared] {
    rx.clear_inline_sink();
    cleared = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(cleared.load());
  release_tx.send(true);
  clearer.join();
  sender.join();
  EXPECT_TRUE(cleared.load());
  EXPECT_TRUE(tx.send_inline("queued"));
  EXPECT_EQ(rx.try_receive(), "queued");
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
