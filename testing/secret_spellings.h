#pragma once
// The ways a service may spell a key or token it quotes back: each of its
// characters as itself, escaped once (JSON's "\u002f", percent-encoding,
// HTML's references) or escaped again, the escape's own characters escaped
// once more ("\\u002f", "%252F", "&amp;#47;", "&#38;#47;", "&amp;amp;#47;",
// "\u0026#47;"); applied to the secret's punctuation only (as writers do),
// to every character, or mixed from character to character. Tests put a
// secret in a reply in every one of them, on every path that hides it, and
// look for what shows with shown_runs: each spelling knows how any piece
// of the secret looks in it, so the check does not lean on the reading
// under test.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::testing {

class SecretSpelling {
 public:
  // How one character is written, escaped once or more.
  using CharForm = std::string (*)(unsigned char c);
  enum class Scope { kPunctuation, kEveryCharacter, kMixed };

  SecretSpelling(std::string name, std::vector<CharForm> forms, Scope scope)
      : name_(std::move(name)), forms_(std::move(forms)), scope_(scope) {}

  const std::string& name() const { return name_; }
  // `count` characters of `secret` from `from` on, as this spelling writes
  // them in the whole secret.
  std::string spell(std::string_view secret, std::size_t from, std::size_t count) const;
  std::string spell(std::string_view secret) const { return spell(secret, 0, secret.size()); }

 private:
  std::string name_;
  std::vector<CharForm> forms_;  // one form, or the forms a mixed spelling takes in turn
  Scope scope_;
};

// Every spelling: each character form on the punctuation and on every
// character, and all forms mixed.
const std::vector<SecretSpelling>& secret_spellings();

// The runs of 8 consecutive characters of `secret`, as itself or as any
// spelling of secret_spellings() writes them, that `shown` holds: empty
// when nothing of the secret that matters shows.
std::vector<std::string> shown_runs(std::string_view shown, std::string_view secret);

}  // namespace vantorel::testing
