// Chinese spans that are no time: see spans.h. Each reader below
// judges the span at one token and gives its end, or nothing.

#include "temporal/nl/chinese/spans.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "temporal/nl/chinese/reader.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::chinese {

using sentence::TokenKind;

namespace {

using Span = std::pair<std::size_t, std::size_t>;

std::optional<std::size_t> any_of(const Tokens& t, std::size_t i, std::initializer_list<std::string_view> words) {
  std::optional<std::size_t> best;
  for (std::string_view w : words) {
    if (auto e = t.chars(i, w); e && (!best || *e > *best)) best = e;
  }
  return best;
}

bool clause_mark(const Tokens& t, std::size_t k) {
  if (t.ends_sentence(k)) return true;
  for (std::string_view mark : {"，", ",", "、", "；", ";", "：", ":"}) {
    if (t.ch(k, mark)) return true;
  }
  return false;
}

// A verb that moves a time to another (改到, 推迟到, 提前到, 挪到): the end
// of the verb.
std::optional<std::size_t> change_verb(const Tokens& t, std::size_t i) {
  return any_of(t, i, {"改到",   "改成",   "改为",   "改在",   "改至",   "改期到", "改期至", "推迟到", "推迟至",
                       "推到",   "推后到", "延后到", "延迟到", "延期到", "延期至", "顺延到", "顺延至", "提前到",
                       "提前至", "挪到",   "挪至",   "移到",   "换到",   "换成",   "调到",   "调整到", "调至"});
}

// What a time read at [first, end) says of a day and of a clock, as token
// spans: the day's words before the clock's.
struct Parts {
  std::optional<Span> day;
  std::optional<Span> clock;
};

Parts parts_of(const Tokens& t, std::size_t first, std::size_t end, const Moment& m, const Reference& ref) {
  Parts p;
  const bool has_day = m.day || m.clock_day;
  if (!m.clock) {
    if (has_day) p.day = Span{first, end};
    return p;
  }
  if (!has_day) {
    p.clock = Span{first, end};
    return p;
  }
  // The clock is the reading that ends with the whole and names no day.
  for (std::size_t k = first + 1; k < end; ++k) {
    auto r = longest_chinese(t, k, ref);
    if (r && r->end == end && r->value.clock && !r->value.clock_day && !r->value.day) {
      p.day = Span{first, k};
      p.clock = Span{k, end};
      return p;
    }
  }
  p.day = Span{first, end};
  return p;
}

// 把会议从三点改到四点, 明天三点的会改到四点, 会议从周三改到周四: what the
// change moves to replaces the same part (its day, its clock) of each time
// its clause names before the verb; a part it does not name stays (下午3点的
// 会改到周四 is Thursday at 15:00).
void moved_from(const Tokens& t, const Reference& ref, std::vector<Span>& out) {
  for (std::size_t v = 0; v < t.size(); ++v) {
    auto verb_end = change_verb(t, v);
    if (!verb_end) continue;
    auto to = longest_chinese(t, *verb_end, ref);
    if (!to) continue;
    const bool to_day = to->value.day || to->value.clock_day;
    const bool to_clock = to->value.clock.has_value();
    std::size_t from = v;
    while (from > 0 && !clause_mark(t, from - 1)) --from;
    for (std::size_t k = from; k < v;) {
      // 从周三, 由三点: the time it moves from.
      if (t.ch(k, "从") || t.ch(k, "由")) {
        ++k;
        continue;
      }
      auto r = longest_chinese(t, k, ref);
      if (!r || r->end > v) {
        ++k;
        continue;
      }
      const Parts p = parts_of(t, k, r->end, r->value, ref);
      if (to_day && p.day) out.push_back(*p.day);
      if (to_clock && p.clock) out.push_back(*p.clock);
      k = r->end;
    }
  }
}

// A day refused (周六不方便, 周六我没空, 明天恐怕不行): the day is not the one
// meant. The refusal follows in the same clause, with at most a few words
// between.
std::optional<std::size_t> refused(const Tokens& t, std::size_t end) {
  std::size_t k = end;
  for (int words = 0; words < 2; ++words) {
    if (auto e = any_of(t, k,
                        {"的话", "我", "我们", "他", "她", "可能", "恐怕", "真的", "实在", "确实", "应该", "都", "也",
                         "就", "那天", "这边"})) {
      k = *e;
    }
  }
  return any_of(t, k,
                {"不方便", "不太方便", "不行", "不太行", "不可以", "没空", "没有空", "没时间", "没有时间", "不在",
                 "有事", "来不了", "去不了", "不合适", "不太合适", "排满了", "约满了", "不能来", "不能去"});
}

void refused_days(const Tokens& t, const Reference& ref, std::vector<Span>& out) {
  for (std::size_t i = 0; i < t.size();) {
    auto r = longest_chinese(t, i, ref);
    if (!r) {
      ++i;
      continue;
    }
    if ((r->value.day || r->value.clock_day) && refused(t, r->end)) out.push_back(Span{i, r->end});
    i = r->end;
  }
}

}  // namespace

void set_aside_chinese_spans(std::vector<Token>& tokens, const Reference& ref) {
  // What a change moves from, and a refused day, are read over the text
  // with the names that start with a day word already set aside
  // (no_time/chinese.cc).
  std::vector<Span> spans;
  moved_from(Tokens(tokens), ref, spans);
  refused_days(Tokens(tokens), ref, spans);
  for (const auto& [first, end] : spans) {
    for (std::size_t k = first; k < end && k < tokens.size(); ++k) {
      tokens[k].kind = TokenKind::kWord;
      tokens[k].plain = true;
    }
  }
}

}  // namespace vantorel::temporal::nl::chinese
