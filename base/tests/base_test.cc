/*
 * Exercises the concurrency helpers (cancellation tokens, channels, one-shot results, task sets)
 * and the text side (strict JSON, UTF-8 repair, replacement, log filtering and rendering). Where
 * threads do the work, counts are read only after a join or a wait for the task set, so they are
 * final by then. The log filter is state shared by the whole process, so the test that changes it
 * ends by setting it to info.
 */
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/cancellation.h"
#include "base/channel.h"
#include "base/json.h"
#include "base/log.h"
#include "base/task_set.h"
#include "base/text.h"

namespace vantorel::base {
namespace {

TEST(CancellationToken, ChildFollowsParentButNotTheOtherWay) {
  CancellationToken parent;
  auto child = parent.child_token();
  auto grandchild = child.child_token();
  child.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_FALSE(parent.is_cancelled());

  // Made from the parent after the first child was cancelled, so it starts live and can only be
  // cancelled by the parent's own cancel.
  auto other = parent.child_token();
  parent.cancel();
  EXPECT_TRUE(other.is_cancelled());
  // A child made after cancellation starts cancelled.
  EXPECT_TRUE(parent.child_token().is_cancelled());
}

TEST(CancellationToken, CallbacksRunOnceAndUnregisterOnDestruction) {
  CancellationToken token;
  std::atomic<int> calls{0};
  auto kept = token.on_cancel([&] { ++calls; });
  {
    // This registration ends with the block, before the cancel. Were it still in place, the total
    // checked below would be 101 instead of 1.
    auto dropped = token.on_cancel([&] { calls += 100; });
  }
  std::vector<std::thread> threads;
  // Eight threads race to cancel the same token; the kept callback must still run a single time.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { token.cancel(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 1);
  // Registering on a cancelled token runs the callback at once.
  auto late = token.on_cancel([&] { ++calls; });
  EXPECT_EQ(calls.load(), 2);
}

TEST(CancellationToken, WaitWakesOnCancelFromAnotherThread) {
  CancellationToken token;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    token.cancel();
  });
  EXPECT_TRUE(token.wait_for(std::chrono::seconds(10)));
  // The token is already cancelled here, so this returns early, and false means the sleep was cut
  // short.
  EXPECT_FALSE(sleep_with_cancel(std::chrono::seconds(10), token));
  t.join();
}

// Each line is fifty copies of its producer's letter followed by a counter, so a mixed line shows
// up in its prefix and the 8000 lines are all distinct.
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
  // The producers' copies went with their threads. Dropping this last sender lets receive come
  // back empty once the queued lines are read, which is what ends the loop below.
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

TEST(StrictJson, RejectsDuplicateKeysWithPosition) {
  auto dup = parse_strict(R"({"id":"7","id":"8","method":"x"})");
  ASSERT_FALSE(dup);
  // Column 14 is the closing quote of the second "id": columns count from one, and the repeated
  // key spans 11 to 14.
  EXPECT_EQ(dup.error().message, "duplicate key `id` at line 1 column 14");
  // Keys need to be unique only within their own object, so an inner "id" does not clash with the
  // outer one.
  auto nested_ok = parse_strict(R"({"a":{"id":1},"id":2})");
  ASSERT_TRUE(nested_ok);
  auto nested_dup = parse_strict("{\"a\":\n {\"b\":1, \"b\":2}}");
  ASSERT_FALSE(nested_dup);
  EXPECT_EQ(nested_dup.error().line, 2u);
  auto bad = parse_strict("nope");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("line 1"), std::string::npos);
  auto trailing = parse_strict(R"({"a":1} x)");
  EXPECT_FALSE(trailing);
}

TEST(Json, DumpIsCompactUnescapedAndNeverThrows) {
  Json v = {{"b", "é\n"}, {"a", 1}};
  EXPECT_EQ(dump(v), "{\"a\":1,\"b\":\"é\\n\"}");
  Json broken = std::string("\xff");
  // A byte that is not valid UTF-8 is written as U+FFFD rather than making dump throw.
  EXPECT_EQ(dump(broken), "\"\xEF\xBF\xBD\"");
}

TEST(Text, TrimLossyUtf8AndUuid) {
  EXPECT_EQ(trim("\u3000 hi\t\u00a0"), "hi");
  EXPECT_EQ(trim("   "), "");
  // The literal is split because a hex escape takes every hex digit that follows, and "b" is one.
  EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  // A sequence cut off after two of its three bytes yields one replacement character, not one per
  // byte.
  EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");
  auto id = uuid_v4();
  ASSERT_EQ(id.size(), 36u);
  // Index 14 follows eight digits, a hyphen, four digits and another hyphen; it holds the version.
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(ascii_lower(id), id);
}

TEST(Text, ReplaceAllDoesNotRescanInsertedText) {
  EXPECT_EQ(replace_all("a{x}b{x}", "{x}", "{x}{x}"), "a{x}{x}b{x}{x}");
  // Matches are taken from the left without overlap: the first two letters become "b" and the lone
  // third stays. An empty search string, as in the next check, changes nothing.
  EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replace_all("abc", "", "z"), "abc");
}

// A directive for "ai" also covers "ai::retry" but not "aix", so a target matches whole or up to a
// "::", not by bare prefix. Targets without a directive of their own use the general level.
TEST(Log, DirectiveFilter) {
  struct Case {
    const char* filter;
    const char* target;
    log::Level level;
    bool enabled;
  } cases[] = {
      {"info", "core", log::Level::Info, true},
      {"info", "core", log::Level::Debug, false},
      {"warn,ai=debug", "ai", log::Level::Debug, true},
      {"warn,ai=debug", "ai::retry", log::Level::Debug, true},
      {"warn,ai=debug", "aix", log::Level::Debug, false},
      {"warn,ai=debug", "core", log::Level::Info, false},
      {"x=nope", "core", log::Level::Info, true},  // unparsable falls back to info
      {"x=nope", "core", log::Level::Debug, false},
  };
  for (const auto& c : cases) {
    log::set_filter(c.filter);
    EXPECT_EQ(log::enabled(c.level, c.target), c.enabled) << c.filter << " " << c.target;
  }
  log::set_filter("info");
}

// Plain values stay bare, while an empty value or one with a space is quoted. A newline is written
// as an escape inside the quotes, so one record stays on one line.
TEST(Log, FieldValuesCannotForgeLines) {
  EXPECT_EQ(log::render("core", "request received", {{"id", "7"}, {"n", 3}}), "core: request received id=7 n=3");
  EXPECT_EQ(log::render("core", "m", {{"id", "a b"}, {"e", ""}}), R"(core: m id="a b" e="")");
  EXPECT_EQ(log::render("core", "m", {{"id", "x\n2026-01-01 ERROR forged"}}),
            R"(core: m id="x\n2026-01-01 ERROR forged")");
  EXPECT_EQ(log::render("core", "m", {{"v", "q\"\\\x01"}}), R"(core: m v="q\"\\\x01")");
}

// The default set has no thread limit, which this depends on: with room for only eight threads,
// the eight waiting tasks would hold them all and the ninth could never release them.
TEST(TaskSet, EveryTaskRunsAtOnceEvenWhenEarlierOnesWait) {
  TaskSet tasks;
  for (int round = 0; round < 3; ++round) {  // later rounds reuse the idle threads
    CancellationToken release;
    std::atomic<int> started{0};
    for (int i = 0; i < 8; ++i) {
      tasks.spawn([&] {
        ++started;
        release.wait();
      });
    }
    // The ninth task releases the eight before it: it must not queue behind them.
    tasks.spawn([&] { release.cancel(); });
    // The tasks capture release and started by reference, so they must be done before the round
    // ends and both are destroyed.
    ASSERT_TRUE(tasks.wait_all_for(std::chrono::seconds(10)));
    EXPECT_EQ(started.load(), 8);
  }
}

TEST(TaskSet, ExceptionsAreCaughtAndReported) {
  TaskSet tasks;
  std::atomic<int> reported{0};
  tasks.spawn([] { throw std::runtime_error("boom"); }, [&](const std::string& m) {
    if (m == "boom") ++reported;
  });
  tasks.spawn([] {});
  // A task counts as running until its on_exception has returned, so once this wait succeeds the
  // report has already been counted.
  EXPECT_TRUE(tasks.wait_all_for(std::chrono::seconds(10)));
  tasks.reap();
  EXPECT_EQ(tasks.running(), 0u);
  EXPECT_EQ(reported.load(), 1);
}

}  // namespace
}  // namespace vantorel::base
