// Every phrase of the judged tables, changed in ways whose effect on the
// answer is known without the rules: a neutral clause of real text before or
// after it (a sentence of fixtures/real_text in which the parser reads no
// time and that names none), a first name swapped for another from the
// public lists, its case or its end punctuation changed, "lol" or a comma
// added — the answer must not change; a zone named after its clock — the
// answer moves by the zones' difference; the phrase said a week later — the
// answer moves by a week or stays (a day within that week may also roll to
// its next month or year). The perturbed rows that answer otherwise
// today are listed in fixtures/metamorphic/changes.tsv with both answers: a
// listed row that now keeps its answer, or an unlisted one that does not,
// fails the test, so a broken row and a mended one both show. A change that
// moves rows on purpose writes the list again,
//
//   VANTOREL_REWRITE_SNAPSHOT=1 build/temporal/temporal_tests --gtest_filter='Metamorphic.*'
//
// and its diff is read and judged.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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
#include "testing/proc.h"

// Its own namespace: the test programs are built as unity files.
namespace vantorel::temporal::metamorphic {
namespace {

constexpr const char* kChanges = "metamorphic/changes.tsv";

// The tables whose phrases are perturbed: the judged sets (each said where
// its file says) and the phrase tables, whose phrases are said at the
// default moment; only the phrase is taken from a row.
constexpr const char* kTables[] = {
    "chat_sets/set1.tsv",
    "chat_sets/set2.tsv",
    "chat_sets/set3.tsv",
    "chat_sets/set4.tsv",
    "chat_sets/set5.tsv",
    "chat_sets/set6.tsv",
    "chat_sets/set7.tsv",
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

std::uint64_t fnv(std::string_view text) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Short sentences of real text in which the parser reads no time (not
// listed in answers.tsv) and that hold no number and no word of time.
std::vector<std::string> neutral_sentences() {
  const std::string text = tests::fixture("real_text/sentences.txt");
  const std::string answers = tests::fixture("real_text/answers.tsv");
  std::set<std::size_t> answered;
  for (std::string_view row : tests::rows(answers)) {
    answered.insert(std::strtoul(std::string(tests::fields(row)[0]).c_str(), nullptr, 10));
  }
  static const std::regex kTimeWord(
      "\\b(now|today|tonight|tomorrow|yesterday|morning|evening|night|noon|midnight|week|weekend|year|month|day|"
      "days|time|times|hour|hours|minute|minutes|am|pm|ago|soon|later|late|early|until|till|since|before|after|"
      "next|last|this|then|when|while|once|monday|tuesday|wednesday|thursday|friday|saturday|sunday|jan|january|"
      "feb|february|mar|march|apr|april|may|jun|june|jul|july|aug|august|sep|sept|september|oct|october|nov|"
      "november|dec|december|spring|summer|fall|autumn|winter|christmas|easter|eve|season|date|age|old|new|"
      "first|second|third|end|ever|never|always|again|still|yet|already|sat|sun|wed|mon|tue|thu|fri)\\b");
  std::vector<std::string> out;
  std::size_t line_no = 0;
  for (std::string_view line : tests::lines(text)) {
    ++line_no;
    if (answered.contains(line_no) || line.size() < 25 || line.size() > 70) continue;
    if (line.find_first_of("0123456789") != std::string_view::npos) continue;
    const std::string low = lower(line);
    if (std::regex_search(low, kTimeWord)) continue;
    const char last = line.back();
    if (last != '.' && last != '!') continue;
    out.emplace_back(line);
  }
  return out;
}

// First names of the public lists that are no common word, month, day,
// holiday or part of the day, and not near a day word; lower case.
std::vector<std::string> plain_first_names() {
  const std::string common = tests::fixture("english_top2000_words.txt");
  std::set<std::string> words;
  for (std::string_view w : tests::rows(common)) words.insert(lower(w));
  static const std::regex kTimeLike(
      "(mon|tue|wed|thu|fri|sat|sun|jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec|tod|tom|tue|noe|eas|chr|"
      "daw|eve|sum|win|spr|aut|mid|hol|val|pat).*");
  std::vector<std::string> out;
  for (const char* list : {"first_names/female.txt", "first_names/male.txt"}) {
    const std::string text = tests::fixture(list);
    for (std::string_view name : tests::rows(text)) {
      const std::string low = lower(name);
      if (low.size() < 3 || low.size() > 8 || words.contains(low) || std::regex_match(low, kTimeLike)) continue;
      if (low.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) continue;
      out.push_back(low);
    }
  }
  return out;
}

std::string shift(const std::string& answer, std::chrono::minutes by) {
  if (answer.size() != 16) return answer;
  auto t = parse_local(answer.substr(0, 10) + "T" + answer.substr(11) + ":00");
  if (!t) return answer;
  const LocalDateTime moved = *t + by;
  return format_date(moved) + " " + format_time(moved);
}

std::string week_later(const std::string& at) {
  auto t = parse_local(at);
  if (!t) return at;
  const LocalDateTime moved = *t + std::chrono::days(7);
  return format_date(moved) + "T" + format_time(moved) + ":00";
}

// One perturbation: the changed phrase, the moment and zones it is said at,
// and the answers allowed, from the unperturbed one.
struct Perturbed {
  std::string phrase;
  tests::Said said;
  std::vector<std::string> allowed;
};

// What a transformation reads: the phrase, where and when it is said, its
// unperturbed answer, and the clauses and names it may take.
struct Row {
  const std::string& phrase;
  const tests::Said& said;
  const std::string& base;
  bool chinese;
  const std::vector<std::string>& clauses;
  const std::vector<std::string>& names;
};

using Result = std::optional<Perturbed>;

Result keeps(std::string phrase, const Row& r) { return Perturbed{std::move(phrase), r.said, {r.base}}; }

Result clause_before(const Row& r) {
  if (r.chinese || r.clauses.empty()) return std::nullopt;
  return keeps(r.clauses[fnv(r.phrase) % r.clauses.size()] + " " + r.phrase, r);
}

Result clause_after(const Row& r) {
  if (r.chinese || r.clauses.empty()) return std::nullopt;
  const char last = r.phrase.empty() ? ' ' : r.phrase.back();
  const bool ended = last == '.' || last == '?' || last == '!';
  return keeps(r.phrase + (ended ? " " : ". ") + r.clauses[fnv(r.phrase + "after") % r.clauses.size()], r);
}

// The first word of four letters or more that is a first name and follows
// no number (where "mins" is a unit) becomes another name.
Result name_swapped(const Row& r) {
  if (r.chinese || r.names.empty()) return std::nullopt;
  static const std::regex kWord("[A-Za-z]+");
  const std::string& p = r.phrase;
  for (auto it = std::sregex_iterator(p.begin(), p.end(), kWord); it != std::sregex_iterator(); ++it) {
    const std::string low = lower(it->str());
    if (low.size() < 4 || !std::binary_search(r.names.begin(), r.names.end(), low)) continue;
    const std::size_t at = static_cast<std::size_t>(it->position());
    const std::size_t prev = at == 0 ? std::string::npos : p.find_last_not_of(' ', at - 1);
    if (prev != std::string::npos && std::isdigit(static_cast<unsigned char>(p[prev]))) continue;
    std::string other = r.names[fnv(p) % r.names.size()];
    if (other == low) other = r.names[(fnv(p) + 1) % r.names.size()];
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

// An English phrase with one clock that says its half or its minutes,
// answered with a time and said at New York or Los Angeles: the other
// coast's zone named after the clock moves the answer three hours.
Result zone_after_clock(const Row& r) {
  if (r.chinese || r.base.size() != 16) return std::nullopt;
  const bool east = r.said.en == "America/New_York";
  if (!east && r.said.en != "America/Los_Angeles") return std::nullopt;
  static const std::regex kZoneWord(
      "\\b(et|pt|ct|mt|est|pst|cst|mst|edt|pdt|gmt|utc|cet|eastern|pacific|central|mountain)\\b", std::regex::icase);
  if (std::regex_search(r.phrase, kZoneWord)) return std::nullopt;
  static const std::regex kClock("(^|[^0-9:/.\\-])([0-9]{1,2}(:[0-9]{2})? ?([ap]\\.?m\\.?|[ap])?)(?![0-9a-zA-Z:/])",
                                 std::regex::icase);
  std::optional<std::smatch> only;
  for (auto it = std::sregex_iterator(r.phrase.begin(), r.phrase.end(), kClock); it != std::sregex_iterator(); ++it) {
    if (!(*it)[3].matched && !(*it)[4].matched) continue;
    if (only) return std::nullopt;
    only = *it;
  }
  if (!only) return std::nullopt;
  const std::size_t end = static_cast<std::size_t>(only->position(2) + only->length(2));
  std::string q = r.phrase.substr(0, end) + (east ? " PT" : " ET") + r.phrase.substr(end);
  return Perturbed{q, r.said, {shift(r.base, std::chrono::hours(east ? 3 : -3))}};
}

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
  return Perturbed{r.phrase, later, allowed};
}

struct Transformation {
  const char* name;
  Result (*make)(const Row&);
};

constexpr Transformation kTransformations[] = {
    {"clause before", clause_before},
    {"clause after", clause_after},
    {"name swapped", name_swapped},
    {"first letter's case", first_letter_case},
    {"upper case", upper_case},
    {"end punctuation", end_punctuation},
    {"lol after", lol_after},
    {"comma before", comma_before},
    {"zone after the clock", zone_after_clock},
    {"said a week later", said_a_week_later},
};

// {transform, table, perturbed phrase} → "base answer -> answer".
using Changes = std::map<std::tuple<std::string, std::string, std::string>, std::string>;

Changes listed_changes() {
  Changes out;
  const std::string text = tests::fixture(kChanges);
  for (std::string_view row : tests::rows(text)) {
    const auto f = tests::fields(row);
    EXPECT_EQ(f.size(), 4u) << row;
    if (f.size() == 4) out[{std::string(f[0]), std::string(f[1]), std::string(f[2])}] = std::string(f[3]);
  }
  return out;
}

TEST(Metamorphic, PerturbedPhrasesAnswerAsTheirChangeSaysSaveTheOnesListed) {
  const std::vector<std::string> clauses = neutral_sentences();
  std::vector<std::string> names = plain_first_names();
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  ASSERT_GT(clauses.size(), 100u);
  ASSERT_GT(names.size(), 1000u);

  // Under a sanitizer every eighth phrase keeps the test within its time-out.
  const std::size_t stride = testing::kRunsAtNativeSpeed ? 1 : 8;
  const char* rewrite = std::getenv("VANTOREL_REWRITE_SNAPSHOT");
  const bool rewriting = rewrite != nullptr && *rewrite != '\0' && stride == 1;
  const Changes listed = rewriting ? Changes{} : listed_changes();
  Changes now;
  std::set<std::tuple<std::string, std::string, std::string>> seen;
  std::map<std::string, std::pair<int, int>> count;  // transform → {perturbed, changed}
  std::size_t index = 0;
  for (const char* table : kTables) {
    const std::string text = tests::fixture(table);
    const tests::Said said = tests::said_in(text);
    for (std::string_view row : tests::rows(text)) {
      if (index++ % stride != 0) continue;
      const std::string phrase(tests::fields(row)[0]);
      const bool chinese = tests::is_chinese(phrase);
      const std::string base = tests::answer(tests::resolve_as_said(phrase, said));
      const Row row_of{phrase, said, base, chinese, clauses, names};
      for (const Transformation& t : kTransformations) {
        const Result p = t.make(row_of);
        if (!p || (p->phrase == phrase && p->said.at == said.at)) continue;
        const std::string got = tests::answer(tests::resolve_as_said(p->phrase, p->said));
        const bool kept = std::find(p->allowed.begin(), p->allowed.end(), got) != p->allowed.end();
        auto& [perturbed, changed] = count[t.name];
        ++perturbed;
        const std::tuple<std::string, std::string, std::string> key{t.name, table, p->phrase};
        if (!kept) {
          ++changed;
          now[key] = base + " -> " + got;
        }
        if (rewriting) continue;
        seen.insert(key);
        const auto it = listed.find(key);
        const std::string says = std::string(t.name) + ", " + table + " \"" + p->phrase + "\": was " + base + " (\"" +
                                 phrase + "\"), got " + got;
        if (it != listed.end()) {
          EXPECT_FALSE(kept) << "now kept; take it off the list: " << says;
        } else {
          EXPECT_TRUE(kept) << says;
        }
      }
    }
  }
  int total = 0, broken = 0;
  for (const Transformation& t : kTransformations) {
    const auto [perturbed, changed] = count[t.name];
    total += perturbed, broken += changed;
    std::printf("metamorphic %s: %d of %d perturbed rows change the answer\n", t.name, changed, perturbed);
  }
  std::printf("metamorphic: %d of %d perturbed rows change the answer\n", broken, total);

  if (rewriting) {
    std::string out =
        "# Perturbed phrases whose answer changes otherwise than their change allows, with the unperturbed answer\n"
        "# and the answer when this list was written. Columns: transform <TAB> table <TAB> perturbed phrase <TAB>\n"
        "# answer before -> answer after. Written by the Metamorphic test with VANTOREL_REWRITE_SNAPSHOT=1.\n";
    for (const auto& [key, change] : now) {
      out += std::get<0>(key) + "\t" + std::get<1>(key) + "\t" + std::get<2>(key) + "\t" + change + "\n";
    }
    auto written = base::atomic_write(tests::fixture_path(kChanges), out);
    ASSERT_TRUE(written.has_value()) << written.error();
    std::printf("wrote %s\n", tests::fixture_path(kChanges).c_str());
    return;
  }
  if (stride == 1) {
    for (const auto& [key, change] : listed) {
      EXPECT_TRUE(seen.contains(key)) << "no such perturbed row: " << std::get<0>(key) << ", " << std::get<1>(key)
                                      << " \"" << std::get<2>(key) << "\"";
    }
  }
}

}  // namespace
}  // namespace vantorel::temporal::metamorphic
