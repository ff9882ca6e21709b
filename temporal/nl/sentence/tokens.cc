/*
 * Prepares text for the date rules and reads the smallest shapes from it. Text is folded first and
 * then cut into tokens, and because folding keeps every byte offset, the cutter can look up
 * capitals in the original at the same positions. Token texts are views into the folded string and
 * the reader holds the token list by reference, so both must outlive it. Each reader takes an
 * index and gives back the index past what it read, or nothing, so a caller can try several
 * readings from one place.
 */
#include "temporal/nl/sentence/tokens.h"

#include <array>

#include "base/text.h"
#include "temporal/calendar_rule.h"
#include "temporal/nl/values.h"

namespace vantorel::temporal::nl::sentence {

namespace {

// Both sides of a pair must take three bytes: fold compares only three-byte characters and
// overwrites them in place.
constexpr std::pair<std::string_view, std::string_view> kTraditional[] = {
    {"個", "个"}, {"後", "后"}, {"週", "周"}, {"點", "点"}, {"這", "这"}, {"現", "现"}, {"幾", "几"}, {"號", "号"},
    {"禮", "礼"}, {"當", "当"}, {"間", "间"}, {"麼", "么"}, {"時", "时"}, {"鐘", "钟"}, {"兩", "两"}, {"頭", "头"},
    {"節", "节"}, {"慶", "庆"}, {"勞", "劳"}, {"動", "动"}, {"誕", "诞"}, {"聖", "圣"}, {"親", "亲"}, {"陽", "阳"},
    {"國", "国"}, {"過", "过"}, {"開", "开"}, {"來", "来"}, {"從", "从"}, {"農", "农"}, {"曆", "历"}, {"內", "内"},
    {"於", "于"}, {"結", "结"}, {"為", "为"}, {"終", "终"}, {"臘", "腊"}, {"萬", "万"}, {"婦", "妇"}, {"兒", "儿"},
    {"師", "师"}, {"復", "复"}, {"達", "达"}, {"晝", "昼"}, {"夠", "够"}, {"氣", "气"}, {"聽", "听"}, {"尋", "寻"},
    {"舊", "旧"}, {"穌", "稣"}, {"難", "难"}, {"櫚", "榈"}, {"靈", "灵"}, {"臨", "临"}, {"網", "网"}, {"絡", "络"},
    {"懺", "忏"}, {"樹", "树"}, {"黨", "党"}, {"軍", "军"}, {"龍", "龙"}, {"擡", "抬"}, {"陣", "阵"}, {"將", "将"},
    {"紀", "纪"}, {"獨", "独"}, {"馬", "马"}, {"總", "总"}, {"統", "统"}, {"倫", "伦"}, {"顯", "显"}, {"撥", "拨"},
    {"諸", "诸"}, {"際", "际"}, {"韓", "韩"}, {"東", "东"}, {"賓", "宾"}, {"烏", "乌"}, {"蘭", "兰"}, {"鮮", "鲜"},
    {"羅", "罗"}, {"爾", "尔"}, {"亞", "亚"}, {"魯", "鲁"}, {"奧", "奥"}, {"麥", "麦"}, {"島", "岛"}, {"蘇", "苏"},
    {"愛", "爱"}, {"緬", "缅"}, {"撾", "挝"}, {"買", "买"}, {"猶", "犹"}, {"歷", "历"}, {"維", "维"}, {"納", "纳"},
    {"錫", "锡"}, {"滿", "满"}, {"還", "还"}, {"許", "许"}, {"別", "别"}, {"沒", "没"}, {"記", "记"}, {"錯", "错"},
    {"誤", "误"}, {"遲", "迟"}, {"會", "会"}, {"準", "准"}, {"雙", "双"},
};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::span<const std::pair<std::string_view, std::string_view>> traditional_to_simplified() { return kTraditional; }

// English text is only lower-cased; the character table is for the other locale's rules.
std::string fold(std::string_view text, ParserLocale locale) {
  std::string out = base::ascii_lower(text);
  if (locale == ParserLocale::kEnglish) return out;
  for (std::size_t pos = 0; pos < out.size();) {
    char32_t cp;
    std::size_t len = base::decode_utf8_at(out, pos, cp);
    // A byte that does not decode stays in the copy and is stepped over alone, so later offsets
    // still match the input.
    if (len == 0) {
      ++pos;
      continue;
    }
    if (len == 3) {
      std::string_view c(out.data() + pos, len);
      for (const auto& [traditional, simplified] : kTraditional) {
        if (c == traditional) {
          // The view c points at the bytes just rewritten, so the search has to stop here.
          out.replace(pos, len, simplified);
          break;
        }
      }
    }
    pos += len;
  }
  return out;
}

// A gap is remembered until the next token takes it: "5/1 3pm" gives "5", "/", "1", "3", "pm", and
// only the second digit run "3" has space_before set.
std::vector<Token> tokenize(std::string_view folded, std::string_view original) {
  std::vector<Token> tokens;
  bool gap = false;
  auto push = [&](TokenKind kind, std::size_t begin, std::size_t end) {
    // A position past the end of the original counts as not upper case, so a shorter original is
    // never read out of bounds.
    auto upper = [&](std::size_t k) { return k < original.size() && original[k] >= 'A' && original[k] <= 'Z'; };
    const bool capital = upper(begin);
    // Starts true for a word of two letters or more and falls at the first letter that is not
    // upper case: "PT" keeps it, "May" loses it at "a".
    bool capitals = kind == TokenKind::kWord && end - begin >= 2;
    for (std::size_t k = begin; k < end && capitals; ++k) capitals = upper(k);
    Token token{kind, begin, end, folded.substr(begin, end - begin), gap, capital};
    token.capitals = capitals;
    tokens.push_back(token);
    gap = false;
  };
  for (std::size_t pos = 0; pos < folded.size();) {
    char c = folded[pos];
    // Letters and digits never share a token, so "7ish" is "7" and a joined "ish".
    if (is_ascii_letter(c) || is_ascii_digit(c)) {
      bool letters = is_ascii_letter(c);
      std::size_t end = pos;
      while (end < folded.size() && (letters ? is_ascii_letter(folded[end]) : is_ascii_digit(folded[end]))) ++end;
      push(letters ? TokenKind::kWord : TokenKind::kDigits, pos, end);
      pos = end;
      continue;
    }
    char32_t cp;
    std::size_t len = base::decode_utf8_at(folded, pos, cp);
    if (len == 0) {
      gap = true;
      ++pos;
      continue;
    }
    // A character that trimming removes is white space.
    if (base::trim(folded.substr(pos, len)).empty()) {
      gap = true;
    } else {
      push(TokenKind::kChar, pos, pos + len);
    }
    pos += len;
  }
  return tokens;
}

// In "5/1/24" the token before "24" is a joined "/", so a reading may not start there; in "5/1 24"
// the space lets it.
bool Tokens::inside_number(std::size_t i) const {
  if (i == 0 || i >= t_.size() || !joined(i)) return false;
  const Token& before = t_[i - 1];
  return before.kind == TokenKind::kDigits || before.text == "/" || before.text == "-" || before.text == ":" ||
         before.text == "." || before.text == "：";
}

// joined is false past the last token, so a mark that closes the text needs no space after it.
bool Tokens::ends_sentence(std::size_t k) const {
  for (std::string_view end : {".", "!", "?", ";"}) {
    if (!ch(k, end)) continue;
    // "st. mary's", "dr. lee": an abbreviation's point ends no sentence.
    // "the 21st." ends one: an ordinal's letters are no abbreviation.
    const bool ordinal = k > 1 && joined(k - 1) && t_[k - 2].kind == TokenKind::kDigits;
    const bool abbreviation =
        end == "." && k > 0 && !ordinal && word_in(k - 1, {"st", "mr", "mrs", "ms", "dr", "mt", "ave"});
    return !joined(k + 1) && !abbreviation;
  }
  for (std::string_view end : {"。", "！", "？", "；"}) {
    if (ch(k, end)) return true;
  }
  return false;
}

// The limit counts written digits, leading zeros too: "007" fails a limit of 2 and is refused
// whole, not cut short.
std::optional<Read<std::int32_t>> Tokens::digits(std::size_t i, std::size_t max_len) const {
  if (i >= t_.size() || t_[i].kind != TokenKind::kDigits || t_[i].no_time) return std::nullopt;
  if (max_len != 0 && t_[i].text.size() > max_len) return std::nullopt;
  auto value = parse_chinese_number(t_[i].text);
  if (!value) return std::nullopt;
  return Read<std::int32_t>{i + 1, *value};
}

std::optional<Read<std::int32_t>> Tokens::digits_exactly(std::size_t i, std::size_t len) const {
  if (i >= t_.size() || t_[i].kind != TokenKind::kDigits || t_[i].text.size() != len) return std::nullopt;
  return digits(i);
}

// pos counts matched bytes of the word: for "明天" it goes 0, 3, 6 and the result is i + 2. The
// first token may follow a space, the later ones may not. An empty word matches nothing.
std::optional<std::size_t> Tokens::chars(std::size_t i, std::string_view word) const {
  std::size_t pos = 0;
  for (std::size_t k = i; pos < word.size(); ++k) {
    if (k >= t_.size() || t_[k].kind != TokenKind::kChar || t_[k].no_time || (k > i && t_[k].space_before)) {
      return std::nullopt;
    }
    if (!word.substr(pos).starts_with(t_[k].text)) return std::nullopt;
    pos += t_[k].text.size();
    if (pos == word.size()) return k + 1;
  }
  return std::nullopt;
}

// The five tokens are year, separator, month, separator and day, at i to i + 4.
std::optional<Read<date::local_days>> Tokens::iso_date(std::size_t i) const {
  auto year = digits_exactly(i, 4);
  if (!year || inside_number(i)) return std::nullopt;
  // The same separator twice, "-", "/" or ".", and no gaps.
  std::string_view separator = ch(i + 1, "-") ? "-" : ch(i + 1, ".") ? "." : "/";
  if (!ch(i + 1, separator) || !ch(i + 3, separator) || !joined(i + 1) || !joined(i + 2) || !joined(i + 3) ||
      !joined(i + 4)) {
    return std::nullopt;
  }
  auto month = digits(i + 2, 2);
  auto day = digits(i + 4, 2);
  if (!month || !day) return std::nullopt;
  // Not the start of a longer run ("2024.5.20.1").
  if (ch(i + 5, separator) && joined(i + 5) && joined(i + 6) && i + 6 < t_.size() &&
      t_[i + 6].kind == TokenKind::kDigits) {
    // A closing point, as in "2024.5.20.", does not lead here, since digits must follow it.
    return std::nullopt;
  }
  // Refuses days the month does not have, such as 2024-2-30.
  auto date = civil_date(year->value, month->value, day->value);
  if (!date) return std::nullopt;
  return Read<date::local_days>{i + 5, *date};
}

// "7:30" gives {7, 30} and i + 3, while "7:5" fails for want of a second minute digit. The
// inside_number test keeps "10:20:30" from being read as 20:30 from its middle.
std::optional<Read<std::pair<int, int>>> Tokens::colon_time(std::size_t i,
                                                            std::span<const std::string_view> colons) const {
  auto hour = digits(i, 2);
  if (!hour || inside_number(i) || !joined(i + 1) || !joined(i + 2)) return std::nullopt;
  bool colon = false;
  for (auto c : colons) colon = colon || ch(i + 1, c);
  auto minute = digits_exactly(i + 2, 2);
  if (!colon || !minute || hour->value > 23 || minute->value > 59) return std::nullopt;
  // Seconds or more fields after the minutes: not a clock time this reads.
  if (joined(i + 3) && joined(i + 4) && t_[i + 4].kind == TokenKind::kDigits) {
    for (auto c : colons) {
      if (ch(i + 3, c)) return std::nullopt;
    }
  }
  return Read<std::pair<int, int>>{i + 3, {hour->value, minute->value}};
}

}  // namespace vantorel::temporal::nl::sentence
