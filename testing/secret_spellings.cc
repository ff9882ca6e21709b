#include "testing/secret_spellings.h"

#include <fmt/format.h>

namespace vantorel::testing {

namespace {

bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string json(unsigned char c) { return fmt::format("\\u{:04x}", c); }
std::string json_upper(unsigned char c) { return fmt::format("\\u{:04X}", c); }
std::string json_twice(unsigned char c) { return fmt::format("\\\\u{:04x}", c); }
std::string percent(unsigned char c) { return fmt::format("%{:02X}", c); }
std::string percent_twice(unsigned char c) { return fmt::format("%25{:02X}", c); }
std::string html_number(unsigned char c) { return fmt::format("&#{};", c); }
std::string html_hex(unsigned char c) { return fmt::format("&#x{:x};", c); }
std::string html_behind_amp(unsigned char c) { return fmt::format("&amp;#{};", c); }
std::string html_behind_number(unsigned char c) { return fmt::format("&#38;#{};", c); }
std::string html_behind_amp_twice(unsigned char c) { return fmt::format("&amp;amp;#{};", c); }
std::string html_behind_json(unsigned char c) { return fmt::format("\\u0026#{};", c); }
std::string html_behind_percent(unsigned char c) { return fmt::format("%26%23{}%3B", c); }
std::string percent_behind_json(unsigned char c) { return fmt::format("\\u0025{:02X}", c); }
std::string percent_behind_html(unsigned char c) { return fmt::format("&#37;{:02X}", c); }
std::string json_behind_html(unsigned char c) { return fmt::format("&#92;u{:04x}", c); }
std::string json_behind_percent_twice(unsigned char c) { return fmt::format("%255Cu{:04x}", c); }

struct NamedForm {
  const char* name;
  SecretSpelling::CharForm form;
};

constexpr NamedForm kForms[] = {
    {"json", json},
    {"json upper", json_upper},
    {"json twice", json_twice},
    {"percent", percent},
    {"percent twice", percent_twice},
    {"html number", html_number},
    {"html hex", html_hex},
    {"html behind &amp;", html_behind_amp},
    {"html behind &#38;", html_behind_number},
    {"html behind &amp;amp;", html_behind_amp_twice},
    {"html behind json", html_behind_json},
    {"html behind percent", html_behind_percent},
    {"percent behind json", percent_behind_json},
    {"percent behind html", percent_behind_html},
    {"json behind html", json_behind_html},
    {"json behind percent twice", json_behind_percent_twice},
};

}  // namespace

std::string SecretSpelling::spell(std::string_view secret, std::size_t from, std::size_t count) const {
  std::string out;
  for (std::size_t i = from; i < from + count && i < secret.size(); ++i) {
    const auto c = static_cast<unsigned char>(secret[i]);
    switch (scope_) {
      case Scope::kPunctuation: out += is_alnum(c) ? std::string(1, static_cast<char>(c)) : forms_[0](c); break;
      case Scope::kEveryCharacter: out += forms_[0](c); break;
      case Scope::kMixed: {
        // Every third character as itself, the others through the forms in turn.
        out += i % 3 == 2 ? std::string(1, static_cast<char>(c)) : forms_[i % forms_.size()](c);
        break;
      }
    }
  }
  return out;
}

const std::vector<SecretSpelling>& secret_spellings() {
  static const auto* spellings = [] {
    auto* all = new std::vector<SecretSpelling>;
    std::vector<SecretSpelling::CharForm> every;
    for (const auto& [name, form] : kForms) {
      all->emplace_back(std::string(name) + ", punctuation", std::vector{form}, SecretSpelling::Scope::kPunctuation);
      all->emplace_back(std::string(name) + ", every character", std::vector{form},
                        SecretSpelling::Scope::kEveryCharacter);
      every.push_back(form);
    }
    all->emplace_back("all forms mixed", std::move(every), SecretSpelling::Scope::kMixed);
    return all;
  }();
  return *spellings;
}

std::vector<std::string> shown_runs(std::string_view shown, std::string_view secret) {
  constexpr std::size_t kRun = 8;
  std::vector<std::string> found;
  for (std::size_t i = 0; i + kRun <= secret.size(); ++i) {
    if (shown.find(secret.substr(i, kRun)) != std::string_view::npos) found.emplace_back(secret.substr(i, kRun));
    for (const auto& spelling : secret_spellings()) {
      std::string run = spelling.spell(secret, i, kRun);
      if (shown.find(run) != std::string_view::npos) found.push_back(spelling.name() + ": " + run);
    }
  }
  return found;
}

}  // namespace vantorel::testing
