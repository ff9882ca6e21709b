// The TOML library is used header-only in this one file, whatever the
// installed package's defaults, so that the newer string escapes (\e, \xHH)
// can be enabled and no exception leaves the parser.
#undef TOML_HEADER_ONLY
#define TOML_HEADER_ONLY 1
#undef TOML_SHARED_LIB
#define TOML_SHARED_LIB 0
#undef TOML_ENABLE_UNRELEASED_FEATURES
#define TOML_ENABLE_UNRELEASED_FEATURES 1
#undef TOML_EXCEPTIONS
#define TOML_EXCEPTIONS 0
// The library's internal assertions abort a debug build on some malformed
// input ("[[[" among them) that the parser then reports as an error anyway;
// a configuration file must never be able to abort the process.
#undef TOML_ASSERT
#define TOML_ASSERT(expr) static_assert(true)

#include "config/toml_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "base/text.h"

namespace vantorel::config {

using base::Json;

namespace {

template <typename T>
std::string toml_text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

Json to_json(const toml::node& node) {
  if (const auto* table = node.as_table()) {
    Json out = Json::object();
    for (const auto& [key, value] : *table) out[std::string(key.str())] = to_json(value);
    return out;
  }
  if (const auto* array = node.as_array()) {
    Json out = Json::array();
    for (const auto& value : *array) out.push_back(to_json(value));
    return out;
  }
  if (const auto* v = node.as_string()) return Json(v->get());
  if (const auto* v = node.as_integer()) return Json(static_cast<std::int64_t>(v->get()));
  if (const auto* v = node.as_floating_point()) return Json(v->get());
  if (const auto* v = node.as_boolean()) return Json(v->get());
  if (const auto* v = node.as_date()) return Json(toml_text(v->get()));
  if (const auto* v = node.as_time()) return Json(toml_text(v->get()));
  if (const auto* v = node.as_date_time()) return Json(toml_text(v->get()));
  return Json(nullptr);
}

// Secrets in a line shown in an error. The message reaches the host and may
// be logged, so a line that names a key ending in "key" or "token" (an
// assignment, a dotted key or one inside an inline table) has every quoted
// run masked, one '*' per byte so that the caret stays under its column; a
// run left open runs to the end of the line. A line that starts inside a
// multi-line string is masked whole: it may be the rest of any value.

// The part of a quoted run between its quotes, [begin, end).
struct QuotedRun {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The quote that opens at `at` (three or one double or single quotes), or
// empty.
std::string_view opening_quote(std::string_view text, std::size_t at) {
  std::string_view rest = text.substr(at);
  if (rest.starts_with("\"\"\"")) return "\"\"\"";
  if (rest.starts_with("'''")) return "'''";
  if (rest.starts_with("\"")) return "\"";
  if (rest.starts_with("'")) return "'";
  return {};
}

// Where `quote` closes in `text`, searching from `from`: the index of the
// closing quote, or npos (a one-quote string also ends unclosed at a line
// end). A basic string's backslash escapes the next byte.
std::size_t closing_quote(std::string_view text, std::size_t from, std::string_view quote) {
  const bool basic = quote[0] == '"';
  for (std::size_t i = from; i < text.size(); ++i) {
    if (basic && text[i] == '\\') {
      ++i;
      continue;
    }
    if (quote.size() == 1 && text[i] == '\n') return std::string_view::npos;
    if (text.substr(i).starts_with(quote)) return i;
  }
  return std::string_view::npos;
}

// True when the line that starts at `line_start` of `text` begins inside a
// multi-line string.
bool starts_inside_multiline_string(std::string_view text, std::size_t line_start) {
  std::size_t i = 0;
  while (i < line_start) {
    if (text[i] == '#') {
      std::size_t nl = text.find('\n', i);
      if (nl == std::string_view::npos) return false;
      i = nl + 1;
      continue;
    }
    std::string_view quote = opening_quote(text, i);
    if (quote.empty()) {
      ++i;
      continue;
    }
    std::size_t close = closing_quote(text, i + quote.size(), quote);
    if (quote.size() == 3 && (close == std::string_view::npos || close + 3 > line_start)) return true;
    if (close == std::string_view::npos) {
      // An unterminated one-line string ends with its line.
      std::size_t nl = text.find('\n', i);
      if (nl == std::string_view::npos) return false;
      i = nl + 1;
      continue;
    }
    i = close + quote.size();
  }
  return false;
}

bool is_secret_key(std::string_view key) {
  std::string lower = base::ascii_lower(key);
  return lower.ends_with("key") || lower.ends_with("token");
}

bool is_bare_key_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-'; }

// `line` (without its line end) starts at `line_start` of `text`.
std::string mask_secret(std::string_view text, std::size_t line_start, std::string_view line) {
  if (starts_inside_multiline_string(text, line_start)) return std::string(line.size(), '*');
  std::vector<QuotedRun> runs;
  bool secret = false;
  std::size_t bare_start = 0;  // where the text after the last quoted run starts
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '#') break;
    if (line[i] == '=') {
      // The key before it: the bare word, or a quoted run just before.
      std::size_t k = i;
      while (k > bare_start && (line[k - 1] == ' ' || line[k - 1] == '\t')) --k;
      if (k == bare_start && !runs.empty()) {
        if (is_secret_key(line.substr(runs.back().begin, runs.back().end - runs.back().begin))) secret = true;
      } else {
        std::size_t b = k;
        while (b > bare_start && is_bare_key_char(line[b - 1])) --b;
        if (is_secret_key(line.substr(b, k - b))) secret = true;
      }
      ++i;
      continue;
    }
    std::string_view quote = opening_quote(line, i);
    if (quote.empty()) {
      ++i;
      continue;
    }
    const std::size_t begin = i + quote.size();
    const std::size_t close = closing_quote(line, begin, quote);
    runs.push_back({begin, close == std::string_view::npos ? line.size() : close});
    i = close == std::string_view::npos ? line.size() : close + quote.size();
    bare_start = i;
  }
  std::string out(line);
  if (!secret) return out;
  for (const QuotedRun& run : runs) {
    for (std::size_t i = run.begin; i < run.end; ++i) out[i] = '*';
  }
  return out;
}

// Where a character (1-based `column`) starts in a line; past its end, the end.
std::size_t byte_of_column(std::string_view line, std::size_t column) {
  std::size_t at = 0;
  for (std::size_t taken = 1; taken < column && at < line.size(); ++taken) {
    char32_t cp = 0;
    const std::size_t len = base::decode_utf8_at(line, at, cp);
    at += len == 0 ? 1 : len;
  }
  return at;
}

// The characters of `text`, an undecodable byte counting as one.
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    char32_t cp = 0;
    const std::size_t len = base::decode_utf8_at(text, at, cp);
    at += len == 0 ? 1 : len;
  }
  return count;
}

bool is_continuation(std::string_view text, std::size_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// A long offending line is quoted as base::kExcerptBytes bytes around the
// column, "…" where it was cut and its full length after it, so a line of
// any length gives a short message; the caret keeps pointing at the column.
struct LineWindow {
  std::string text;
  std::size_t caret = 0;  // characters before the caret
};
LineWindow excerpt_around(std::string_view line, std::size_t column) {
  static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  const std::size_t at = byte_of_column(line, column);
  constexpr std::size_t kBefore = base::kExcerptBytes / 2;
  std::size_t begin = std::min(at > kBefore ? at - kBefore : 0, line.size() - base::kExcerptBytes);
  for (int i = 0; i < 3 && is_continuation(line, begin); ++i) ++begin;
  std::size_t end = begin + base::kExcerptBytes;
  for (int i = 0; i < 3 && end > begin && is_continuation(line, end); ++i) --end;
  LineWindow out;
  if (begin > 0) out.text += kEllipsis;
  out.text.append(line.substr(begin, end - begin));
  if (end < line.size()) out.text += kEllipsis;
  out.text += fmt::format(" ({} bytes)", line.size());
  out.caret = (begin > 0 ? 1 : 0) + characters(line.substr(begin, std::max(at, begin) - begin));
  return out;
}

// A reason of the library quotes what it read between single quotes; a
// long quoted run is cut to an excerpt and its full length. The library
// cuts its own reasons at about 500 bytes, closing quote included: a run
// that lost its closing quote is cut without a length, which is unknown.
std::string shorten_quoted(std::string_view reason) {
  const auto open = reason.find('\'');
  if (open == std::string_view::npos) return std::string(reason);
  auto close = reason.rfind('\'');
  const bool closed = close > open;
  if (!closed) close = reason.size();
  const std::string_view quoted = reason.substr(open + 1, close - open - 1);
  if (quoted.size() <= base::kExcerptBytes) return std::string(reason);
  if (!closed) return fmt::format("{}'{}", reason.substr(0, open), base::excerpt(quoted));
  return fmt::format("{}'{}'{}{}", reason.substr(0, open), base::excerpt(quoted), base::excerpt_length(quoted),
                     reason.substr(close + 1));
}

// The located message: position header, the offending line with a caret
// under the column, then the reason.
std::string located(std::string_view text, std::size_t line, std::size_t column, std::string_view reason) {
  if (line == 0) line = 1;
  if (column == 0) column = 1;
  std::string_view rest = text;
  for (std::size_t i = 1; i < line && !rest.empty(); ++i) {
    auto nl = rest.find('\n');
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  const std::size_t line_start = text.size() - rest.size();
  std::string_view source_line = rest.substr(0, rest.find('\n'));
  if (!source_line.empty() && source_line.back() == '\r') source_line.remove_suffix(1);
  std::string number = fmt::format("{}", line);
  std::string gutter(number.size(), ' ');
  std::string shown = mask_secret(text, line_start, source_line);
  std::size_t caret = column - 1;  // characters before the caret
  if (shown.size() > base::kExcerptBytes) {
    auto window = excerpt_around(shown, column);
    shown = std::move(window.text);
    caret = window.caret;
  }
  return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}^\n{}\n", line, column, gutter,
                     number, shown, gutter, std::string(caret, ' '), reason);
}

// The packaged TOML library reaches undefined behaviour when it asks whether
// some non-ASCII characters are white space (its generated table misses
// U+00A1..U+0499 among others), which it does inside multi-line strings after
// a line-ending backslash and while it skips over a malformed value. So it
// only ever sees ASCII: in basic strings a non-ASCII character becomes its
// \u or \U escape, a literal string holding one becomes the basic string of
// the same value, and in comments it becomes '?'. Every value reads the same;
// the columns the library reports are mapped back to the original text.
class AsciiShadow {
 public:
  explicit AsciiShadow(std::string_view text) : text_in_(text), lines_(1) {
    while (i_ < text_in_.size()) {
      char c = text_in_[i_];
      switch (state_) {
        case State::Plain:
          if (c == '#') {
            state_ = State::Comment;
          } else if (next_is("\"\"\"")) {
            put_verbatim(3);
            state_ = State::MultiBasic;
            continue;
          } else if (next_is("'''")) {
            multi_literal();
            continue;
          } else if (c == '"') {
            state_ = State::Basic;
          } else if (c == '\'') {
            literal();
            continue;
          }
          if (static_cast<unsigned char>(c) >= 0x80 && !outside_strings_) outside_strings_ = i_;
          copy_char(Form::Question);
          continue;
        case State::Comment:
          if (c == '\n') state_ = State::Plain;
          copy_char(Form::Question);
          continue;
        case State::Basic:
        case State::MultiBasic:
          if (c == '\\') {
            put_verbatim(1);
            // An escaped non-ASCII character stays an invalid escape.
            if (i_ < text_in_.size()) copy_char(Form::Question);
            continue;
          }
          if (state_ == State::MultiBasic && next_is("\"\"\"")) {
            // The closing quotes, and the one or two before them that
            // belong to the value, read alike in both texts.
            put_verbatim(3);
            while (i_ < text_in_.size() && text_in_[i_] == '"') put_verbatim(1);
            state_ = State::Plain;
            continue;
          }
          if (state_ == State::Basic && (c == '"' || c == '\n')) state_ = State::Plain;
          copy_char(Form::Escape);
          continue;
      }
    }
  }

  const std::string& text() const { return text_; }
  // The offset in the original text of the first non-ASCII byte outside
  // strings and comments. TOML allows it nowhere else, and the library,
  // which would take it for part of a bare key, is never asked.
  std::optional<std::size_t> non_ascii_outside_strings() const { return outside_strings_; }

  // The column (1-based, in characters as the library counts them) in the
  // original text of `column` on `line` of the shadow.
  std::size_t original_column(std::size_t line, std::size_t column) const {
    if (line == 0 || line > lines_.size()) return column;
    std::size_t out = column;
    for (const Widened& w : lines_[line - 1]) {
      if (w.column >= column) break;
      if (column < w.column + w.width) return out - (column - w.column);  // inside it: its own column
      out -= w.width - 1;
    }
    return out;
  }

 private:
  enum class State { Plain, Comment, Basic, MultiBasic };
  enum class Form { Escape, Question };
  struct Widened {
    std::size_t column;  // the shadow column where one original character starts
    std::size_t width;   // the shadow columns it takes, more than one
  };

  bool next_is(std::string_view s) const { return text_in_.substr(i_, s.size()) == s; }

  static bool has_non_ascii(std::string_view text) {
    for (char c : text) {
      if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
  }

  // The shadow of one original character.
  void put(std::string_view shadow) {
    if (shadow.size() > 1) lines_.back().push_back(Widened{column_, shadow.size()});
    text_ += shadow;
    column_ += shadow.size();
    if (shadow == "\n") {
      lines_.emplace_back();
      column_ = 1;
    }
  }
  // The next `count` bytes (ASCII) as they are.
  void put_verbatim(std::size_t count) {
    for (std::size_t k = 0; k < count && i_ < text_in_.size(); ++k) put(text_in_.substr(i_++, 1));
  }
  // The next character: ASCII and bytes outside a valid sequence (which the
  // library then refuses) as they are, anything else in `form`.
  void copy_char(Form form) {
    char32_t cp = 0;
    std::size_t length = base::decode_utf8_at(text_in_, i_, cp);
    if (length <= 1) {
      put_verbatim(1);
      return;
    }
    i_ += length;
    if (form == Form::Question) {
      put("?");
    } else if (cp <= 0xFFFF) {
      put(fmt::format("\\u{:04X}", static_cast<std::uint32_t>(cp)));
    } else {
      put(fmt::format("\\U{:08X}", static_cast<std::uint32_t>(cp)));
    }
  }
  // A character of a literal string written as part of a basic string.
  void literal_char() {
    char c = text_in_[i_];
    if (c == '\\' || c == '"') {
      ++i_;
      put(c == '\\' ? "\\\\" : "\\\"");
    } else {
      copy_char(Form::Escape);
    }
  }

  // A literal string on one line, from its opening quote.
  void literal() {
    std::size_t end = text_in_.find_first_of("'\n", i_ + 1);
    if (end == std::string_view::npos) end = text_in_.size();
    bool closed = end < text_in_.size() && text_in_[end] == '\'';
    if (!has_non_ascii(text_in_.substr(i_, end - i_))) {
      put_verbatim(end - i_ + (closed ? 1 : 0));
      return;
    }
    ++i_;
    put("\"");
    while (i_ < end) literal_char();
    if (closed) {
      ++i_;
      put("\"");
    }
  }

  // A multi-line literal string, from its opening quotes. Up to two quotes
  // before the closing three belong to the value.
  void multi_literal() {
    std::size_t close = text_in_.find("'''", i_ + 3);
    std::size_t end = text_in_.size();
    if (close != std::string_view::npos) {
      end = close + 3;
      while (end < text_in_.size() && text_in_[end] == '\'' && end - close < 5) ++end;
    }
    if (!has_non_ascii(text_in_.substr(i_, end - i_))) {
      put_verbatim(end - i_);
      return;
    }
    i_ += 3;
    put("\"");
    put("\"");
    put("\"");
    std::size_t content_end = close == std::string_view::npos ? end : end - 3;
    while (i_ < content_end) literal_char();
    if (close != std::string_view::npos) {
      i_ += 3;
      put("\"");
      put("\"");
      put("\"");
    }
  }

  std::string_view text_in_;
  std::size_t i_ = 0;
  State state_ = State::Plain;
  std::string text_;
  std::vector<std::vector<Widened>> lines_;  // per shadow line
  std::size_t column_ = 1;
  std::optional<std::size_t> outside_strings_;
};

struct ParsedToml {
  toml::table table;
  AsciiShadow shadow;
};

// The library's parse over the ASCII shadow.
std::expected<ParsedToml, std::string> parse_toml(std::string_view text) {
  AsciiShadow shadow(text);
  if (auto at = shadow.non_ascii_outside_strings()) {
    base::TextPosition where = base::text_position(text, *at);
    return std::unexpected(located(text, where.line, where.column + 1,
                                   "non-ASCII character outside a string or comment"));
  }
  toml::parse_result parsed = toml::parse(shadow.text());
  if (!parsed) {
    const auto& begin = parsed.error().source().begin;
    return std::unexpected(located(text, begin.line, shadow.original_column(begin.line, begin.column),
                                   shorten_quoted(parsed.error().description())));
  }
  return ParsedToml{std::move(parsed).table(), std::move(shadow)};
}

// Finds where a record error belongs: the innermost table (among the
// sections, providers and models) that fails to read by itself with the same
// message. Falls back to the document's start.
const toml::node* locate_record_error(const toml::table& root, const Json& image, const std::string& message) {
  namespace rec = base::record;
  auto same = [&](auto result) { return !result && result.error().message == message; };
  const toml::node* found = &root;

  if (const auto* providers = root.get_as<toml::array>("providers"); providers && image["providers"].is_array()) {
    const Json& list = image["providers"];
    for (std::size_t i = 0; i < providers->size() && i < list.size(); ++i) {
      if (!same(rec::read<types::ProviderConfig>(list[i]))) continue;
      found = providers->get(i);
      const auto* entry = providers->get(i)->as_table();
      const toml::array* models = entry ? entry->get_as<toml::array>("models") : nullptr;
      if (models && list[i].is_object() && list[i].contains("models") && list[i]["models"].is_array()) {
        const Json& model_list = list[i]["models"];
        for (std::size_t j = 0; j < models->size() && j < model_list.size(); ++j) {
          if (same(rec::read<types::ModelConfig>(model_list[j]))) return models->get(j);
        }
      }
      return found;
    }
  }
  struct Section {
    const char* key;
    bool (*fails)(const Json&, const std::string&);
  };
  static const Section kSections[] = {
      {"channels", [](const Json& v, const std::string& m) {
         auto r = rec::read<types::ChannelsConfig>(v);
         return !r && r.error().message == m;
       }},
      {"compaction", [](const Json& v, const std::string& m) {
         auto r = rec::read<types::CompactionSettings>(v);
         return !r && r.error().message == m;
       }},
      {"defaults", [](const Json& v, const std::string& m) {
         auto r = rec::read<types::DefaultSettings>(v);
         return !r && r.error().message == m;
       }},
      {"hooks", [](const Json& v, const std::string& m) {
         auto r = rec::read<types::HooksSettings>(v);
         return !r && r.error().message == m;
       }},
  };
  for (const auto& section : kSections) {
    const toml::node* node = root.get(section.key);
    if (node == nullptr || !image.contains(section.key)) continue;
    if (section.fails(image[section.key], message)) return node;
  }
  return found;
}

}  // namespace

std::expected<Json, std::string> toml_to_json(std::string_view text) {
  auto parsed = parse_toml(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return to_json(parsed->table);
}

std::expected<types::AppConfig, std::string> parse_config_toml(std::string_view text) {
  auto parsed = parse_toml(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  Json image = to_json(parsed->table);
  auto config = base::record::read<types::AppConfig>(image);
  if (!config) {
    const auto& message = config.error().message;
    const toml::node* node = locate_record_error(parsed->table, image, message);
    const auto& begin = node->source().begin;
    return std::unexpected(
        located(text, begin.line, parsed->shadow.original_column(begin.line, begin.column), message));
  }
  return std::move(*config);
}

}  // namespace vantorel::config
