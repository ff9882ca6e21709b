#pragma once
// The quoting and escaping forms of the system, side by side. Each is named
// by its form; pick the one whose exact text a reader (a user, a stored hash,
// a log parser) already relies on, and never mix them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::base {

// A JSON string as common writers write it: quotation mark and backslash
// escaped, \b \t \n \f \r, other control characters as \u00xx (lower-case
// hex); every other byte (solidus, DEL, non-ASCII, invalid UTF-8) as it is.
// Stored hook trust hashes are taken over this text.
std::string json_quoted(std::string_view text);
// The same text appended to `out`.
void append_json_quoted(std::string& out, std::string_view text);
// The bytes json_quoted writes for `text`, quotes included: a long line can
// be made in one allocation of its exact size.
std::size_t json_quoted_size(std::string_view text);

// `text` with every run of `min_run` (1 to 8) or more consecutive bytes of
// `secret`, from any place in it, replaced by `replacement`, wherever the
// run stands and whatever follows it (a writer's "…", "..", " ...",
// "[...]"); a secret shorter than `min_run` is replaced only whole. Runs
// that touch become one replacement. The text is read by its meaning: each
// character may be written as itself or as a writer may have escaped it:
// JSON's escapes ("\u002f" in either case, a surrogate pair, "\/", the
// short escapes), percent-encoding ("%2F"), an HTML character reference
// as a browser reads one (a number of any length, "&#47;", "&#x2f;", its
// ';' optional; any name of HTML's table, "&sol;", "&plus;", "&amp", the
// longest that matches); any of these escaped again, in any mix, up to
// eight times over ("&amp;#47;", "&#38;#47;", "\\u002F", "\u0026#47;",
// "%252F"), the text being read again until a reading finds no escape; and
// as its bytes stand, for a secret whose own characters look like an
// escape. The original spelling of what is hidden is replaced whole. Time
// and memory stay linear in the text, whatever it holds. Secrets of the
// model services and the bot token go through here, on every path their
// error texts take.
inline constexpr std::size_t kMinSecretRun = 8;
std::string replace_secret_spellings(std::string_view text, std::string_view secret, std::string_view replacement,
                                     std::size_t min_run = kMinSecretRun);

// A byte string shown exactly as it was given: quotation mark and backslash
// escaped, \n \r \t \0 as such, other control characters (and DEL) as
// \u{hex}; every other byte is kept as it is.
std::string debug_quoted(std::string_view text);

// A text shown character by character, as the record reader names a string
// value in its messages: like debug_quoted, and also the C1 controls and the
// invisible format characters (soft hyphen, zero-width and direction marks,
// byte-order mark, ...) as \u{hex}; a byte that is not UTF-8 shows as U+FFFD.
std::string debug_quoted_chars(std::string_view text);

// A log field value: as it is when it needs no quoting; otherwise (empty, or
// holding a space, '"', '=' or a control character) between double quotes
// with '"' and '\' escaped, \n \r \t, and other controls as \xhh, so that a
// value can never forge a log line of its own.
std::string log_value(std::string_view text);

}  // namespace vantorel::base
