#pragma once
// A judged phrase file: phrase <TAB> acceptable dates ('|' between several;
// 'none' when it holds no time) <TAB> time HH:MM or 'any' <TAB> '' or
// 'unmatched-ok' (a misspelt word may leave it unmatched). Each phrase is
// said Wednesday 2026-12-16 10:00, a Chinese one at Asia/Shanghai, any other
// at America/New_York, unless the file says where and when in a header line
//
//   # said: 2026-12-19T22:30:00 en=America/New_York zh=Asia/Shanghai
//
// (which may come again before later rows: it holds for the rows after it).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "temporal/datetime.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"
#include "temporal/tests/fixture.h"

namespace vantorel::temporal::tests {

struct JudgedRow {
  std::string_view phrase, dates, time;
  bool unmatched_ok = false;
};

// The row's fields, or nothing (with a failure) for a row that has not
// three or four (some files leave off an empty last field).
inline std::optional<JudgedRow> judged_row(std::string_view row) {
  const auto f = fields(row);
  EXPECT_TRUE(f.size() == 3 || f.size() == 4) << row;
  if (f.size() != 3 && f.size() != 4) return std::nullopt;
  return JudgedRow{f[0], f[1], f[2], f.size() == 4 && f[3] == "unmatched-ok"};
}

// A Chinese phrase holds a character from U+3000 on (a lead byte of 0xE3 or
// more); English ones may hold curly quotes and dashes (U+2000..U+2FFF).
inline bool is_chinese(std::string_view phrase) {
  for (unsigned char c : phrase) {
    if (c >= 0xE3 && c < 0xF0) return true;
  }
  return false;
}

// When a judged file's phrases are said, local to each language's zone.
struct Said {
  std::string at = "2026-12-16T10:00:00";
  std::string en = "America/New_York";
  std::string zh = "Asia/Shanghai";
};

// A said line: "# said: 2026-12-19T22:30:00 en=America/New_York
// zh=Asia/Shanghai", or the sentence the shared sets open with, "# Said
// Saturday 2027-03-06 21:30; English rows at America/Chicago, Chinese rows at
// Asia/Shanghai." Nothing for any other line; a "# said:" line that names no
// moment, or a word other than en= and zh=, fails the test.
inline std::optional<Said> said_line(std::string_view line) {
  Said said;
  constexpr std::string_view kSaid = "# said:";
  constexpr std::string_view kSentence = "# Said ";
  if (line.starts_with(kSentence)) {
    // "# Said <weekday> <date> <HH:MM>; English rows at <zone>, Chinese rows at <zone>."
    const auto f = [&] {
      std::vector<std::string_view> words;
      for (std::string_view rest = line.substr(kSentence.size()); !rest.empty();) {
        const std::size_t space = rest.find(' ');
        words.push_back(rest.substr(0, space));
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
      }
      return words;
    }();
    auto trimmed = [](std::string_view w) {
      while (!w.empty() && (w.back() == ';' || w.back() == ',' || w.back() == '.')) w.remove_suffix(1);
      return w;
    };
    // Other sentences that start so ("# Said ... at Asia/Shanghai. Columns:
    // ...") describe a file of one zone and keep the default moment's form.
    if (f.size() != 11 || f[3] != "English" || f[7] != "Chinese") return std::nullopt;
    said.at = std::string(f[1]) + "T" + std::string(trimmed(f[2])) + ":00";
    said.en = std::string(trimmed(f[6]));
    said.zh = std::string(trimmed(f[10]));
    return said;
  }
  if (!line.starts_with(kSaid)) return std::nullopt;
  std::string_view rest = line.substr(kSaid.size());
  bool first = true;
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest = rest.substr(start);
    const std::size_t end = rest.find(' ');
    const std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (first) {
      said.at = std::string(word);
      first = false;
    } else if (word.starts_with("en=")) {
      said.en = std::string(word.substr(3));
    } else if (word.starts_with("zh=")) {
      said.zh = std::string(word.substr(3));
    } else {
      ADD_FAILURE() << "unknown word in said line: " << line;
    }
  }
  EXPECT_FALSE(first) << "said line without a moment: " << line;
  return said;
}

// The file's first said line, or the default for a file without one.
inline Said said_in(std::string_view text) {
  for (std::string_view line : lines(text)) {
    if (auto said = said_line(line)) return *said;
  }
  return Said{};
}

// Each row of a judged file with where and when it is said, and the
// "# class:" it stands under (empty before the first). A said line applies
// to the rows after it until the next one; a class line goes back to the
// file's first said line.
struct SaidRow {
  JudgedRow row;
  Said said;
  std::string_view klass;
};

inline std::vector<SaidRow> said_rows(std::string_view text) {
  const Said first = said_in(text);
  Said said = first;
  std::string_view klass;
  std::vector<SaidRow> out;
  constexpr std::string_view kClass = "# class: ";
  for (std::string_view line : lines(text)) {
    if (line.starts_with(kClass)) {
      klass = line.substr(kClass.size());
      said = first;
      continue;
    }
    if (auto s = said_line(line)) {
      said = *s;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    if (auto row = judged_row(line)) out.push_back(SaidRow{*row, said, klass});
  }
  return out;
}

inline TemporalResolution resolve_as_said(std::string_view phrase, const Said& said = {}) {
  const std::string& zone = is_chinese(phrase) ? said.zh : said.en;
  auto reference = fixed_offset_datetime(zone, said.at);
  EXPECT_TRUE(reference.has_value()) << zone << " " << said.at;
  if (!reference) return {};
  return resolve_temporal(phrase, *reference, zone, TemporalLanguage::Unknown);
}

// Whether the date is one of the row's and the time its time; unmatched is
// right only where the row says 'none' or allows it.
inline bool is_right(const TemporalResolution& r, const JudgedRow& row) {
  if (!r.matched) return row.dates == "none" || row.unmatched_ok;
  if (row.dates == "none" || !r.target_date) return false;
  bool date_ok = false;
  for (std::string_view rest = row.dates; !rest.empty();) {
    const std::size_t bar = rest.find('|');
    if (rest.substr(0, bar) == *r.target_date) date_ok = true;
    rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  }
  if (!date_ok) return false;
  return row.time == "any" || (r.target_time && *r.target_time == row.time);
}

}  // namespace vantorel::temporal::tests
