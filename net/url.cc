/*
 * Parses URL text into the parts of a Url, writes them back as text, and converts between raw,
 * percent-encoded and form-encoded strings. Url::parse cleans the input and hands it to UrlParser,
 * a byte-driven state machine that fills one Url and takes whatever is missing from an optional
 * base. Host text goes through parse_host, which settles on IPv6, opaque, IPv4 or domain and
 * stores a normalised spelling. Components are percent-encoded as they are stored, so href() and
 * path() join stored pieces without encoding again, while query_pairs() decodes on demand.
 */
#include "net/url.h"

#include <idn2.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#if !defined(__APPLE__)
#include "base/dynamic_library.h"
#endif

namespace vantorel::net {

using base::ascii_iequals;
using base::is_valid_utf8;
using base::lossy_utf8;

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked is_hex first. Any other byte falls through to the last line and
// yields a meaningless number.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The byte sets that are percent-encoded in each part of a URL. Every byte
// outside printable ASCII is encoded everywhere.
enum class EncodeSet { kC0, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// The sets build on each other: the path set is the query set plus four bytes, and the userinfo
// set is the path set plus more. '%' is in none of them, so escapes already present in the input
// pass through unchanged instead of being escaped twice.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  if (set == EncodeSet::kC0) return false;
  if (set == EncodeSet::kFragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == EncodeSet::kQuery) return query;
  if (set == EncodeSet::kSpecialQuery) return query || c == '\'';
  const bool path = query || c == '?' || c == '`' || c == '{' || c == '}';
  if (set == EncodeSet::kPath) return path;
  // The range from '[' to '^' covers '[', '\', ']' and '^', which are adjacent in ASCII.
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
}

void append_encoded(std::string& out, char ch, EncodeSet set) {
  // The cast to unsigned matters where char is signed: a byte such as 0xC3 would otherwise be
  // negative, and the shift below would index outside kHex.
  const auto c = static_cast<unsigned char>(ch);
  if (in_set(c, set)) {
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
  } else {
    out.push_back(ch);
  }
}

std::string encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) append_encoded(out, c, set);
  return out;
}

bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Adds '%' to the host set because this check runs after percent-decoding, where a '%' left over
// can no longer be the start of an escape. Opaque hosts use the smaller set and may keep their
// escapes.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The schemes listed here have a default port. "file" is special too but has none, so it gives
// nullopt like an unknown scheme. The comparison is case-sensitive, which works because the parser
// lowercases schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool iequals_ascii(std::string_view a, std::string_view b) { return ascii_iequals(a, b); }

// The encoded spellings count as dots as well, so "%2E" cannot slip through path normalisation as
// an ordinary segment name.
bool is_single_dot(std::string_view s) { return s == "." || iequals_ascii(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") || iequals_ascii(s, "%2e%2e");
}

// ---- IPv4 ----------------------------------------------------------------

// One dotted part in decimal, octal ("0" prefix) or hexadecimal ("0x").
// Values past 2^32 are clamped: they fail the range checks either way.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part is not a number, which is what makes "1..2" fail in parse_ipv4. A bare "0x" is
  // different: its prefix is removed, no digits follow, and the result is 0.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) {
      d = hex_value(c);
    } else if (is_digit(c) && c - '0' < radix) {
      d = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // Clamping inside the loop also keeps the next multiplication within 64 bits however many
    // digits follow. The clamp value lies above the largest limit parse_ipv4 allows, 2^32, so a
    // clamped number cannot be accepted there.
    if (value > (1ULL << 33)) value = 1ULL << 33;
  }
  return value;
}

// Decides whether a host must be read as IPv4, looking just at the last dotted part and ignoring
// one trailing dot. When this returns true, parse_host treats a failed IPv4 parse as an error and
// does not fall back to a domain: "example.256" is refused.
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // The all-digits test is needed besides the number parse: "09" is not valid octal, yet it must
  // still count as numeric so that the host is refused and not taken for a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, where the last part fills all the bytes the earlier ones leave.
// "127.1" has n = 2, so the last part may go up to 2^24 - 1, and the result is 1 + (127 << 24),
// which is 127.0.0.1.
std::optional<std::uint32_t> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t n = numbers.size();
  // The limit for the last part is 256 to the power of the bytes left: 2^32 for one part, 2^8 for
  // four. It has to be checked before the sum, or a large last part would carry into the bytes of
  // the earlier ones.
  if (numbers.back() >= (1ULL << (8 * (5 - n)))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < n; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string write_ipv4(std::uint32_t a) {
  return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

// ---- IPv6 ----------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reading past the end gives -1, which no byte can equal after the unsigned cast, so the
  // lookaheads below need no separate bounds checks.
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };

  if (at(p) == ':') {
    // A leading colon is valid only as the first half of "::".
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the length of both gaps undetermined, so one at most is
      // accepted.
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      // The compress index is the piece after the gap's first zero, so "::" stands for at least
      // one zero piece.
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && is_hex(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last 32 bits.
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal were really the first decimal number, so step back and
      // read them again as decimal. The dotted form fills two pieces, hence the limit of 6 on the
      // starting index.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> v4piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!v4piece) {
            v4piece = number;
          } else if (*v4piece == 0) {
            return std::nullopt;
          } else {
            v4piece = *v4piece * 10 + number;
          }
          if (*v4piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end promises a piece that is not there, so "1:2:" is refused. A
      // closing "::" is still fine, because its second colon is handled at the top of the loop.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first. For "1::8" the pieces are 1, 0,
    // 8 with compress = 2 and piece = 3, so there is one swap: index 2 with index 7, giving
    // 1:0:0:0:0:0:0:8.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string write_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces becomes "::".
  std::size_t best_start = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    // The strict comparison keeps the earlier of two equal runs, and the starting length of 1
    // rules out a single zero. If no run qualifies, best_start stays 8, an index the output loop
    // does not reach.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // A piece before the gap has already written its own colon, so one more completes "::". At
      // the very start there is no such piece and both colons are written here.
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    out.append(fmt::format("{:x}", a[i]));
    if (i != 7) out.push_back(':');
  }
  return out;
}

// ---- Hosts ---------------------------------------------------------------

struct ParsedHost {
  // The text is the normalised spelling that ends up in the URL, with brackets for IPv6. The two
  // address fields carry a value only when the kind matches, and are zero otherwise.
  UrlHostKind kind = UrlHostKind::kNone;
  std::string text;
  std::uint32_t ipv4 = 0;
  std::array<std::uint16_t, 8> ipv6{};
};

// The IDNA functions. On Linux the library (and the Unicode library it
// pulls in) is loaded on the first non-ASCII host name, not at process
// start; on macOS it is linked directly. Null when it cannot be loaded,
// which is logged once: such a host name is then refused.
struct Idna {
  decltype(&::idn2_to_ascii_8z) to_ascii;
  decltype(&::idn2_free) free;
};

const Idna* idna() {
#if defined(__APPLE__)
  static const Idna table{&::idn2_to_ascii_8z, &::idn2_free};
  return &table;
#else
  // The initialiser runs once, even when several threads arrive together, and its result is kept.
  // A failed load is therefore remembered too, and later non-ASCII hosts are refused without
  // another attempt.
  static const Idna* table = []() -> const Idna* {
    auto library = base::DynamicLibrary::open("libidn2.so.0", "libidn2");
    if (!library) {
      base::log::error("net::url", library.error());
      return nullptr;
    }
    Idna loaded{};
    library->bind("idn2_to_ascii_8z", loaded.to_ascii);
    library->bind("idn2_free", loaded.free);
    if (auto bound = library->finish(); !bound) {
      base::log::error("net::url", bound.error());
      return nullptr;
    }
    return new Idna(loaded);  // lives as long as the process
  }();
  return table;
#endif
}

// Lowercases an ASCII name directly and sends any other name through the IDNA library. Both routes
// meet in the same checks for an empty result and for forbidden characters.
std::expected<std::string, UrlErrorKind> domain_to_ascii(std::string_view domain) {
  const bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string out;
  if (ascii) {
    out.reserve(domain.size());
    for (char c : domain) out.push_back(lower(c));
  } else {
    // The input has been percent-decoded by now, so bytes that are not UTF-8 can appear here even
    // though clean_input repaired the URL text itself.
    if (!is_valid_utf8(domain)) return std::unexpected(UrlErrorKind::kInvalidDomain);
    // Mapping (case folding, normalisation, full-width dots) and punycode
    // of each label are the IDNA library's; a name it refuses is an error.
    const Idna* idn = idna();
    if (idn == nullptr) return std::unexpected(UrlErrorKind::kInvalidDomain);
    const std::string z(domain);
    char* result = nullptr;
    // Nontransitional processing keeps characters such as the German sharp s distinct, so it is
    // not mapped to "ss".
    const int rc = idn->to_ascii(z.c_str(), &result, IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK || result == nullptr) {
      if (result != nullptr) idn->free(result);
      return std::unexpected(UrlErrorKind::kInvalidDomain);
    }
    // Copy first, then release: the buffer belongs to the library and has to go back through the
    // library's own free function.
    out = result;
    idn->free(result);
    for (char& c : out) c = lower(c);
  }
  if (out.empty()) return std::unexpected(UrlErrorKind::kInvalidDomain);
  // Checked on the result and not on the input, because percent-decoding and IDNA mapping can both
  // produce characters that were not visible in the original text, such as '/' from "%2F".
  for (char c : out) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) {
      return std::unexpected(UrlErrorKind::kForbiddenHostCharacter);
    }
  }
  return out;
}

// The order of the cases matters. Brackets mean IPv6 whatever the scheme, and an opaque host is
// kept without decoding or IPv4 detection. Only the remaining hosts are decoded, mapped to ASCII
// and then tested for IPv4, so "%3127.1" also becomes 127.0.0.1.
std::expected<ParsedHost, UrlErrorKind> parse_host(std::string_view input, bool opaque) {
  ParsedHost host;
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::unexpected(UrlErrorKind::kInvalidIpv6);
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::unexpected(UrlErrorKind::kInvalidIpv6);
    host.kind = UrlHostKind::kIpv6;
    host.ipv6 = *v6;
    host.text = "[" + write_ipv6(*v6) + "]";
    return host;
  }
  if (opaque) {
    for (char c : input) {
      if (is_forbidden_host_char(static_cast<unsigned char>(c))) {
        return std::unexpected(UrlErrorKind::kForbiddenHostCharacter);
      }
    }
    // An empty opaque host is a host that is present but empty, unlike kNone. href() still writes
    // "//" for it.
    host.kind = input.empty() ? UrlHostKind::kEmpty : UrlHostKind::kOpaque;
    host.text = encode(input, EncodeSet::kC0);
    return host;
  }
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::unexpected(ascii.error());
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::unexpected(UrlErrorKind::kInvalidIpv4);
    host.kind = UrlHostKind::kIpv4;
    host.ipv4 = *v4;
    host.text = write_ipv4(*v4);
    return host;
  }
  host.kind = UrlHostKind::kDomain;
  host.text = std::move(*ascii);
  return host;
}

// Leading and trailing C0 controls and spaces go, tabs and line breaks
// anywhere go, and invalid UTF-8 becomes U+FFFD.
std::string clean_input(std::string_view input) {
  std::size_t b = 0, e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
  std::string out;
  out.reserve(e - b);
  for (std::size_t i = b; i < e; ++i) {
    const char c = input[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    out.push_back(c);
  }
  // The UTF-8 check comes after the removals, because dropping a tab or line break can change
  // which bytes stand next to each other.
  return is_valid_utf8(out) ? out : lossy_utf8(out);
}

}  // namespace

// The basic URL parser's state machine over the bytes of the cleaned input.
// Bytes stand in for code points: every non-ASCII byte is percent-encoded
// wherever it lands, so the outcome is the same.
class UrlParser {
 public:
  // Keeps a pointer to the base without copying it, so the base must outlive the call to run(). A
  // null base means the input has to be absolute.
  UrlParser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

  // Works through the input one byte at a time and returns at the first error. The result is moved
  // out of url_ at the end, so a parser is good for one run.
  std::expected<Url, UrlError> run() {
    enum class State {
      kSchemeStart, kScheme, kNoScheme, kSpecialRelativeOrAuthority, kPathOrAuthority, kRelative,
      kRelativeSlash, kSpecialAuthoritySlashes, kSpecialAuthorityIgnoreSlashes, kAuthority, kHost, kPort,
      kFile, kFileSlash, kFileHost, kPathStart, kPath, kOpaquePath, kQuery, kFragment,
    };
    State state = State::kSchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(in_.size());

    // The index is signed because states step back to have the same byte handled again by the next
    // state: a state does --p and this ++p cancels it. A restart from the first byte sets p to -1.
    for (std::ptrdiff_t p = 0;; ++p) {
      // The end of input is delivered as one extra step with c = -1, so each state can finish what
      // it has buffered.
      const int c = p < n ? static_cast<unsigned char>(in_[static_cast<std::size_t>(p)]) : -1;
      const bool eof = c == -1;
      auto remaining_starts_with = [&](char ch) { return p + 1 < n && in_[static_cast<std::size_t>(p + 1)] == ch; };

      switch (state) {
        case State::kSchemeStart:
          if (!eof && is_alpha(static_cast<char>(c))) {
            buffer.push_back(lower(static_cast<char>(c)));
            state = State::kScheme;
          } else {
            state = State::kNoScheme;
            --p;
          }
          break;

        case State::kScheme:
          if (!eof && (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '+' || c == '-' ||
                       c == '.')) {
            buffer.push_back(lower(static_cast<char>(c)));
          } else if (c == ':') {
            // The scheme must be stored before the tests below, since is_special() reads it.
            // Clearing after the move puts the buffer back into a known empty state.
            url_.scheme_ = std::move(buffer);
            buffer.clear();
            if (url_.scheme_ == "file") {
              state = State::kFile;
            } else if (url_.is_special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
              state = State::kSpecialRelativeOrAuthority;
            } else if (url_.is_special()) {
              state = State::kSpecialAuthoritySlashes;
            } else if (remaining_starts_with('/')) {
              state = State::kPathOrAuthority;
              ++p;
            } else {
              url_.opaque_path_ = true;
              state = State::kOpaquePath;
            }
          } else {
            // What looked like a scheme was the start of a relative reference, as in "img.png", so
            // the buffer is dropped and the input is read again from the first byte.
            buffer.clear();
            state = State::kNoScheme;
            p = -1;
          }
          break;

        case State::kNoScheme:
          if (base_ == nullptr) return fail(UrlErrorKind::kMissingScheme);
          // A base with an opaque path has no segments to resolve against, so a fragment is the
          // one thing that can be added to it.
          if (base_->opaque_path_ && c != '#') return fail(UrlErrorKind::kOpaqueBase);
          if (base_->opaque_path_) {
            url_.scheme_ = base_->scheme_;
            url_.opaque_path_ = true;
            url_.opaque_ = base_->opaque_;
            url_.query_ = base_->query_;
            url_.fragment_ = std::string();
            state = State::kFragment;
          } else if (base_->scheme_ != "file") {
            state = State::kRelative;
            --p;
          } else {
            // A file base goes to the file state, which has its own rules for slashes and hosts.
            state = State::kFile;
            --p;
          }
          break;

        case State::kSpecialRelativeOrAuthority:
          if (c == '/' && remaining_starts_with('/')) {
            state = State::kSpecialAuthorityIgnoreSlashes;
            ++p;
          } else {
            state = State::kRelative;
            --p;
          }
          break;

        case State::kPathOrAuthority:
          if (c == '/') {
            state = State::kAuthority;
          } else {
            state = State::kPath;
            --p;
          }
          break;

        case State::kRelative:
          url_.scheme_ = base_->scheme_;
          // Special schemes treat a backslash like a slash, here and in the states below. For
          // other schemes it is ordinary data.
          if (c == '/' || (url_.is_special() && c == '\\')) {
            state = State::kRelativeSlash;
          } else {
            copy_authority_from_base();
            // Starts from the whole base path and query, then takes back what the reference
            // replaces. An empty reference keeps both, "?" replaces the query, and a path drops
            // the query and the last segment: "c" against "/a/b" gives "/a/c".
            url_.path_ = base_->path_;
            url_.query_ = base_->query_;
            if (c == '?') {
              url_.query_ = std::string();
              state = State::kQuery;
            } else if (c == '#') {
              url_.fragment_ = std::string();
              state = State::kFragment;
            } else if (!eof) {
              url_.query_.reset();
              shorten_path();
              state = State::kPath;
              --p;
            }
          }
          break;

        case State::kRelativeSlash:
          if (url_.is_special() && (c == '/' || c == '\\')) {
            state = State::kSpecialAuthorityIgnoreSlashes;
          } else if (c == '/') {
            state = State::kAuthority;
          } else {
            // One slash keeps the base's authority but starts the path at the root, so the base
            // path is not copied.
            copy_authority_from_base();
            state = State::kPath;
            --p;
          }
          break;

        case State::kSpecialAuthoritySlashes:
          state = State::kSpecialAuthorityIgnoreSlashes;
          if (c == '/' && remaining_starts_with('/')) {
            ++p;
          } else {
            --p;
          }
          break;

        case State::kSpecialAuthorityIgnoreSlashes:
          if (c != '/' && c != '\\') {
            state = State::kAuthority;
            --p;
          }
          break;

        case State::kAuthority:
          if (c == '@') {
            // An earlier '@' turned out to belong to the credentials, so it is put back in encoded
            // form: "a@b@h" gives the user name "a%40b". The '%' stays as it is, because the
            // userinfo set does not contain it.
            if (at_sign_seen) buffer.insert(0, "%40");
            at_sign_seen = true;
            for (char ch : buffer) {
              // The first colon separates user name and password and is not stored. Later ones
              // belong to the password: "a:b:c@" gives "a" and "b%3Ac".
              if (ch == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              append_encoded(password_token_seen ? url_.password_ : url_.username_, ch, EncodeSet::kUserinfo);
            }
            buffer.clear();
          } else if (eof || c == '/' || c == '?' || c == '#' || (url_.is_special() && c == '\\')) {
            if (at_sign_seen && buffer.empty()) return fail(UrlErrorKind::kEmptyHost);
            // The buffered bytes were host and port, not credentials, so go back and let the host
            // state read them. For "u@host:80/" the buffer holds 7 bytes at '/', p drops by 8, and
            // the loop's ++p lands on 'h'.
            p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
            buffer.clear();
            state = State::kHost;
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::kHost:
          // Colons between brackets are part of an IPv6 address, so they do not start a port.
          if (c == ':' && !inside_brackets) {
            if (buffer.empty()) return fail(UrlErrorKind::kEmptyHost);
            if (auto err = set_host(buffer, !url_.is_special())) return fail(*err);
            buffer.clear();
            state = State::kPort;
          } else if (eof || c == '/' || c == '?' || c == '#' || (url_.is_special() && c == '\\')) {
            // Step back so that the path state sees the delimiter itself. At the end of input this
            // also keeps the loop going for another step.
            --p;
            if (url_.is_special() && buffer.empty()) return fail(UrlErrorKind::kEmptyHost);
            if (auto err = set_host(buffer, !url_.is_special())) return fail(*err);
            buffer.clear();
            state = State::kPathStart;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::kPort:
          if (!eof && is_digit(static_cast<char>(c))) {
            buffer.push_back(static_cast<char>(c));
          } else if (eof || c == '/' || c == '?' || c == '#' || (url_.is_special() && c == '\\')) {
            if (!buffer.empty()) {
              std::uint32_t port = 0;
              for (char d : buffer) {
                port = port * 10 + static_cast<std::uint32_t>(d - '0');
                // Testing after each digit stops a long run of digits before it can overflow the
                // 32-bit value.
                if (port > 65535) return fail(UrlErrorKind::kInvalidPort);
              }
              if (default_port(url_.scheme_) == port) {
                url_.port_.reset();
              } else {
                url_.port_ = static_cast<std::uint16_t>(port);
              }
              buffer.clear();
            }
            state = State::kPathStart;
            --p;
          } else {
            return fail(UrlErrorKind::kInvalidPort);
          }
          break;

        case State::kFile:
          url_.scheme_ = "file";
          url_.host_kind_ = UrlHostKind::kEmpty;
          url_.host_.clear();
          if (c == '/' || c == '\\') {
            state = State::kFileSlash;
          } else if (base_ != nullptr && base_->scheme_ == "file") {
            copy_host_from_base();
            url_.path_ = base_->path_;
            url_.query_ = base_->query_;
            if (c == '?') {
              url_.query_ = std::string();
              state = State::kQuery;
            } else if (c == '#') {
              url_.fragment_ = std::string();
              state = State::kFragment;
            } else if (!eof) {
              url_.query_.reset();
              shorten_path();
              state = State::kPath;
              --p;
            }
          } else {
            state = State::kPath;
            --p;
          }
          break;

        case State::kFileSlash:
          if (c == '/' || c == '\\') {
            state = State::kFileHost;
          } else {
            // A single slash gives no host of its own, so the one of a file base is kept. With any
            // other base the host stays empty.
            if (base_ != nullptr && base_->scheme_ == "file") copy_host_from_base();
            state = State::kPath;
            --p;
          }
          break;

        case State::kFileHost:
          if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p;
            if (buffer.empty()) {
              url_.host_kind_ = UrlHostKind::kEmpty;
              url_.host_.clear();
            } else {
              if (auto err = set_host(buffer, false)) return fail(*err);
              if (url_.host_ == "localhost") {
                url_.host_kind_ = UrlHostKind::kEmpty;
                url_.host_.clear();
              }
            }
            buffer.clear();
            state = State::kPathStart;
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::kPathStart:
          if (url_.is_special()) {
            state = State::kPath;
            if (c != '/' && c != '\\') --p;
          } else if (c == '?') {
            url_.query_ = std::string();
            state = State::kQuery;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::kFragment;
          } else if (!eof) {
            state = State::kPath;
            if (c != '/') --p;
          }
          break;

        case State::kPath:
          if (eof || c == '/' || (url_.is_special() && c == '\\') || c == '?' || c == '#') {
            const bool slash = c == '/' || (url_.is_special() && c == '\\');
            // The buffer holds encoded text, but escapes typed in the input survive encoding, so
            // "%2e%2e" is still recognised here.
            if (is_double_dot(buffer)) {
              shorten_path();
              // Without a slash after the dots, an empty segment is added to keep the trailing
              // slash: "/a/b/.." leaves the segments "a" and "", written as "/a/".
              if (!slash) url_.path_.emplace_back();
            } else if (is_single_dot(buffer) && !slash) {
              url_.path_.emplace_back();
            } else if (!is_single_dot(buffer)) {
              url_.path_.push_back(buffer);
            }
            buffer.clear();
            if (c == '?') {
              url_.query_ = std::string();
              state = State::kQuery;
            }
            if (c == '#') {
              url_.fragment_ = std::string();
              state = State::kFragment;
            }
          } else {
            append_encoded(buffer, static_cast<char>(c), EncodeSet::kPath);
          }
          break;

        case State::kOpaquePath:
          if (c == '?') {
            url_.query_ = std::string();
            state = State::kQuery;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::kFragment;
          } else if (!eof) {
            append_encoded(url_.opaque_, static_cast<char>(c), EncodeSet::kC0);
          }
          break;

        case State::kQuery:
          if (eof || c == '#') {
            // The query is encoded in one go at its end. Each state that leads here has already
            // set query_ to an empty string, so the dereference is valid, and a bare "?" is kept
            // as an empty query.
            url_.query_->append(encode(buffer, url_.is_special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery));
            buffer.clear();
            if (c == '#') {
              url_.fragment_ = std::string();
              state = State::kFragment;
            }
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::kFragment:
          if (!eof) append_encoded(*url_.fragment_, static_cast<char>(c), EncodeSet::kFragment);
          break;
      }
      // A state that stepped back at the end of input has made p smaller than n, so the loop
      // continues and the next state gets its turn with the end marker.
      if (eof && p >= n) break;
    }
    return std::move(url_);
  }

 private:
  static std::unexpected<UrlError> fail(UrlErrorKind kind) { return std::unexpected(UrlError{kind}); }

  // Returns the error kind, or nullopt on success. url_ is changed only after the host has parsed.
  std::optional<UrlErrorKind> set_host(std::string_view text, bool opaque) {
    auto host = parse_host(text, opaque);
    if (!host) return host.error();
    url_.host_kind_ = host->kind;
    url_.host_ = std::move(host->text);
    url_.ipv4_ = host->ipv4;
    url_.ipv6_ = host->ipv6;
    return std::nullopt;
  }

  void copy_host_from_base() {
    url_.host_kind_ = base_->host_kind_;
    url_.host_ = base_->host_;
    url_.ipv4_ = base_->ipv4_;
    url_.ipv6_ = base_->ipv6_;
  }

  // User name, password, host and port travel together. A reference that names its own authority
  // does not come through here, so the base's credentials are not carried over to it.
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    copy_host_from_base();
    url_.port_ = base_->port_;
  }

  void shorten_path() {
    // At the root there is nothing to remove, so surplus ".." segments have no effect.
    if (!url_.path_.empty()) url_.path_.pop_back();
  }

  std::string in_;
  const Url* base_;
  Url url_;
};

std::string UrlError::message() const {
  switch (kind) {
    case UrlErrorKind::kMissingScheme: return "not an absolute URL: the scheme is missing";
    case UrlErrorKind::kOpaqueBase: return "cannot resolve a relative reference against a URL without a path hierarchy";
    case UrlErrorKind::kEmptyHost: return "the host is empty";
    case UrlErrorKind::kInvalidPort: return "the port is not a number from 0 to 65535";
    case UrlErrorKind::kInvalidIpv4: return "the host is a malformed IPv4 address";
    case UrlErrorKind::kInvalidIpv6: return "the host is a malformed IPv6 address";
    case UrlErrorKind::kForbiddenHostCharacter: return "the host holds a character that hosts may not hold";
    case UrlErrorKind::kInvalidDomain: return "the host is not a valid international domain name";
  }
  return "invalid URL";
}

std::expected<Url, UrlError> Url::parse(std::string_view input) {
  return UrlParser(clean_input(input), nullptr).run();
}

// The base is only read while this call runs; what the result needs is copied from it.
std::expected<Url, UrlError> Url::parse(std::string_view input, const Url& base) {
  return UrlParser(clean_input(input), &base).run();
}

bool Url::is_special() const { return special_scheme(scheme_); }

std::optional<std::string_view> Url::host() const {
  if (host_kind_ == UrlHostKind::kNone) return std::nullopt;
  return std::string_view(host_);
}

// An unset port_ can mean that none was given or that the default was given, since parsing drops
// default ports. Schemes without a default give nullopt.
std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

// Each segment gets a slash in front, so the segments "a" and "" give "/a/" and an empty list
// gives an empty string. An opaque path is returned as stored, with no slash added.
std::string Url::path() const {
  if (opaque_path_) return opaque_;
  std::string out;
  for (const auto& segment : path_) {
    out.push_back('/');
    out.append(segment);
  }
  return out;
}

// Returns the stored, still encoded text without the '?'. An empty view means the URL had a '?'
// with nothing after it.
std::optional<std::string_view> Url::query() const {
  if (!query_) return std::nullopt;
  return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  return std::string_view(*fragment_);
}

// Gives an address only when the host was written as one; a domain gives nullopt and no lookup
// takes place.
std::optional<IpAddress> Url::address() const {
  if (host_kind_ == UrlHostKind::kIpv4) return IpAddress::v4(ipv4_);
  if (host_kind_ == UrlHostKind::kIpv6) return IpAddress::v6(ipv6_);
  return std::nullopt;
}

// Writes the stored parts in order, with credentials and port only where there is a host. For
// "foo:/.//x" the segments are "" and "x" with no host, so "/." is written ahead of "//x" and the
// same text comes back.
std::string Url::href() const {
  std::string out = scheme_;
  out.push_back(':');
  if (host_kind_ != UrlHostKind::kNone) {
    out.append("//");
    if (!username_.empty() || !password_.empty()) {
      out.append(username_);
      if (!password_.empty()) out.append(":").append(password_);
      out.push_back('@');
    }
    out.append(host_);
    if (port_) out.append(fmt::format(":{}", *port_));
  } else if (!opaque_path_ && path_.size() > 1 && path_.front().empty()) {
    // Keeps "//" at the path's start from reading as an authority.
    out.append("/.");
  }
  out.append(path());
  if (query_) out.append("?").append(*query_);
  if (fragment_) out.append("#").append(*fragment_);
  return out;
}

std::vector<std::pair<std::string, std::string>> Url::query_pairs() const {
  if (!query_) return {};
  return parse_form_data(*query_);
}

// Encodes everything but letters, digits and "-._~". Unlike the encoding done while parsing, it
// also escapes '%', so text that is already encoded gets encoded a second time: "%20" becomes
// "%2520".
std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_alpha(ch) || is_digit(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// Encodes the stretches between spaces and joins them with '+'. A real '+' in the text becomes
// "%2B", so the two stay distinct: "a b+c" gives "a+b%2Bc".
std::string urlencoding_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // The loop runs one step past the last byte so that the final stretch is written too. No '+'
  // follows it.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      out.append(percent_encode(text.substr(start, i - start)));
      if (i < text.size()) out.push_back('+');
      start = i + 1;
    }
  }
  return out;
}

// A '%' without two hexadecimal digits after it is copied as it stands, so decoding cannot fail.
// The result can hold any byte, including zero and invalid UTF-8, and callers that need text must
// check it.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_data(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // '+' is turned into a space before percent-decoding; the other way round, a '+' that came from
  // "%2B" would be lost. Invalid UTF-8 is repaired last, once the escaped bytes are in place.
  auto decode = [](std::string_view s) {
    std::string plus(s);
    for (char& c : plus) {
      if (c == '+') c = ' ';
    }
    return lossy_utf8(percent_decode(plus));
  };
  std::size_t start = 0;
  // The comparison includes the end so that the last piece is handled; start then becomes size + 1
  // and the loop stops. Empty pieces, as in "a=1&&b=2", are skipped.
  while (start <= text.size()) {
    std::size_t amp = text.find('&', start);
    if (amp == std::string_view::npos) amp = text.size();
    const std::string_view piece = text.substr(start, amp - start);
    if (!piece.empty()) {
      // Splits at the first '=', so "a=b=c" gives the value "b=c". A piece without '=' becomes a
      // name with an empty value, and names that occur more than once are kept in order.
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(decode(piece), std::string());
      } else {
        pairs.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
      }
    }
    start = amp + 1;
  }
  return pairs;
}

}  // namespace vantorel::net
