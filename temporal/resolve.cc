/*
 * Resolves a text in stages, each of which may end the work. The text is normalised and its
 * language settled, then an unmatched answer is prepared that serves both as the fallback and as
 * the base of a match. Chinese text goes first to the calendar rule, and some counted weekdays
 * stop there; the rest goes to the parser, whose entities are narrowed to one, and that one to a
 * single point. The point's grain then decides the kind, the scope and whether a time is given.
 * Byte spans refer to the normalised text throughout.
 */
#include "temporal/resolve.h"

#include <algorithm>
#include <array>
#include <string>
#include <variant>

#include "base/text.h"
#include "temporal/calendar_rule.h"

namespace vantorel::temporal {

namespace {

constexpr char32_t kIdeographicSpace = 0x3000;

// Characters that only traditional script writes among the words the
// resolver and the parser know.
constexpr std::array<char32_t, 12> kTraditionalMarks = {U'個', U'幾', U'後', U'現', U'當', U'禮',
                                                        U'號', U'這', U'週', U'間', U'麼', U'點'};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Both scripts are tested for either Chinese language, since a caller's hint may not match the
// script of the text. English is lowered first, so "What Time" counts too.
bool is_clock_question(std::string_view text, TemporalLanguage language) {
  switch (language) {
    case TemporalLanguage::ZhHans:
    case TemporalLanguage::ZhHant:
      return contains(text, "几点") || contains(text, "幾點") || contains(text, "什么时候") ||
             contains(text, "什麼時候");
    case TemporalLanguage::En: {
      std::string lower = base::ascii_lower(text);
      return contains(lower, "what time") || contains(lower, "time is it") || contains(lower, "which time");
    }
    case TemporalLanguage::Unknown: break;
  }
  return false;
}

// Unknown, left when detection finds neither Han characters nor Latin letters, is parsed as
// English.
ParserLocale locale_for(TemporalLanguage language) {
  switch (language) {
    case TemporalLanguage::ZhHans: return ParserLocale::kChineseSimplified;
    case TemporalLanguage::ZhHant: return ParserLocale::kChineseTraditional;
    case TemporalLanguage::En:
    case TemporalLanguage::Unknown: break;
  }
  return ParserLocale::kEnglish;
}

TemporalKind kind_for(Grain grain) {
  switch (grain) {
    case Grain::kNone: return TemporalKind::Datetime;
    case Grain::kSecond:
    case Grain::kMinute:
    case Grain::kHour: return TemporalKind::Time;
    case Grain::kDay:
    case Grain::kWeek:
    case Grain::kMonth:
    case Grain::kQuarter:
    case Grain::kYear: break;
  }
  return TemporalKind::Date;
}

// A value with its own offset is read on that offset's clock, not converted to the reference's.
LocalDateTime local_of(const ParsedDateTime& value) {
  if (const auto* wall = std::get_if<LocalDateTime>(&value)) return *wall;
  return std::get<FixedOffsetDateTime>(value).local();
}

}  // namespace

std::string normalize_query_text(std::string_view text) {
  std::string_view trimmed = base::trim(text);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t pos = 0; pos < trimmed.size();) {
    char32_t cp;
    std::size_t len = base::decode_utf8_at(trimmed, pos, cp);
    // A byte that does not decode is copied as it is and passed over singly, so the loop always
    // advances. The output never outgrows the reserved size, as an ideographic space shrinks from
    // three bytes to one.
    if (len == 0) {
      out.push_back(trimmed[pos++]);
      continue;
    }
    if (cp == kIdeographicSpace) {
      out.push_back(' ');
    } else {
      out.append(trimmed.substr(pos, len));
    }
    pos += len;
  }
  return out;
}

// One traditional mark settles the answer at once; otherwise Han characters outweigh letters
// wherever they stand, so "meeting 明天" is ZhHans. Traditional text without a listed mark is ZhHans
// as well, and digits alone are Unknown.
TemporalLanguage detect_language(std::string_view text) {
  bool han = false;
  bool letter = false;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp;
    std::size_t len = base::decode_utf8_at(text, pos, cp);
    if (len == 0) {
      ++pos;
      continue;
    }
    pos += len;
    if (std::find(kTraditionalMarks.begin(), kTraditionalMarks.end(), cp) != kTraditionalMarks.end()) {
      return TemporalLanguage::ZhHant;
    }
    if (cp >= 0x4E00 && cp <= 0x9FFF) han = true;
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) letter = true;
  }
  if (han) return TemporalLanguage::ZhHans;
  if (letter) return TemporalLanguage::En;
  return TemporalLanguage::Unknown;
}

TemporalResolution resolve_temporal(std::string_view text, const FixedOffsetDateTime& reference,
                                    std::string_view timezone, TemporalLanguage language) {
  return resolve_temporal(text, reference, timezone, language, natural_language_parser());
}

TemporalResolution resolve_temporal(std::string_view text, const FixedOffsetDateTime& reference,
                                    std::string_view timezone, TemporalLanguage hint, const DateParser& parser) {
  const std::string normalized = normalize_query_text(text);
  const TemporalLanguage language = hint == TemporalLanguage::Unknown ? detect_language(normalized) : hint;
  TemporalResolution unmatched = empty_resolution(normalized, language, reference, timezone);

  if (language == TemporalLanguage::ZhHans || language == TemporalLanguage::ZhHant) {
    if (auto computed = try_resolve_calendar_compute(normalized, reference, timezone, language)) return *computed;
    // A weekday counted within a period the rule cannot compute (a year, an
    // unanchored phrase) is not handed to the parser's looser reading.
    for (std::size_t at = normalized.find("星期"); at != std::string::npos; at = normalized.find("星期", at + 1)) {
      // The words that count it stand just before 星期 (第二个星期五,
      // 最后一个星期一); 星期六第二天 counts a day from it.
      const std::string_view before = std::string_view(normalized).substr(at >= 12 ? at - 12 : 0, at >= 12 ? 12 : at);
      if (contains(before, "第") || contains(before, "最后") || contains(before, "最後")) return unmatched;
    }
  }

  const std::vector<TimeEntity> entities = parser.parse(normalized, locale_for(language), reference, timezone);
  // A counted entity beats an uncounted one of any length. Between two of the same sort, spans [0,
  // 6) and [10, 16) tie at six bytes and the second wins, which relies on the parser's text order.
  const TimeEntity* best = nullptr;
  for (const auto& entity : entities) {
    // This must come before the lengths are compared, because end - begin is unsigned and would
    // wrap to a huge value.
    if (entity.begin > entity.end || entity.end > normalized.size()) continue;  // not a slice of the text
    // A time counted from another the text wrote is what the text tells of
    // it; else the longest, the later of two as long.
    if (best == nullptr || (entity.counted && !best->counted) ||
        (entity.counted == best->counted && entity.end - entity.begin >= best->end - best->begin)) {
      best = &entity;
    }
  }
  if (best == nullptr) return unmatched;

  std::optional<TimePoint> point;
  if (const auto* single = std::get_if<TimePoint>(&best->value)) {
    point = *single;
  } else {
    const auto& interval = std::get<TimeInterval>(best->value);
    // A range is answered by its start, and by its end only when it has no start. With neither,
    // the point stays empty and the text is unmatched.
    point = interval.start ? interval.start : interval.end;
  }
  if (!point) return unmatched;

  LocalDateTime target = local_of(point->value);
  // A wall-clock target names a time on the zone's clocks; one they skip
  // is the time they show that long after the gap.
  if (std::holds_alternative<LocalDateTime>(point->value)) target = existing_wall_clock(std::string(timezone), target);
  const LocalDateTime now = reference.local();
  // Works on a copy, so that unmatched can still be returned intact further down.
  TemporalResolution r = unmatched;
  r.kind = kind_for(point->grain);
  // Equality is judged at the point's own precision. With the reference at 2026-12-16 10:00, a
  // day-grain target at midnight that day is Current, while a minute-grain 16:00 is Relative.
  r.scope = same_temporal_bucket(target, now, point->grain) ? TemporalScope::Current : TemporalScope::Relative;
  r.target_date = format_date(target);
  r.target_weekday = format_weekday(target);
  // These are the grains kind_for calls Time; with the others the answer carries only a date and a
  // weekday.
  if (point->grain == Grain::kSecond || point->grain == Grain::kMinute || point->grain == Grain::kHour) {
    r.target_time = format_time(target);
    r.target_time_is_authoritative = true;
  }
  // A question about the clock is not answered with a date.
  if (is_clock_question(normalized, language) && !r.target_time_is_authoritative) return unmatched;
  r.matched = true;
  // The span is cut from the normalised text the parser was given; in the caller's text, trimming
  // and replaced spaces may have shifted the offsets.
  r.matched_expression = std::string(best->text(normalized));
  return r;
}

}  // namespace vantorel::temporal
