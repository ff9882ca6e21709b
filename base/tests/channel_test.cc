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
