// Throughput of the time resolver in-process: resolutions per second of
// resolve_temporal over everyday English and Chinese phrases (the parser,
// the Chinese calendar rule and the bucket comparison; no process start-up).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "temporal/datetime.h"
#include "temporal/resolve.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace temporal = vantorel::temporal;

// Each round resolves the whole list once, so the reported rate is an average over this mix.
// Changing the phrases changes the figure and makes it incomparable with earlier runs.
const std::vector<std::string> kPhrases = {
    "now", "right now", "what time is it now", "today", "tomorrow", "yesterday", "the day after tomorrow",
    "Friday", "next friday", "last friday", "this monday", "at 3pm", "3:30pm", "15:00", "noon", "midnight",
    "this week", "next month", "last quarter", "next year", "in 5 minutes", "in 2 hours", "3 days ago",
    "in 2 weeks", "May 5", "5 May 2024", "2024-05-01", "5/1", "tomorrow at 3pm", "next friday at 9:30",
    "please call me tomorrow at 3pm thanks", "what time is it tomorrow",
    "现在", "现在几点", "今天", "明天", "后天", "大后天", "昨天", "前天", "周五", "星期五", "礼拜五", "下周五",
    "上周五", "三点", "下午三点", "晚上8点", "三点半", "十点十五分", "这周", "下个月", "今年", "5分钟后",
    "两小时后", "3天前", "三个月前", "5月1日", "15号", "2024年12月25日", "明天下午三点", "下周五上午10点",
    "上个月最后一个星期日", "下个月第二个星期三", "十个月后的第二个周三", "今年第一个星期一",
    "現在幾點", "下週五", "下個月的第三個週一", "明天下午三點", "兩小時後",
};

}  // namespace

int main() {
  // The reference time is fixed rather than read from the clock, so relative phrases such as
  // "tomorrow" or "下周五" take the same path through the resolver on every run.
  auto reference = temporal::fixed_offset_datetime("Europe/Berlin", "2024-05-15T09:30:00");
  if (!reference) {
    std::fprintf(stderr, "temporal_bench: %s\n", reference.error().c_str());
    return 1;
  }
  // This untimed pass counts the matches and also resolves every phrase once before the clock
  // starts, which keeps first-use costs out of the runs below.
  std::size_t matched = 0;
  for (const auto& phrase : kPhrases) {
    matched += temporal::resolve_temporal(phrase, *reference, "Europe/Berlin", temporal::TemporalLanguage::Unknown)
                   .matched;
  }
  constexpr int kRounds = 2000;
  double best = 1e9;
  // The fastest of five runs is kept, since other load on the machine can only add time.
  for (int run = 0; run < 5; ++run) {
    const auto start = Clock::now();
    // Summing the result sizes and testing the sum afterwards keeps the compiler from dropping
    // calls whose results would otherwise go unused.
    std::size_t sink = 0;
    for (int round = 0; round < kRounds; ++round) {
      for (const auto& phrase : kPhrases) {
        sink += temporal::resolve_temporal(phrase, *reference, "Europe/Berlin", temporal::TemporalLanguage::Unknown)
                    .normalized_query_text.size();
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (sink == 0) std::fprintf(stderr, "unexpected\n");
    best = std::min(best, seconds);
  }
  // Counts the resolutions of one run, not of all five, to match best. With 100 phrases this is
  // 200000, so a best of 2 s would print 100000 resolutions/s and 10 us each.
  const double total = static_cast<double>(kRounds) * static_cast<double>(kPhrases.size());
  std::printf("temporal.resolve in-process: %zu phrases (%zu matched), %.0f resolutions/s (%.2f us each)\n",
              kPhrases.size(), matched, total / best, best / total * 1e6);
  return 0;
}
