#include "base/quote.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json_scan.h"
#include "base/text.h"

namespace vantorel::base {

namespace {

// Characters shown as \u{..} in a quoted text: controls and the invisible
// format characters a reader could not see.
bool is_hidden(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// Where the run of bytes from `from` on that a JSON string holds as they are
// ends (at a control character, '"' or '\\', or the end of the text).
std::size_t plain_run_end(std::string_view text, std::size_t from) {
  return static_cast<std::size_t>(json_plain_run_end(text.data() + from, text.data() + text.size()) - text.data());
}

}  // namespace

std::string json_quoted(std::string_view text) {
  std::string out;
  append_json_quoted(out, text);
  return out;
}

void append_json_quoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t plain = 0;  // start of the run of bytes copied as they are
  for (std::size_t i = 0; (i = plain_run_end(text, i)) < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: out += fmt::format("\\u{:04x}", c);
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out.push_back('"');
}

std::size_t json_quoted_size(std::string_view text) {
  std::size_t size = text.size() + 2;
  for (std::size_t i = 0; (i = plain_run_end(text, i)) < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool short_escape = c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    size += short_escape ? 1 : 5;  // "\x" or "\u00xx"
  }
  return size;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" at `pos`, if one is there.
std::optional<char32_t> unicode_escape_at(std::string_view text, std::size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return std::nullopt;
  char32_t unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<char32_t>(digit);
  }
  return unit;
}

// The code point a JSON escape at `pos` of `text` writes ("\/", "\n",
// "\u002f", a surrogate pair) and the bytes it takes; none when no escape
// starts there.
std::optional<std::pair<char32_t, std::size_t>> json_escape_at(std::string_view text, std::size_t pos) {
  if (text[pos] != '\\' || pos + 1 >= text.size()) return std::nullopt;
  switch (text[pos + 1]) {
    case '"': return std::pair<char32_t, std::size_t>{'"', 2};
    case '\\': return std::pair<char32_t, std::size_t>{'\\', 2};
    case '/': return std::pair<char32_t, std::size_t>{'/', 2};
    case 'b': return std::pair<char32_t, std::size_t>{'\b', 2};
    case 'f': return std::pair<char32_t, std::size_t>{'\f', 2};
    case 'n': return std::pair<char32_t, std::size_t>{'\n', 2};
    case 'r': return std::pair<char32_t, std::size_t>{'\r', 2};
    case 't': return std::pair<char32_t, std::size_t>{'\t', 2};
    case 'u': break;
    default: return std::nullopt;
  }
  auto unit = unicode_escape_at(text, pos);
  if (!unit) return std::nullopt;
  if (*unit >= 0xD800 && *unit < 0xDC00) {
    auto low = unicode_escape_at(text, pos + 6);
    if (low && *low >= 0xDC00 && *low < 0xE000) {
      return std::pair<char32_t, std::size_t>{0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00), 12};
    }
  }
  return std::pair<char32_t, std::size_t>{*unit, 6};
}

#include "base/html_entities.inc"

// What an escape at some place of a text stands for: its bytes in UTF-8
// (one character, or the two a few named references write) and how many
// bytes of the text it takes.
struct Unescaped {
  std::string bytes;
  std::size_t length;
};

Unescaped unescaped(char32_t c, std::size_t length) {
  Unescaped out{{}, length};
  append_utf8(out.bytes, c);
  return out;
}

// What a numeric reference stands for, as HTML reads it: nothing (U+0000),
// a surrogate or a number past Unicode's last code point is U+FFFD, and
// 0x80 to 0x9F are read as the characters Windows-1252 puts there.
char32_t numeric_reference_character(char32_t value) {
  static constexpr char32_t kWindows1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                                0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  if (value >= 0x80 && value <= 0x9F) return kWindows1252[value - 0x80];
  return value;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What `name` stands for in HTML's table of named references, if it is one.
const NamedReference* named_reference(std::string_view name) {
  const auto* end = std::end(kNamedReferences);
  const auto* it = std::lower_bound(std::begin(kNamedReferences), end, name,
                                    [](const NamedReference& entry, std::string_view n) { return entry.name < n; });
  return it != end && it->name == name ? it : nullptr;
}

// What an HTML character reference at `pos` stands for, read as a browser
// reads one in text: a number ("&#47;", "&#x2F;", any number of digits,
// the ';' optional) or a name of HTML's table ("&sol;", "&plus;",
// "&fjlig;"), the longest that matches; the legacy names need no ';'
// ("&amp", "&copy"), so "&notit;" reads as "&not" and "it;".
std::optional<Unescaped> html_reference_at(std::string_view text, std::size_t pos) {
  if (pos + 1 >= text.size()) return std::nullopt;
  if (text[pos + 1] == '#') {
    std::size_t i = pos + 2;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const std::size_t first = i;
    char32_t value = 0;
    for (; i < text.size(); ++i) {
      const int digit = hex_value(text[i]);
      if (digit < 0 || (!hex && digit > 9)) break;
      value = std::min<char32_t>(value * (hex ? 16 : 10) + static_cast<char32_t>(digit), 0x110000);
    }
    if (i == first) return std::nullopt;
    if (i < text.size() && text[i] == ';') ++i;
    return unescaped(numeric_reference_character(value), i - pos);
  }
  std::size_t end = pos + 1;
  while (end < text.size() && end - pos <= kLongestReferenceName && is_ascii_alnum(text[end])) ++end;
  const std::string_view run = text.substr(pos + 1, end - pos - 1);
  if (run.empty()) return std::nullopt;
  if (end < text.size() && text[end] == ';') {
    std::string name(run);
    name.push_back(';');
    if (const auto* entry = named_reference(name)) return Unescaped{std::string(entry->bytes), name.size() + 1};
  }
  for (std::size_t n = std::min(run.size(), kLongestLegacyReferenceName); n > 0; --n) {
    if (const auto* entry = named_reference(run.substr(0, n))) return Unescaped{std::string(entry->bytes), n + 1};
  }
  return std::nullopt;
}

// What an escape a writer may have used spells at `pos` (JSON's escapes,
// percent-encoding, an HTML reference) and the bytes it takes; none when
// the byte there stands for itself.
std::optional<Unescaped> escape_at(std::string_view text, std::size_t pos) {
  switch (text[pos]) {
    case '\\': {
      auto escape = json_escape_at(text, pos);
      if (!escape) return std::nullopt;
      return unescaped(escape->first, escape->second);
    }
    case '%': {
      if (pos + 2 >= text.size()) return std::nullopt;
      const int high = hex_value(text[pos + 1]);
      const int low = hex_value(text[pos + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      return Unescaped{std::string(1, static_cast<char>(high * 16 + low)), 3};
    }
    case '&': return html_reference_at(text, pos);
    default: return std::nullopt;
  }
}

// Where a byte of what a text means is spelled in the text: the whole of
// the escape that wrote it, and of every escape that wrote that one in
// turn ("&amp;#47;" for its "/"); a byte that stands for itself spells
// itself.
struct Spelling {
  std::size_t begin;
  std::size_t end;
};

// Bytes of meaning and their spellings, in order.
struct Meant {
  std::string bytes;
  std::vector<Spelling> spellings;

  void push(char byte, Spelling spelling) {
    bytes.push_back(byte);
    spellings.push_back(spelling);
  }
  void clear() {
    bytes.clear();
    spellings.clear();
  }
};

// Where the next byte that may begin an escape stands, from `pos` on;
// the size of `text` when none does.
std::size_t next_escape_start(std::string_view text, std::size_t pos) {
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '\\' || c == '%' || c == '&') return pos;
  }
  return text.size();
}

// Bytes an escape may take, beyond the digits of a numeric reference: a
// name of HTML's table with its '&' and ';', a JSON surrogate pair.
constexpr std::size_t kLookahead = 64;

// Readings of a text's escapes: a spelling escaped again this many times
// over is still read down to what it stands for. Writers escape a text
// once, a proxy or a page quoting it once more; no service goes near this.
constexpr std::size_t kUnescapeRounds = 8;

// Bytes of the text read at a time: what the rounds hold is bounded by
// this, whatever the length of the text.
constexpr std::size_t kChunk = 64 * 1024;

// One reading of the escapes a writer may have used, over a stream of
// meant bytes that comes in pieces. It holds back no more than kLookahead
// bytes past the last byte it has decided on: a byte that may begin an
// escape waits until that many follow it, or the stream ends. The digits
// of a numeric reference, which may be any number, are kept to the few
// that give its value, so they never fill what is held.
class UnescapeRound {
 public:
  // What `in` means, as far as it can be told, appended to `out`; `last`:
  // the stream ends with `in`. False when it means just what it holds, and
  // nothing was held back: `out` is left alone, and `in` is what comes out.
  bool feed(const Meant& in, Meant& out, bool last) {
    if (held_.bytes.empty() && next_escape_start(in.bytes, 0) == in.bytes.size()) {
      keep_tail(in);
      return false;
    }
    std::size_t used = 0;  // bytes of `in` read
    // What is held is read with as much of `in` as it takes to decide on
    // it, a little at a time: a long piece is not copied whole.
    if (!held_.bytes.empty() || in.bytes.empty()) {
      do {
        const std::size_t n = std::min(kLookahead, in.bytes.size() - used);
        append(held_, in, used, n);
        used += n;
        const std::size_t pos = read(held_, 0, out, last && used == in.bytes.size(), true);
        held_.bytes.erase(0, pos);
        held_.spellings.erase(held_.spellings.begin(), held_.spellings.begin() + static_cast<std::ptrdiff_t>(pos));
      } while (!held_.bytes.empty() && used < in.bytes.size());
    }
    if (used < in.bytes.size()) {
      const std::size_t pos = read(in, used, out, last, false);
      append(held_, in, pos, in.bytes.size() - pos);
    }
    keep_tail(out);
    return true;
  }

  // Whether an escape was read: until then what came out is what came in.
  bool decoded() const { return decoded_; }
  // The last bytes that came out (up to 8, the longest window).
  const Meant& tail() const { return tail_; }

 private:
  static void append(Meant& to, const Meant& from, std::size_t pos, std::size_t count) {
    to.bytes.append(from.bytes, pos, count);
    to.spellings.insert(to.spellings.end(), from.spellings.begin() + static_cast<std::ptrdiff_t>(pos),
                        from.spellings.begin() + static_cast<std::ptrdiff_t>(pos + count));
  }

  // Reads `buffer` from `pos` on into `out` up to the first byte that
  // cannot be decided on yet; where that is. `held`: `buffer` is what is
  // held, whose numeric references may be shortened (then it stops there).
  std::size_t read(const Meant& buffer, std::size_t pos, Meant& out, bool last, bool held) {
    while (pos < buffer.bytes.size()) {
      const char c = buffer.bytes[pos];
      if (c != '\\' && c != '%' && c != '&') {
        const std::size_t plain = next_escape_start(buffer.bytes, pos);
        append(out, buffer, pos, plain - pos);
        pos = plain;
        continue;
      }
      if (!last && buffer.bytes.size() - pos < kLookahead) break;
      if (!last && c == '&' && number_runs_to_end(buffer.bytes, pos)) {
        if (held) shorten_number(pos);
        break;
      }
      auto escape = escape_at(buffer.bytes, pos);
      if (!escape) {
        out.push(c, buffer.spellings[pos]);
        ++pos;
        continue;
      }
      decoded_ = true;
      const Spelling spelled{buffer.spellings[pos].begin, buffer.spellings[pos + escape->length - 1].end};
      for (const char byte : escape->bytes) out.push(byte, spelled);
      pos += escape->length;
    }
    return pos;
  }

  // Whether a numeric reference stands at `pos` whose digits run to the
  // end of `text`: more may follow.
  static bool number_runs_to_end(std::string_view text, std::size_t pos) {
    if (pos + 1 >= text.size() || text[pos + 1] != '#') return false;
    std::size_t i = pos + 2;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    for (; i < text.size(); ++i) {
      const int digit = hex_value(text[i]);
      if (digit < 0 || (!hex && digit > 9)) return false;
    }
    return true;
  }

  // The digits of the numeric reference at `pos` of what is held, which
  // run to its end, replaced by the fewest that give the same value (a run
  // of zeros, a number past Unicode's end), spelled as the last of them
  // was, so the reference still ends where it ends.
  void shorten_number(std::size_t pos) {
    const std::string_view text = held_.bytes;
    std::size_t first = pos + 2;
    const bool hex = first < text.size() && (text[first] == 'x' || text[first] == 'X');
    if (hex) ++first;
    char32_t value = 0;
    for (std::size_t i = first; i < text.size(); ++i) {
      value = std::min<char32_t>(value * (hex ? 16 : 10) + static_cast<char32_t>(hex_value(text[i])), 0x110000);
    }
    const std::string digits = hex ? fmt::format("{:x}", static_cast<std::uint32_t>(value))
                                   : fmt::format("{}", static_cast<std::uint32_t>(value));
    const std::size_t end = text.size();
    if (end - first <= digits.size()) return;
    const Spelling last = held_.spellings[end - 1];
    held_.bytes.replace(first, end - first, digits);
    held_.spellings.resize(first);
    held_.spellings.insert(held_.spellings.end(), digits.size(), last);
  }

  void keep_tail(const Meant& out) {
    constexpr std::size_t kTail = 8;
    const std::size_t from = out.bytes.size() > kTail ? out.bytes.size() - kTail : 0;
    tail_.bytes.append(out.bytes, from);
    tail_.spellings.insert(tail_.spellings.end(), out.spellings.begin() + static_cast<std::ptrdiff_t>(from),
                           out.spellings.end());
    if (tail_.bytes.size() > kTail) {
      const std::size_t drop = tail_.bytes.size() - kTail;
      tail_.bytes.erase(0, drop);
      tail_.spellings.erase(tail_.spellings.begin(), tail_.spellings.begin() + static_cast<std::ptrdiff_t>(drop));
    }
  }

  Meant held_;
  Meant tail_;
  bool decoded_ = false;
};

// Where a secret shows in a text, as spans of the text: begin and end.
using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// `spans` sorted, those that overlap or touch made one, where those from
// `merged` on are new and those before it were so already.
void merge(Spans& spans, std::size_t merged) {
  if (merged == spans.size()) return;
  const auto middle = spans.begin() + static_cast<std::ptrdiff_t>(merged);
  std::sort(middle, spans.end());
  // Only what a new span can reach is looked at again.
  auto from = std::lower_bound(spans.begin(), middle, *middle);
  while (from != spans.begin() && std::prev(from)->second >= middle->first) --from;
  std::inplace_merge(from, middle, spans.end());
  std::size_t kept = static_cast<std::size_t>(from - spans.begin());
  for (std::size_t i = kept; i < spans.size(); ++i) {
    if (kept > 0 && spans[i].first <= spans[kept - 1].second) {
      spans[kept - 1].second = std::max(spans[kept - 1].second, spans[i].second);
    } else {
      spans[kept++] = spans[i];
    }
  }
  spans.resize(kept);
}

// A secret as the finder looks for it: each run of `window` of its bytes,
// packed in a word, sorted; and which bytes it holds.
struct Grams {
  std::vector<std::uint64_t> grams;
  std::array<bool, 256> holds{};
};

// Finds, in a stream of meant bytes that comes in pieces, every place
// where `window` (1 to 8) consecutive bytes are `window` consecutive bytes
// of the secret (`grams`, each packed in a word), and notes where the text
// spells them.
class RunFinder {
 public:
  RunFinder(const Grams& grams, std::size_t window)
      : grams_(&grams),
        window_(window),
        mask_(window >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * window)) - 1) {}

  void take(const Meant& piece, Spans& found) {
    for (std::size_t i = 0; i < piece.bytes.size(); ++i) {
      const Spelling spelled = piece.spellings[i];
      // Where the last `window` bytes are spelled, a ring.
      begins_[seen_ % window_] = spelled.begin;
      ++seen_;
      const auto byte = static_cast<unsigned char>(piece.bytes[i]);
      packed_ = ((packed_ << 8) | byte) & mask_;
      // A window holding a byte the secret does not hold is none of its.
      if (!grams_->holds[byte]) stranger_ = seen_;
      if (seen_ < stranger_ + window_ || !std::binary_search(grams_->grams.begin(), grams_->grams.end(), packed_)) {
        continue;
      }
      const std::size_t from = begins_[seen_ % window_];  // the oldest byte of the window
      if (!found.empty() && from >= found.back().first && from <= found.back().second) {
        found.back().second = std::max(found.back().second, spelled.end);
      } else {
        found.emplace_back(from, spelled.end);
      }
    }
  }

 private:
  const Grams* grams_;
  std::size_t window_;
  std::uint64_t mask_;
  std::array<std::size_t, 8> begins_{};
  std::size_t seen_ = 0;
  std::size_t stranger_ = 0;  // `seen_` after the last byte the secret does not hold
  std::uint64_t packed_ = 0;
};

// Where the secret (`grams`, `window`) shows in `text`, in what its bytes
// stand for as they are, and in what they mean read once, twice and so on
// up to kUnescapeRounds times: a secret is found at the depth it was
// written to, however many times it was escaped, and also when its own
// characters look like an escape ("a\\b", "%41"), which reading further
// would change. A reading that finds no escape changes nothing, so the
// readings past the last escape cost only a look at each piece. Time and
// memory stay linear in the text, whatever it holds.
Spans find_spans(std::string_view text, const Grams& grams, std::size_t window) {
  std::vector<UnescapeRound> readings(kUnescapeRounds);
  std::vector<RunFinder> finders(kUnescapeRounds + 1, RunFinder(grams, window));
  Spans found;
  Meant piece;
  Meant next;
  Meant tail;
  std::size_t merged = 0;  // spans found before the piece, merged
  std::size_t pos = 0;
  do {
    const std::size_t size = std::min(kChunk, text.size() - pos);
    const bool last = pos + size == text.size();
    piece.bytes.assign(text.substr(pos, size));
    piece.spellings.resize(size);
    for (std::size_t i = 0; i < size; ++i) piece.spellings[i] = {pos + i, pos + i + 1};
    pos += size;
    finders[0].take(piece, found);
    for (std::size_t round = 0; round < readings.size(); ++round) {
      UnescapeRound& reading = readings[round];
      const bool decoded = reading.decoded();
      tail = reading.tail();
      next.clear();
      if (reading.feed(piece, next, last)) std::swap(piece, next);
      // A reading that has read no escape yet gives what it was given: its
      // finder would find what the one before it finds. From its first
      // escape on it has one, which starts from the last bytes it gave.
      if (!reading.decoded()) continue;
      if (!decoded) {
        finders[round + 1] = RunFinder(grams, window);
        finders[round + 1].take(tail, found);
      }
      finders[round + 1].take(piece, found);
    }
    // A place found at several depths is noted once.
    merge(found, merged);
    merged = found.size();
  } while (pos < text.size());
  return found;
}

}  // namespace

std::string replace_secret_spellings(std::string_view text, std::string_view secret, std::string_view replacement,
                                     std::size_t min_run) {
  if (secret.empty()) return std::string(text);
  const std::size_t window = std::min({std::max<std::size_t>(min_run, 1), secret.size(), std::size_t{8}});
  Grams grams;
  for (std::size_t i = 0; i + window <= secret.size(); ++i) {
    std::uint64_t packed = 0;
    for (std::size_t j = i; j < i + window; ++j) packed = (packed << 8) | static_cast<unsigned char>(secret[j]);
    grams.grams.push_back(packed);
  }
  std::sort(grams.grams.begin(), grams.grams.end());
  grams.grams.erase(std::unique(grams.grams.begin(), grams.grams.end()), grams.grams.end());
  for (const char c : secret) grams.holds[static_cast<unsigned char>(c)] = true;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const auto& [begin, end] : find_spans(text, grams, window)) {
    out.append(text.substr(copied, begin - copied));
    out.append(replacement);
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out += '"';
  return out;
}

std::string debug_quoted_chars(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    std::size_t len = decode_utf8_at(text, i, c);
    if (len == 0) {
      out += "\xEF\xBF\xBD";  // an invalid byte, shown as the replacement character
      ++i;
      continue;
    }
    switch (c) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      default:
        if (is_hidden(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string log_value(std::string_view text) {
  bool quote = text.empty() || std::any_of(text.begin(), text.end(), [](char c) {
                 return c == ' ' || c == '"' || c == '=' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
               });
  if (!quote) return std::string(text);
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      out.append(fmt::format("\\x{:02x}", static_cast<unsigned char>(c)));
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace vantorel::base
