// Every phrase of the judged tables, changed in ways whose effect on the
// answer is known without the rules (the material comes from outside the
// parser: metamorphic_material.h, metamorphic_places.h):
//   - the answer must not change: a neutral sentence of real text before or
//     after the phrase, one with a past verb before or after it, a clause
//     with a present verb joined by "and" or "because", a first name
//     swapped for another, its case or its end punctuation changed, "lol"
//     or a comma added, a word after a zone it names;
//   - the answer moves as the zones' clocks say (the date library): a zone
//     named after its clock, said at the row's moment or on each side of a
//     change of daylight saving;
//   - the answer moves as a region's custom says (CLDR through ICU): said
//     in a region that writes the day first beside one that writes the
//     month first, a numeric date that fits both orders is read the other
//     way, and any other answer stays;
//   - said a week later, the answer stays or moves a week (a day within
//     that week may also roll to its next month or year).
// A perturbed row whose answer moves otherwise fails, unless it stands in
// one of two lists:
//   - fixtures/metamorphic/judged_changes.tsv, written by hand row by row:
//     a change where both answers are right, with the reason; a listed row
//     must give exactly the answer judged (or keep its own);
//   - fixtures/metamorphic/not_yet.tsv: the faults the parser still has,
//     with the answer given when the list was written; a listed row that
//     now keeps its answer fails ("take it off the list"). It is written
//     again with
//
//   VANTOREL_REWRITE_SNAPSHOT=1 build/temporal/temporal_tests --gtest_filter='Metamorphic.*'
//
//     and its diff is read and judged: a row that appears there is a fault
//     a change made, not an answer to accept.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/paths.h"
#include "temporal/datetime.h"
#include "temporal/resolution.h"
#include "temporal/tests/answer.h"
#include "temporal/tests/fixture.h"
#include "temporal/tests/judged.h"
#include "temporal/tests/metamorphic_material.h"
#include "temporal/tests/metamorphic_places.h"
#include "testing/proc.h"

// Its own namespace: the test programs are built as unity files.
namespace vantorel::temporal::metamorphic {
namespace {

constexpr const char* kJudged = "metamorphic/judged_changes.tsv";
constexpr const char* kNotYet = "metamorphic/not_yet.tsv";

// The tables whose phrases are perturbed: the judged sets (each row said
// where and when its file says) and the phrase tables, whose phrases are
// said at the default moment; only the phrase is taken from a row.
constexpr const char* kTables[] = {
    "chat_sets/set1.tsv",
    "chat_sets/set2.tsv",
    "chat_sets/set3.tsv",
    "chat_sets/set4.tsv",
    "chat_sets/set5.tsv",
    "chat_sets/set6.tsv",
    "chat_sets/set7.tsv",
    "chat_sets/set8.tsv",
    "chat_sets/set9.tsv",
    "held_back/set6.tsv",
    "held_back/set7.tsv",
    "held_back/saturday_night.tsv",
    "held_back/monday_west.tsv",
    "chat_phrases.tsv",
    "chat_phrases_back_not_or.tsv",
    "chat_phrases_bounds_halves.tsv",
    "chat_phrases_chinese_beside.tsv",
    "chat_phrases_day_clock.tsv",
    "chat_phrases_names.tsv",
    "chat_phrases_numbers_names.tsv",
    "chat_phrases_second.tsv",
    "chat_phrases_words.tsv",
};

// What the perturbations draw on, read once.
struct Material {
  std::vector<std::string> clauses;  // neutral sentences of real text
  std::vector<std::string> past;     // those of them with a past verb
  std::vector<std::string> names;    // first names, sorted
  std::vector<std::string> verbs;    // third-person present verbs of real text
  std::vector<std::string> nouns;    // plain nouns of real text
};

const Material& material() {
  static const Material m = [] {
    Material out;
    out.clauses = neutral_sentences();
    out.past = past_sentences(out.clauses);
    out.names = plain_first_names();
    out.verbs = present_verbs();
    out.nouns = plain_nouns(out.clauses);
    return out;
  }();
  return m;
}

std::string week_later(const std::string& at) {
  auto t = parse_local(at);
  if (!t) return at;
  const LocalDateTime moved = *t + std::chrono::days(7);
  return format_date(moved) + "T" + format_time(moved) + ":00";
}

std::string shift(const std::string& answer, std::chrono::minutes by) {
  const auto t = wall_clock(answer);
  return t ? answer_text(*t + by) : answer;
}

std::string answer_as_said(std::string_view phrase, const tests::Said& said) {
  return tests::answer(tests::resolve_as_said(phrase, said));
}

// Whether a reference moment exists on the clocks of the zone a phrase is
// said in (the clocks skip or repeat some).
bool can_be_said(const std::string& zone, const std::string& at) { return fixed_offset_datetime(zone, at).has_value(); }

std::string capitalized(std::string word) {
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

// One perturbation: the changed phrase, the moment and zones it is said at,
// the answers allowed, and the answer they are drawn from (the row's own,
// or the unperturbed phrase's said where the perturbed one is).
struct Perturbed {
  std::string phrase;
  tests::Said said;
  std::vector<std::string> allowed;
  std::string from;
};

// What a transformation reads: the phrase, where and when it is said, its
// unperturbed answer, and the material it may take.
struct Row {
  const std::string& phrase;
  const tests::Said& said;
  const std::string& base;
  bool chinese;
  const Material& m;
};

using Result = std::optional<Perturbed>;

Result keeps(std::string phrase, const Row& r) { return Perturbed{std::move(phrase), r.said, {r.base}, r.base}; }

// The phrase without its end punctuation, and that punctuation.
std::pair<std::string, std::string> split_end(const std::string& phrase) {
  std::size_t end = phrase.size();
  while (end > 0 && (phrase[end - 1] == '.' || phrase[end - 1] == '?' || phrase[end - 1] == '!')) --end;
  return {phrase.substr(0, end), phrase.substr(end)};
}

Result sentence_before(const Row& r, const std::vector<std::string>& sentences, std::string_view salt) {
  if (r.chinese || sentences.empty()) return std::nullopt;
  return keeps(pick(sentences, r.phrase + std::string(salt)) + " " + r.phrase, r);
}

Result sentence_after(const Row& r, const std::vector<std::string>& sentences, std::string_view salt) {
  if (r.chinese || sentences.empty()) return std::nullopt;
  const char last = r.phrase.empty() ? ' ' : r.phrase.back();
  const bool ended = last == '.' || last == '?' || last == '!';
  return keeps(r.phrase + (ended ? " " : ". ") + pick(sentences, r.phrase + std::string(salt)), r);
}

Result clause_before(const Row& r) { return sentence_before(r, r.m.clauses, ""); }
Result clause_after(const Row& r) { return sentence_after(r, r.m.clauses, "after"); }
Result past_sentence_before(const Row& r) { return sentence_before(r, r.m.past, "past before"); }
Result past_sentence_after(const Row& r) { return sentence_after(r, r.m.past, "past after"); }

// A clause of its own in the same sentence, with a present verb of real
// text: "dinner friday, and she says", "call at 3 because it helps a lot".
// Its subject is a pronoun or a first name.
std::string present_clause(const Row& r, std::string_view salt) {
  const std::string key = r.phrase + std::string(salt);
  const std::vector<std::string> subjects = {"it", "she", "he", capitalized(pick(r.m.names, key + "name"))};
  static const std::vector<std::string> kRests = {"", " a lot", " it", " that"};
  return pick(subjects, key) + " " + pick(r.m.verbs, key + "verb") + pick(kRests, key + "rest");
}

Result joined_by_and(const Row& r) {
  if (r.chinese || r.m.verbs.empty()) return std::nullopt;
  const auto [body, end] = split_end(r.phrase);
  return keeps(body + ", and " + present_clause(r, "and") + end, r);
}

Result joined_by_because(const Row& r) {
  if (r.chinese || r.m.verbs.empty()) return std::nullopt;
  const auto [body, end] = split_end(r.phrase);
  return keeps(body + " because " + present_clause(r, "because") + end, r);
}
// The first word of four letters or more that is a first name and follows
// no number (where "mins" is a unit) becomes another name.
Result name_swapped(const Row& r) {
  if (r.chinese || r.m.names.empty()) return std::nullopt;
  static const std::regex kWord("[A-Za-z]+");
  const std::string& p = r.phrase;
  for (auto it = std::sregex_iterator(p.begin(), p.end(), kWord); it != std::sregex_iterator(); ++it) {
    const std::string low = lower(it->str());
    if (low.size() < 4 || !std::binary_search(r.m.names.begin(), r.m.names.end(), low)) continue;
    const std::size_t at = static_cast<std::size_t>(it->position());
    const std::size_t prev = at == 0 ? std::string::npos : p.find_last_not_of(' ', at - 1);
    if (prev != std::string::npos && std::isdigit(static_cast<unsigned char>(p[prev]))) continue;
    std::string other = r.m.names[fnv(p) % r.m.names.size()];
    if (other == low) other = r.m.names[(fnv(p) + 1) % r.m.names.size()];
    if (std::isupper(static_cast<unsigned char>(it->str()[0]))) other[0] = static_cast<char>(std::toupper(other[0]));
    return keeps(p.substr(0, at) + other + p.substr(at + static_cast<std::size_t>(it->length())), r);
  }
  return std::nullopt;
}

Result first_letter_case(const Row& r) {
  if (r.chinese || r.phrase.empty()) return std::nullopt;
  std::string q = r.phrase;
  const unsigned char c = static_cast<unsigned char>(q[0]);
  if (std::islower(c)) {
    q[0] = static_cast<char>(std::toupper(c));
  } else if (std::isupper(c)) {
    q[0] = static_cast<char>(std::tolower(c));
  } else {
    return std::nullopt;
  }
  return keeps(q, r);
}

Result upper_case(const Row& r) {
  if (r.chinese) return std::nullopt;
  std::string q = r.phrase;
  for (char& c : q) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (q == r.phrase) return std::nullopt;
  return keeps(q, r);
}

Result end_punctuation(const Row& r) {
  if (r.phrase.empty()) return std::nullopt;
  const char last = r.phrase.back();
  if (last == '.' || last == '?' || last == '!') return keeps(r.phrase.substr(0, r.phrase.size() - 1), r);
  return keeps(r.phrase + (r.chinese ? "！" : "!"), r);
}

Result lol_after(const Row& r) { return keeps(r.phrase + (r.chinese ? "哈哈" : " lol"), r); }

Result comma_before(const Row& r) { return keeps((r.chinese ? "好的，" : "ok, ") + r.phrase, r); }

// The one clock of an English phrase that says its half or its minutes, in
// a phrase that names no zone yet: where a zone named after it goes, and
// whether it is read on a 12-hour dial (no am or pm, an hour up to 12).
struct Clock {
  std::size_t end;
  bool twelve_hour_dial;
};

std::optional<Clock> the_clock(const std::string& phrase) {
  static const std::regex kZoneWord(
      "\\b(et|pt|ct|mt|est|pst|cst|mst|edt|pdt|akst|hst|gmt|utc|bst|ist|cet|cest|eet|wet|jst|kst|sgt|hkt|aest|"
      "aedt|acst|awst|nzst|nzdt|eastern|pacific|central|mountain|time)\\b",
      std::regex::icase);
  if (std::regex_search(phrase, kZoneWord)) return std::nullopt;
  static const std::regex kClock("(^|[^0-9:/.\\-])([0-9]{1,2}(:[0-9]{2})? ?([ap]\\.?m\\.?|[ap])?)(?![0-9a-zA-Z:/])",
                                 std::regex::icase);
  std::optional<std::smatch> only;
  for (auto it = std::sregex_iterator(phrase.begin(), phrase.end(), kClock); it != std::sregex_iterator(); ++it) {
    if (!(*it)[3].matched && !(*it)[4].matched) continue;
    if (only) return std::nullopt;
    only = *it;
  }
  if (!only) return std::nullopt;
  // "3:40 PM. Reply C": the zone goes before the sentence's full stop.
  const std::string clock = (*only)[2].str();
  const bool full_stop = clock.size() >= 3 && clock.back() == '.' && clock[clock.size() - 3] != '.';
  const bool twelve = !(*only)[4].matched && std::stoi(clock) <= 12;
  return Clock{static_cast<std::size_t>(only->position(2) + only->length(2)) - (full_stop ? 1 : 0), twelve};
}

// The other coast's zone for a phrase said in the United States: its name
// in the text and in the zone database.
std::optional<std::pair<std::string, std::string>> other_coast(const std::string& zone) {
  if (zone == "America/New_York") return std::pair<std::string, std::string>{"PT", "America/Los_Angeles"};
  if (zone == "America/Chicago" || zone == "America/Denver" || zone == "America/Los_Angeles") {
    return std::pair<std::string, std::string>{"ET", "America/New_York"};
  }
  return std::nullopt;
}

// An English phrase with one clock, answered with a time and said in the
// United States: the other coast's zone named after the clock moves the
// answer by the zones' difference on the day it names.
Result zone_after_clock(const Row& r) {
  if (r.chinese || r.base.size() != 16) return std::nullopt;
  const auto coast = other_coast(r.said.en);
  const auto clock = the_clock(r.phrase);
  if (!coast || !clock) return std::nullopt;
  const std::string q = r.phrase.substr(0, clock->end) + " " + coast->first + r.phrase.substr(clock->end);
  auto allowed = zoned_answers(r.base, coast->second, r.said.en, r.said.at, clock->twelve_hour_dial);
  if (allowed.empty()) return std::nullopt;
  return Perturbed{q, r.said, std::move(allowed), r.base};
}

// The same with a word after the zone: chat ("pls", "lol", "with the
// team"), a first name, or a noun of real text. The zone stays a zone.
Result word_after_zone(const Row& r) {
  Result zoned = zone_after_clock(r);
  if (!zoned) return std::nullopt;
  const std::string key = r.phrase + "word after zone";
  const std::size_t end = the_clock(r.phrase)->end + 1 + other_coast(r.said.en)->first.size();
  // A question mark ends a sentence, so "ok?" is added only where the
  // phrase ends with the zone; before more words it would cut them off.
  std::vector<std::string> words = {"pls",
                                    "lol",
                                    "thx",
                                    "with the team",
                                    "if that works",
                                    "with " + capitalized(pick(r.m.names, key)),
                                    "for the " + pick(r.m.nouns, key)};
  if (end >= zoned->phrase.size()) words.push_back("ok?");
  zoned->phrase = zoned->phrase.substr(0, end) + " " + pick(words, key) + zoned->phrase.substr(end);
  return zoned;
}

// A zone named by a city's time or a name of UTC, whose offset to the
// United States' zones changes on another day than theirs or never.
struct NamedZone {
  const char* text;
  const char* zone;
};
constexpr NamedZone kFarZones[] = {
    {"UTC", "Etc/UTC"},
    {"London time", "Europe/London"},
    {"Tokyo time", "Asia/Tokyo"},
    {"Sydney time", "Australia/Sydney"},
};

// The phrase with a far zone named after its clock, said at the row's
// time of day `days` days from the next change of offset of the zone it is
// said in: the answer is the unperturbed phrase's, said there and then,
// read in the named zone and told on the clocks of the zone said in, with
// both offsets of the day it names.
Result zoned_across_a_change(const Row& r, int days) {
  if (r.chinese || r.base.size() != 16) return std::nullopt;
  const auto clock = the_clock(r.phrase);
  const auto change = next_offset_change(r.said.en, r.said.at);
  if (!clock || !change) return std::nullopt;
  std::vector<NamedZone> zones(std::begin(kFarZones), std::end(kFarZones));
  const NamedZone& named = pick(zones, r.phrase);
  tests::Said said = r.said;
  said.at = format_date(LocalDateTime{*change + date::days(days)}) + r.said.at.substr(10);
  if (!can_be_said(said.en, said.at)) return std::nullopt;
  const std::string from = answer_as_said(r.phrase, said);
  if (from.size() != 16) return std::nullopt;
  auto allowed = zoned_answers(from, named.zone, said.en, said.at, clock->twelve_hour_dial);
  if (allowed.empty()) return std::nullopt;
  const std::string q = r.phrase.substr(0, clock->end) + " " + named.text + r.phrase.substr(clock->end);
  return Perturbed{q, said, std::move(allowed), from};
}

Result zoned_before_a_change(const Row& r) { return zoned_across_a_change(r, -3); }
Result zoned_after_a_change(const Row& r) { return zoned_across_a_change(r, 4); }

// The same English phrase said at the same moment in a region that writes
// the month first and in one that writes the day first, whose clocks
// agree: the second answers as day_first_answer says from the first.
Result in_the_other_region(const Row& r, const RegionPair& pair) {
  if (r.chinese) return std::nullopt;
  tests::Said month_first = r.said, day_first = r.said;
  month_first.en = pair.month_first;
  day_first.en = pair.day_first;
  if (!can_be_said(month_first.en, r.said.at)) return std::nullopt;
  const std::string from = month_first.en == r.said.en ? r.base : answer_as_said(r.phrase, month_first);
  return Perturbed{r.phrase, day_first, {day_first_answer(r.phrase, from, r.said.at.substr(0, 10))}, from};
}

Result at_nassau(const Row& r) { return in_the_other_region(r, kRegionPairs[0]); }
Result at_brisbane(const Row& r) { return in_the_other_region(r, kRegionPairs[1]); }

// Said a week later, the answer stays or moves a week; a day within the
// week between the two moments may also roll to its next month or year.
Result said_a_week_later(const Row& r) {
  tests::Said later = r.said;
  later.at = week_later(r.said.at);
  std::vector<std::string> allowed = {r.base};
  if (r.base != "unmatched" && r.base.size() >= 10) {
    const std::string day = r.base.substr(0, 10), time = r.base.substr(10);
    allowed.push_back(shift(day + " 00:00", std::chrono::days(7)).substr(0, 10) + time);
    if (day >= r.said.at.substr(0, 10) && day <= later.at.substr(0, 10)) {
      const int year = std::stoi(day.substr(0, 4)), month = std::stoi(day.substr(5, 2));
      const std::string next_month = month == 12
                                         ? std::to_string(year + 1) + "-01"
                                         : day.substr(0, 5) + (month < 9 ? "0" : "") + std::to_string(month + 1);
      allowed.push_back(next_month + r.base.substr(7));
      allowed.push_back(std::to_string(year + 1) + r.base.substr(4));
    }
  }
  return Perturbed{r.phrase, later, allowed, r.base};
}

// A table's phrases, each with where and when it is said: a judged file's
// rows as its said lines say, a phrase table's (phrase <TAB> answer) at its
// first said line or the default moment.
std::vector<std::pair<std::string, tests::Said>> phrases_as_said(const std::string& table) {
  std::vector<std::pair<std::string, tests::Said>> out;
  const std::string text = tests::fixture(table);
  if (table.starts_with("chat_sets/") || table.starts_with("held_back/")) {
    for (const tests::SaidRow& r : tests::said_rows(text)) out.emplace_back(std::string(r.row.phrase), r.said);
    return out;
  }
  const tests::Said said = tests::said_in(text);
  for (std::string_view row : tests::rows(text)) out.emplace_back(std::string(tests::fields(row)[0]), said);
  return out;
}

struct Transformation {
  const char* name;
  Result (*make)(const Row&);
};

constexpr Transformation kTransformations[] = {
    {"clause before", clause_before},
    {"clause after", clause_after},
    {"past sentence before", past_sentence_before},
    {"past sentence after", past_sentence_after},
    {"clause joined by and", joined_by_and},
    {"clause joined by because", joined_by_because},
    {"name swapped", name_swapped},
    {"first letter's case", first_letter_case},
    {"upper case", upper_case},
    {"end punctuation", end_punctuation},
    {"lol after", lol_after},
    {"comma before", comma_before},
    {"zone after the clock", zone_after_clock},
    {"word after the zone", word_after_zone},
    {"far zone, said before the clocks change", zoned_before_a_change},
    {"far zone, said after the clocks change", zoned_after_a_change},
    {kRegionPairs[0].name, at_nassau},
    {kRegionPairs[1].name, at_brisbane},
    {"said a week later", said_a_week_later},
};

// {transform, table, perturbed phrase}
using Key = std::tuple<std::string, std::string, std::string>;

std::string said_key(const Key& key) {
  return std::get<0>(key) + ", " + std::get<1>(key) + " \"" + std::get<2>(key) + "\"";
}

// A row of judged_changes.tsv: "answer before -> answer after" and why
// both are right.
struct Judged {
  std::string change, reason;
};

std::map<Key, Judged> judged_changes() {
  std::map<Key, Judged> out;
  const std::string text = tests::fixture(kJudged);
  for (std::string_view row : tests::rows(text)) {
    const auto f = tests::fields(row);
    EXPECT_TRUE(f.size() == 5 && !f[4].empty()) << "a judged change needs its five fields and a reason: " << row;
    if (f.size() != 5) continue;
    const Key key{std::string(f[0]), std::string(f[1]), std::string(f[2])};
    EXPECT_FALSE(out.contains(key)) << "listed twice: " << said_key(key);
    out[key] = Judged{std::string(f[3]), std::string(f[4])};
  }
  return out;
}

// not_yet.tsv: key → "answer before -> answer after" when it was written.
std::map<Key, std::string> not_yet() {
  std::map<Key, std::string> out;
  const std::string text = tests::fixture(kNotYet);
  for (std::string_view row : tests::rows(text)) {
    const auto f = tests::fields(row);
    EXPECT_EQ(f.size(), 4u) << row;
    if (f.size() == 4) out[{std::string(f[0]), std::string(f[1]), std::string(f[2])}] = std::string(f[3]);
  }
  return out;
}

// How many of a transformation's rows were perturbed, changed their answer,
// and of those were judged right or are listed as not mended yet.
struct Count {
  int perturbed = 0, changed = 0, judged = 0, listed = 0;
};

TEST(Metamorphic, PerturbedPhrasesAnswerAsTheirChangeSaysSaveTheOnesListed) {
  const Material& m = material();
  ASSERT_GT(m.clauses.size(), 100u);
  ASSERT_GT(m.past.size(), 30u);
  ASSERT_GT(m.names.size(), 1000u);
  ASSERT_GT(m.verbs.size(), 30u);
  ASSERT_GT(m.nouns.size(), 30u);

  // Under a sanitizer every eighth phrase keeps the test within its time-out.
  const std::size_t stride = testing::kRunsAtNativeSpeed ? 1 : 8;
  const char* rewrite = std::getenv("VANTOREL_REWRITE_SNAPSHOT");
  const bool rewriting = rewrite != nullptr && *rewrite != '\0' && stride == 1;
  const std::map<Key, Judged> judged = judged_changes();
  const std::map<Key, std::string> listed = rewriting ? std::map<Key, std::string>{} : not_yet();
  for (const auto& [key, change] : listed) {
    EXPECT_FALSE(judged.contains(key)) << "both judged right and listed as not mended: " << said_key(key);
  }
  std::map<Key, std::string> now;
  std::set<Key> seen;
  std::map<std::string, Count> count;
  std::size_t index = 0;
  for (const char* table : kTables) {
    for (const auto& [phrase, said] : phrases_as_said(table)) {
      if (index++ % stride != 0) continue;
      const bool chinese = tests::is_chinese(phrase);
      const std::string base = answer_as_said(phrase, said);
      const Row row_of{phrase, said, base, chinese, m};
      for (const Transformation& t : kTransformations) {
        const Result p = t.make(row_of);
        if (!p || (p->phrase == phrase && p->said.at == said.at && p->said.en == said.en)) continue;
        const std::string got = answer_as_said(p->phrase, p->said);
        const bool kept = std::find(p->allowed.begin(), p->allowed.end(), got) != p->allowed.end();
        const Key key{t.name, table, p->phrase};
        const std::string change = p->from + " -> " + got;
        Count& c = count[t.name];
        ++c.perturbed;
        seen.insert(key);
        const std::string says = said_key(key) + " said " + p->said.at + " at " + (chinese ? p->said.zh : p->said.en) +
                                 ": " + change + " (\"" + phrase + "\" answers " + base + "); allowed " +
                                 p->allowed.front();
        const auto j = judged.find(key);
        if (j != judged.end()) {
          EXPECT_TRUE(kept || change == j->second.change)
              << "judged " << j->second.change << " (" << j->second.reason << "), now " << says;
          c.judged += !kept && change == j->second.change;
          continue;
        }
        if (kept) {
          EXPECT_FALSE(listed.contains(key)) << "now kept; take it off the list: " << says;
          continue;
        }
        ++c.changed;
        now[key] = change;
        if (rewriting) continue;
        if (listed.contains(key)) {
          ++c.listed;
        } else {
          ADD_FAILURE() << "changed: " << says;
        }
      }
    }
  }
  int perturbed = 0, changed = 0, judged_right = 0;
  for (const Transformation& t : kTransformations) {
    const Count& c = count[t.name];
    perturbed += c.perturbed, changed += c.changed, judged_right += c.judged;
    std::printf("metamorphic %s: %d of %d perturbed rows change the answer (and %d judged right)\n", t.name, c.changed,
                c.perturbed, c.judged);
  }
  std::printf("metamorphic: %d of %d perturbed rows change the answer (and %d judged right)\n", changed, perturbed,
              judged_right);

  if (stride == 1) {
    for (const auto& [key, j] : judged) EXPECT_TRUE(seen.contains(key)) << "no such perturbed row: " << said_key(key);
  }
  if (rewriting) {
    std::string out =
        "# Perturbed phrases whose answer changes otherwise than their change allows, and that are not judged\n"
        "# right in judged_changes.tsv: faults of the parser not mended yet. Columns: transform <TAB> table <TAB>\n"
        "# perturbed phrase <TAB> answer the change starts from -> answer given when this list was written.\n"
        "# Written by the Metamorphic test with VANTOREL_REWRITE_SNAPSHOT=1; read and judge its diff.\n";
    for (const auto& [key, change] : now) {
      out += std::get<0>(key) + "\t" + std::get<1>(key) + "\t" + std::get<2>(key) + "\t" + change + "\n";
    }
    auto written = base::atomic_write(tests::fixture_path(kNotYet), out);
    ASSERT_TRUE(written.has_value()) << written.error();
    std::printf("wrote %s\n", tests::fixture_path(kNotYet).c_str());
    return;
  }
  if (stride == 1) {
    for (const auto& [key, change] : listed) {
      EXPECT_TRUE(seen.contains(key)) << "no such perturbed row: " << said_key(key);
    }
  }
}

// The region pairs differ only in their custom: CLDR gives each region an
// English locale whose short date writes the month first in one and the day
// first in the other, and the zone database gives the two zones the same
// offset on every day of the years the tables are said in and answer.
TEST(Metamorphic, RegionPairsDifferOnlyInTheirCustom) {
  for (const RegionPair& pair : kRegionPairs) {
    const Custom m = english_custom(pair.month_first), d = english_custom(pair.day_first);
    EXPECT_EQ(m.order, DateOrder::MonthFirst) << pair.month_first << " (" << m.region << ")";
    EXPECT_EQ(d.order, DateOrder::DayFirst) << pair.day_first << " (" << d.region << ")";
    EXPECT_NE(m.region, d.region);
    const date::time_zone* a = date::locate_zone(pair.month_first);
    const date::time_zone* b = date::locate_zone(pair.day_first);
    for (date::sys_seconds t = date::sys_days{date::year{2024} / 1 / 1}; t < date::sys_days{date::year{2030} / 1 / 1};
         t += std::chrono::hours(1)) {
      if (a->get_info(t).offset != b->get_info(t).offset) {
        ADD_FAILURE() << pair.month_first << " and " << pair.day_first << " differ at " << date::format("%F %T", t);
        break;
      }
    }
  }
  // And the opposite: a region CLDR keeps no English locale for has no
  // custom to read, and the United States' and Britain's are as everyone
  // knows them.
  EXPECT_FALSE(english_custom("America/Mexico_City").order.has_value());
  EXPECT_EQ(english_custom("America/Chicago").order, DateOrder::MonthFirst);
  EXPECT_EQ(english_custom("Europe/London").order, DateOrder::DayFirst);
}

// The readings the region perturbation expects, on phrases whose answer is
// known: a date that fits both orders turns, one that fits one order, a
// date with a year or with a weekday that fits one reading stays.
TEST(Metamorphic, ADayFirstRegionReadsANumericDateTheOtherWay) {
  const std::string said = "2026-12-16";
  EXPECT_EQ(day_first_answer("dentist 3/4", "2027-03-04", said), "2027-04-03");
  EXPECT_EQ(day_first_answer("dentist 3/4 at 5pm", "2027-03-04 17:00", said), "2027-04-03 17:00");
  EXPECT_EQ(day_first_answer("party 12/20", "2026-12-20", said), "2026-12-20");  // 20/12 fits one order only
  EXPECT_EQ(day_first_answer("party 12/1", "2027-12-01", said), "2027-01-12");
  EXPECT_EQ(day_first_answer("it was on 1/12", "2026-01-12", said), "2026-12-01");
  EXPECT_EQ(day_first_answer("paid 2/3/27", "2027-02-03", said), "2027-03-02");
  // 1 July 2027 is a Thursday, 7 January 2027 too: the weekday leaves both.
  EXPECT_EQ(day_first_answer("thu 7/1", "2027-07-01", said), "2027-01-07");
  // 8 March 2027 is a Monday, 3 August 2027 a Tuesday: monday keeps March.
  EXPECT_EQ(day_first_answer("monday 3/8", "2027-03-08", said), "2027-03-08");
  EXPECT_EQ(day_first_answer("tuesday 3/8", "2027-03-08", said), "2027-08-03");
  EXPECT_EQ(day_first_answer("dinner friday", "2026-12-18", said), "2026-12-18");
  EXPECT_EQ(day_first_answer("open 24/7", "unmatched", said), "unmatched");
  EXPECT_EQ(day_first_answer("see you 3/4", "2026-12-17", said), "2026-12-17");  // the answer is no date of it
}

}  // namespace
}  // namespace vantorel::temporal::metamorphic
