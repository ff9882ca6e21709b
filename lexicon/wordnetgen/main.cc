// vantorel_wordnetgen: turns WordNet's index and exception files into the
// English word table (lexicon/english.h): every verb with its forms, every
// adjective and adverb, each with what it can be, and the nouns among them.
//
//   vantorel_wordnetgen WORDNET_DIR OUT.bin OUT.cc EN_DIC
//
// EN_DIC is the English spelling dictionary's word list (Debian's
// hunspell-en-us: en_US.dic), whose affix flags say which endings each word
// takes: D for -ed, G for -ing.
//
// WORDNET_DIR holds index.verb, index.noun, index.adj, index.adv, verb.exc,
// noun.exc, data.noun and data.verb (Debian's wordnet-base installs them in
// /usr/share/wordnet).
// Only single words of ASCII letters are kept.
//
// A verb's forms: its base; the third person in -s (by the spelling rules:
// -es after s, x, z, ch, sh and o, -ies after a consonant and y); its past
// and past participle, from the exception list where it lists any (went,
// gone, stopped, got), else by rule (-d after e, -ied after a consonant and
// y, -ed); and its -ing form, from the exception list where it lists one
// (hitting, lying), else by rule. A verb whose exception list doubles its
// last letter before -ing but lists no past (hitting, putting, setting) is
// its own past (hit, put, set); so is one the spelling dictionary gives an
// -ing form but no -ed one, whose exception list lists no past either
// (burst, hurt, cast, spread, read). A noun's plural comes from noun.exc or
// the same spelling rules.
//
// What a noun or a verb means, by WordNet's lexicographer files (the number
// each synset of data.noun and data.verb carries, lexnames(5WN)): the file of
// the word's first sense (the most used) and the files of its first three
// senses, for the noun and for the verb; a noun's plural and a verb's forms
// share them.
//
// OUT.bin (host byte order; built and read on the same machine):
//   "VWNLEX2\0"                  8 bytes
//   word count n                 u32
//   bytes of word text           u32
//   offsets                      u32 x (n + 1), into the word text
//   lemmas                       u32 x n: the entry of the word's verb base
//                                (its own index where it has none)
//   senses                       u64 x n: bit f set where one of the first three
//                                senses of the word's noun or verb is in file f
//   tags                         u16 x n (lexicon::EnglishTag bits)
//   noun file, verb file         u8 x n each: the file of the first sense (0: none)
//   word text                    the words, sorted by bytes, back to back
// OUT.cc embeds OUT.bin (lexicon/dictgen/embed_blob.h).
//
// A file that cannot be read or holds no verbs stops the build with its name.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lexicon/dictgen/embed_blob.h"
#include "lexicon/english.h"

namespace {

using vantorel::lexicon::EnglishTag;

struct Entry {
  std::uint16_t tags = 0;
  std::uint64_t senses = 0;
  std::uint8_t noun_file = 0;
  std::uint8_t verb_file = 0;
  std::string lemma;  // the verb base, where the word is a form of a verb
};

bool plain_word(std::string_view w) {
  if (w.empty()) return false;
  for (char c : w) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

bool vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

// The -s form of a verb or the plural of a noun, by the spelling rules.
std::string with_s(const std::string& w) {
  if (w.ends_with("s") || w.ends_with("x") || w.ends_with("z") || w.ends_with("ch") || w.ends_with("sh") ||
      (w.ends_with("o") && w.size() > 1 && !vowel(w[w.size() - 2]))) {
    return w + "es";
  }
  if (w.size() > 1 && w.back() == 'y' && !vowel(w[w.size() - 2])) return w.substr(0, w.size() - 1) + "ies";
  return w + "s";
}

std::string with_ed(const std::string& w) {
  if (w.ends_with("e")) return w + "d";
  if (w.size() > 1 && w.back() == 'y' && !vowel(w[w.size() - 2])) return w.substr(0, w.size() - 1) + "ied";
  return w + "ed";
}

std::string with_ing(const std::string& w) {
  if (w.ends_with("ie")) return w.substr(0, w.size() - 2) + "ying";
  if (w.size() > 2 && w.ends_with("e") && !w.ends_with("ee") && !w.ends_with("ye") && !w.ends_with("oe")) {
    return w.substr(0, w.size() - 1) + "ing";
  }
  return w + "ing";
}

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The first field of every line that does not start with a space (the
// index files open with a licence, each of its lines indented).
template <typename F>
void each_line(const std::string& text, F f) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string_view line(text.data() + start, nl - start);
    start = nl + 1;
    if (line.empty() || line[0] == ' ') continue;
    f(line);
  }
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t k = 0;
  while (k < line.size()) {
    while (k < line.size() && line[k] == ' ') ++k;
    const std::size_t from = k;
    while (k < line.size() && line[k] != ' ') ++k;
    if (k > from) out.push_back(line.substr(from, k - from));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: vantorel_wordnetgen WORDNET_DIR OUT.bin OUT.cc EN_DIC\n";
    return 2;
  }
  // The spelling dictionary: each word with its affix flags ("burst/SMG").
  std::map<std::string, std::string, std::less<>> spelling;
  {
    std::string dic;
    if (!read_file(argv[4], dic)) {
      std::cerr << "vantorel_wordnetgen: cannot read " << argv[4] << "\n";
      return 1;
    }
    for (std::size_t start = 0; start < dic.size();) {
      std::size_t nl = dic.find('\n', start);
      if (nl == std::string::npos) nl = dic.size();
      const std::string_view line(dic.data() + start, nl - start);
      start = nl + 1;
      const std::size_t slash = line.find('/');
      const std::string_view word = line.substr(0, slash);
      if (!plain_word(word)) continue;
      spelling[std::string(word)] += slash == std::string_view::npos ? std::string_view() : line.substr(slash + 1);
    }
    if (spelling.empty()) {
      std::cerr << "vantorel_wordnetgen: " << argv[4] << ": no words\n";
      return 1;
    }
  }
  // A verb the spelling dictionary gives -ing and no -ed, in its flags or
  // as a word of its own: its past is its base.
  auto takes_no_ed = [&](const std::string& base) {
    const auto it = spelling.find(base);
    if (it == spelling.end() || it->second.find('G') == std::string::npos ||
        it->second.find('D') != std::string::npos) {
      return false;
    }
    for (const std::string& ed : {with_ed(base), base + base.back() + "ed"}) {
      if (spelling.contains(ed)) return false;
    }
    return true;
  };
  const std::string dir = argv[1];
  std::map<std::string, std::string> files;
  for (const char* name :
       {"index.verb", "index.noun", "index.adj", "index.adv", "verb.exc", "noun.exc", "data.noun", "data.verb"}) {
    if (!read_file(dir + "/" + name, files[name])) {
      std::cerr << "vantorel_wordnetgen: cannot read " << dir << "/" << name << "\n";
      return 1;
    }
  }

  // The lexicographer file of each synset, by its offset.
  std::map<std::string, std::uint8_t> lexfile;
  for (const char* data : {"data.noun", "data.verb"}) {
    each_line(files[data], [&](std::string_view line) {
      auto f = fields(line);
      if (f.size() >= 2) lexfile[std::string(f[0])] = static_cast<std::uint8_t>(std::stoi(std::string(f[1])));
    });
  }
  // Of an index line, the files of its senses in order (its last
  // synset_cnt fields).
  struct Meaning {
    std::uint64_t senses = 0;
    std::uint8_t first = 0;
  };
  auto meaning_of = [&](const std::vector<std::string_view>& f) {
    Meaning m;
    if (f.size() < 3) return m;
    const auto count = static_cast<std::size_t>(std::stol(std::string(f[2])));
    if (count > f.size()) return m;
    for (std::size_t k = f.size() - count, n = 0; k < f.size() && n < 3; ++k, ++n) {
      auto it = lexfile.find(std::string(f[k]));
      if (it == lexfile.end() || it->second >= 64) continue;
      if (n == 0) m.first = it->second;
      m.senses |= std::uint64_t{1} << it->second;
    }
    return m;
  };

  std::map<std::string, Entry> words;
  auto add = [&](const std::string& word, std::uint16_t tags, const std::string& lemma = {}) {
    if (!plain_word(word)) return;
    Entry& e = words[word];
    e.tags |= tags;
    // The verb a form belongs to: an irregular one's first (left: leave),
    // else the word's own base.
    if (!lemma.empty() && (e.lemma.empty() || (e.tags & EnglishTag::kVerb) == 0)) e.lemma = lemma;
  };

  // Exception forms of each verb: past forms, -ing forms, -s forms.
  struct Forms {
    std::vector<std::string> past, ing, s;
  };
  std::map<std::string, Forms> irregular;
  each_line(files["verb.exc"], [&](std::string_view line) {
    auto f = fields(line);
    if (f.size() < 2) return;
    const std::string form(f[0]);
    for (std::size_t k = 1; k < f.size(); ++k) {
      const std::string base(f[k]);
      // A form listed as its own base ("bed bed") says nothing of its tense.
      if (!plain_word(form) || !plain_word(base) || form == base) continue;
      Forms& forms = irregular[base];
      if (form.ends_with("ing") && !base.ends_with("ing")) {
        forms.ing.push_back(form);
      } else if (form == with_s(base) || (form.ends_with("s") && !form.ends_with("ss") && form.size() > base.size() &&
                                          form.starts_with(base.substr(0, base.size() - 1)))) {
        forms.s.push_back(form);
      } else {
        forms.past.push_back(form);
      }
    }
  });

  // How often each verb's senses were met in WordNet's tagged texts: of a
  // base that is also another verb's past ("rent": rend; "saw": see), the
  // more common verb decides.
  std::map<std::string, long> tagged;
  each_line(files["index.verb"], [&](std::string_view line) {
    auto f = fields(line);
    if (f.size() < 4) return;
    const std::size_t pointers = static_cast<std::size_t>(std::stol(std::string(f[3])));
    if (f.size() > 5 + pointers) tagged[std::string(f[0])] = std::stol(std::string(f[5 + pointers]));
  });
  std::size_t verbs = 0;
  std::set<std::string> no_ed;
  each_line(files["index.verb"], [&](std::string_view line) {
    auto f = fields(line);
    if (f.empty()) return;
    const std::string base(f[0]);
    if (!plain_word(base)) return;
    ++verbs;
    const Meaning meaning = meaning_of(f);
    // Every form of the verb means what it does.
    auto add_form = [&](const std::string& word, std::uint16_t tags) {
      add(word, tags, base);
      auto it = words.find(word);
      if (it == words.end()) return;
      it->second.senses |= meaning.senses;
      if (it->second.verb_file == 0) it->second.verb_file = meaning.first;
    };
    add_form(base, EnglishTag::kVerb);
    const Forms& forms = irregular[base];
    add_form(with_s(base), EnglishTag::kThirdPerson);
    for (const std::string& s : forms.s) add_form(s, EnglishTag::kThirdPerson);
    // A verb with a past in -t beside the regular one (learnt, dreamt,
    // spelt) has both.
    // So has one whose listed past only doubles its last letter (travelled:
    // traveled).
    bool regular = forms.past.empty();
    for (const std::string& p : forms.past) {
      add_form(p, EnglishTag::kPast);
      regular = regular ||
                (p.size() >= 3 && p.back() == 't' && p.substr(0, p.size() - 1) == base.substr(0, p.size() - 1)) ||
                p == base + base.back() + "ed";
    }
    if (regular) add_form(with_ed(base), EnglishTag::kPast);
    if (forms.ing.empty()) {
      add_form(with_ing(base), EnglishTag::kGerund);
    } else {
      for (const std::string& g : forms.ing) add_form(g, EnglishTag::kGerund);
    }
    // hitting, putting, setting with no past listed: hit, put, set.
    const std::string doubled = base + base.back() + "ing";
    for (const std::string& g : forms.ing) {
      if (g == doubled && forms.past.empty()) add(base, EnglishTag::kOwnPast, base);
    }
    if (forms.past.empty() && takes_no_ed(base)) no_ed.insert(base);
  });
  if (verbs == 0) {
    std::cerr << "vantorel_wordnetgen: " << dir << "/index.verb: no verbs\n";
    return 1;
  }
  each_line(files["index.adj"], [&](std::string_view line) {
    auto f = fields(line);
    if (!f.empty()) add(std::string(f[0]), EnglishTag::kAdjective);
  });
  each_line(files["index.adv"], [&](std::string_view line) {
    auto f = fields(line);
    if (!f.empty()) add(std::string(f[0]), EnglishTag::kAdverb);
  });
  // Nouns, and their plurals.
  std::map<std::string, std::vector<std::string>> plurals;
  each_line(files["noun.exc"], [&](std::string_view line) {
    auto f = fields(line);
    if (f.size() >= 2) plurals[std::string(f[1])].push_back(std::string(f[0]));
  });
  each_line(files["index.noun"], [&](std::string_view line) {
    auto f = fields(line);
    if (f.empty()) return;
    const std::string noun(f[0]);
    if (!plain_word(noun)) return;
    const Meaning meaning = meaning_of(f);
    // A noun's plural means what it does.
    auto mark_noun = [&](const std::string& word, std::uint16_t tags) {
      add(word, tags);
      auto it = words.find(word);
      if (it == words.end()) return;
      it->second.senses |= meaning.senses;
      if (it->second.noun_file == 0) it->second.noun_file = meaning.first;
    };
    mark_noun(noun, EnglishTag::kNoun);
    auto it = plurals.find(noun);
    if (it == plurals.end()) {
      mark_noun(with_s(noun), EnglishTag::kNoun | EnglishTag::kPlural);
    } else {
      for (const std::string& p : it->second) mark_noun(p, EnglishTag::kNoun | EnglishTag::kPlural);
    }
  });

  std::map<std::string, long> tagged_nouns, tagged_adjectives;
  for (auto [index, counts] : {std::pair{"index.noun", &tagged_nouns}, std::pair{"index.adj", &tagged_adjectives}}) {
    each_line(files[index], [&](std::string_view line) {
      auto f = fields(line);
      if (f.size() < 4) return;
      const std::size_t pointers = static_cast<std::size_t>(std::stol(std::string(f[3])));
      if (f.size() > 5 + pointers) (*counts)[std::string(f[0])] = std::stol(std::string(f[5 + pointers]));
    });
  }
  for (auto& [word, entry] : words) {
    if ((entry.tags & EnglishTag::kVerb) && tagged[word] > tagged_nouns[word]) entry.tags |= EnglishTag::kMostlyVerb;
    // A verb with no -ed is its own past where the tagged texts met it as a
    // verb at least as often as a noun or an adjective (burst, hurt,
    // spread; not "fair", which the dictionary spells no -ed either).
    if (no_ed.contains(word) && tagged[word] > 0 && tagged[word] >= tagged_nouns[word] &&
        tagged[word] >= tagged_adjectives[word]) {
      entry.tags |= EnglishTag::kOwnPast;
    }
    if ((entry.tags & EnglishTag::kPast) && (entry.tags & EnglishTag::kNoun) && !entry.lemma.empty() &&
        2 * tagged_nouns[word] >= tagged[entry.lemma] && tagged_nouns[word] > 0) {
      entry.tags |= EnglishTag::kNounish;
    }
    if ((entry.tags & EnglishTag::kVerb) && (entry.tags & EnglishTag::kPast) && entry.lemma != word &&
        tagged[word] > tagged[entry.lemma]) {
      entry.tags &= static_cast<std::uint16_t>(~EnglishTag::kPast);
      entry.lemma = word;
    }
  }

  std::string strings;
  std::vector<std::uint32_t> offsets, lemmas;
  std::vector<std::uint16_t> tags;
  std::vector<std::uint64_t> senses;
  std::vector<std::uint8_t> noun_files, verb_files;
  std::map<std::string, std::uint32_t> index;
  for (const auto& [word, entry] : words) index.emplace(word, static_cast<std::uint32_t>(index.size()));
  for (const auto& [word, entry] : words) {
    offsets.push_back(static_cast<std::uint32_t>(strings.size()));
    auto lemma = index.find(entry.lemma.empty() ? word : entry.lemma);
    lemmas.push_back(lemma == index.end() ? index[word] : lemma->second);
    tags.push_back(entry.tags);
    senses.push_back(entry.senses);
    noun_files.push_back(entry.noun_file);
    verb_files.push_back(entry.verb_file);
    strings += word;
  }
  offsets.push_back(static_cast<std::uint32_t>(strings.size()));

  std::string blob("VWNLEX2\0", 8);
  auto put = [&](auto value) {
    char bytes[sizeof(value)];
    std::memcpy(bytes, &value, sizeof(value));
    blob.append(bytes, sizeof(value));
  };
  put(static_cast<std::uint32_t>(words.size()));
  put(static_cast<std::uint32_t>(strings.size()));
  for (auto o : offsets) put(o);
  for (auto l : lemmas) put(l);
  for (auto m : senses) put(m);
  for (auto t : tags) put(t);
  for (auto n : noun_files) put(n);
  for (auto v : verb_files) put(v);
  blob += strings;

  const std::string bin_path = argv[2];
  {
    std::ofstream out(bin_path, std::ios::binary | std::ios::trunc);
    out << blob;
    if (!out) {
      std::cerr << "vantorel_wordnetgen: cannot write " << bin_path << "\n";
      return 1;
    }
  }
  const std::string header = "// Generated by vantorel_wordnetgen from " + dir +
                             "; do not edit.\n"
                             "// The English word table, embedded whole. Its words come from WordNet 3.0\n"
                             "// (Princeton University's licence: see lexicon/WORDNET_LICENSE).\n";
  if (!vantorel::lexicon::write_embedding(argv[3], bin_path, "vantorel_wordnet", header)) {
    std::cerr << "vantorel_wordnetgen: cannot write " << argv[3] << "\n";
    return 1;
  }
  return 0;
}
