// The closed classes of English; see english_words.h.

#include "temporal/nl/sentence/english_words.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vantorel::temporal::nl::sentence {

namespace {

using Entry = std::pair<std::string_view, Closed>;

// Sorted by word, so a lookup is a binary search (checked at compile time).
constexpr auto kClosed = std::to_array<Entry>({
    {"a", Closed::kDeterminer},
    {"about", Closed::kPreposition},
    {"across", Closed::kPreposition},
    {"after", Closed::kPreposition},
    {"against", Closed::kPreposition},
    {"along", Closed::kPreposition},
    {"already", Closed::kNot},
    {"also", Closed::kNot},
    {"although", Closed::kConjunction},
    {"always", Closed::kNot},
    {"am", Closed::kAuxPresent},
    {"among", Closed::kPreposition},
    {"an", Closed::kDeterminer},
    {"and", Closed::kConjunction},
    {"another", Closed::kDeterminer},
    {"any", Closed::kDeterminer},
    {"are", Closed::kAuxPresent},
    {"aren", Closed::kAuxPresent},
    {"around", Closed::kPreposition},
    {"at", Closed::kPreposition},
    {"bc", Closed::kConjunction},
    {"because", Closed::kConjunction},
    {"before", Closed::kPreposition},
    {"behind", Closed::kPreposition},
    {"between", Closed::kPreposition},
    {"both", Closed::kDeterminer},
    {"but", Closed::kConjunction},
    {"by", Closed::kPreposition},
    {"can", Closed::kAuxPresent},
    {"cannot", Closed::kAuxPresent},
    {"cause", Closed::kConjunction},
    {"coming", Closed::kToCome},
    {"could", Closed::kAuxPresent},
    {"couldn", Closed::kAuxPresent},
    {"cuz", Closed::kConjunction},
    {"did", Closed::kAuxPast},
    {"didn", Closed::kAuxPast},
    {"do", Closed::kAuxPresent},
    {"does", Closed::kAuxPresent},
    {"doesn", Closed::kAuxPresent},
    {"don", Closed::kAuxPresent},
    {"during", Closed::kPreposition},
    {"each", Closed::kDeterminer},
    {"eight", Closed::kDeterminer},
    {"either", Closed::kDeterminer},
    {"even", Closed::kNot},
    {"every", Closed::kDeterminer},
    {"everybody", Closed::kSubject},
    {"everyone", Closed::kSubject},
    {"few", Closed::kDeterminer},
    {"finally", Closed::kNot},
    {"five", Closed::kDeterminer},
    {"for", Closed::kPreposition},
    {"four", Closed::kDeterminer},
    {"from", Closed::kPreposition},
    {"gonna", Closed::kAuxComing},
    {"gotta", Closed::kAuxComing},
    {"had", Closed::kAuxPast},
    {"hadn", Closed::kAuxPast},
    {"has", Closed::kAuxPresent},
    {"hasn", Closed::kAuxPresent},
    {"have", Closed::kAuxPresent},
    {"haven", Closed::kAuxPresent},
    {"he", Closed::kSubject},
    {"her", Closed::kDeterminer},
    {"him", Closed::kObject},
    {"his", Closed::kDeterminer},
    {"i", Closed::kSubject},
    {"if", Closed::kConjunction},
    {"im", Closed::kAuxPresent},
    {"in", Closed::kPreposition},
    {"into", Closed::kPreposition},
    {"is", Closed::kAuxPresent},
    {"isn", Closed::kAuxPresent},
    {"it", Closed::kSubject},
    {"its", Closed::kDeterminer},
    {"ive", Closed::kAuxPresent},
    {"just", Closed::kNot},
    {"lets", Closed::kAuxComing},
    {"like", Closed::kPreposition},
    {"many", Closed::kDeterminer},
    {"may", Closed::kAuxPresent},
    {"me", Closed::kObject},
    {"might", Closed::kAuxPresent},
    {"must", Closed::kAuxPresent},
    {"my", Closed::kDeterminer},
    {"near", Closed::kPreposition},
    {"neither", Closed::kDeterminer},
    {"never", Closed::kNot},
    {"next", Closed::kToCome},
    {"nine", Closed::kDeterminer},
    {"no", Closed::kDeterminer},
    {"nobody", Closed::kSubject},
    {"nor", Closed::kConjunction},
    {"not", Closed::kNot},
    {"of", Closed::kPreposition},
    {"off", Closed::kPreposition},
    {"on", Closed::kPreposition},
    {"once", Closed::kConjunction},
    {"only", Closed::kNot},
    {"onto", Closed::kPreposition},
    {"or", Closed::kConjunction},
    {"our", Closed::kDeterminer},
    {"out", Closed::kPreposition},
    {"over", Closed::kPreposition},
    {"per", Closed::kPreposition},
    {"really", Closed::kNot},
    {"seven", Closed::kDeterminer},
    {"several", Closed::kDeterminer},
    {"shall", Closed::kAuxComing},
    {"she", Closed::kSubject},
    {"should", Closed::kAuxPresent},
    {"shouldn", Closed::kAuxPresent},
    {"since", Closed::kPreposition},
    {"six", Closed::kDeterminer},
    {"so", Closed::kConjunction},
    {"some", Closed::kDeterminer},
    {"somebody", Closed::kSubject},
    {"someone", Closed::kSubject},
    {"still", Closed::kNot},
    {"such", Closed::kDeterminer},
    {"ten", Closed::kDeterminer},
    {"than", Closed::kPreposition},
    {"the", Closed::kDeterminer},
    {"their", Closed::kDeterminer},
    {"them", Closed::kObject},
    {"then", Closed::kConjunction},
    {"there", Closed::kSubject},
    {"these", Closed::kDeterminer},
    {"they", Closed::kSubject},
    {"this", Closed::kDeterminer},
    {"those", Closed::kDeterminer},
    {"though", Closed::kConjunction},
    {"three", Closed::kDeterminer},
    {"through", Closed::kPreposition},
    {"til", Closed::kPreposition},
    {"till", Closed::kPreposition},
    {"tmrw", Closed::kToCome},
    {"to", Closed::kPreposition},
    {"tomorrow", Closed::kToCome},
    {"tonight", Closed::kToCome},
    {"toward", Closed::kPreposition},
    {"towards", Closed::kPreposition},
    {"two", Closed::kDeterminer},
    {"u", Closed::kSubject},
    {"under", Closed::kPreposition},
    {"unless", Closed::kConjunction},
    {"until", Closed::kPreposition},
    {"upcoming", Closed::kToCome},
    {"upon", Closed::kPreposition},
    {"us", Closed::kObject},
    {"via", Closed::kPreposition},
    {"w", Closed::kPreposition},
    {"wanna", Closed::kAuxComing},
    {"was", Closed::kAuxPast},
    {"wasn", Closed::kAuxPast},
    {"we", Closed::kSubject},
    {"were", Closed::kAuxPast},
    {"weren", Closed::kAuxPast},
    {"what", Closed::kDeterminer},
    {"when", Closed::kConjunction},
    {"whenever", Closed::kConjunction},
    {"where", Closed::kConjunction},
    {"whereas", Closed::kConjunction},
    {"whether", Closed::kConjunction},
    {"which", Closed::kConjunction},
    {"while", Closed::kConjunction},
    {"who", Closed::kConjunction},
    {"whom", Closed::kConjunction},
    {"whose", Closed::kDeterminer},
    {"will", Closed::kAuxComing},
    {"with", Closed::kPreposition},
    {"within", Closed::kPreposition},
    {"without", Closed::kPreposition},
    {"would", Closed::kAuxComing},
    {"wouldn", Closed::kAuxComing},
    {"you", Closed::kSubject},
    {"your", Closed::kDeterminer},
});

// The check compares the words alone and lets equal neighbours pass, so a word entered twice would
// still build and lower_bound would stop at the first of the two. Order is by character, so "bc"
// stands before "because" and "im" before "in". An entry out of place would otherwise make lookups
// miss words silently.
static_assert(std::is_sorted(kClosed.begin(), kClosed.end(),
                             [](const Entry& a, const Entry& b) { return a.first < b.first; }));

// The length is deduced from the array, so lists of different lengths share this one search. The
// list must be sorted by the plain order of string_view, the same order the search uses.
template <std::size_t N>
bool holds(const std::array<std::string_view, N>& sorted, std::string_view word) {
  // Only a whole word matches: "book" is found in kArranging, "booked" is not, so callers pass the
  // base form.
  return std::binary_search(sorted.begin(), sorted.end(), word);
}

// A verb here changes how its past form is read. word_tense gives it no tense, sentence_past does
// not count it, and english_tense takes the time after it as still to come unless the words
// between show the act was done then. In "we moved the call to friday", "the" stands after the
// verb, so friday is to come; in "we moved on friday" only "on" does, so the past stands.
constexpr auto kArranging = std::to_array<std::string_view>(
    {"agree", "arrange",    "ask",     "book", "bump",     "change", "confirm", "decide",   "delay",   "expect",
     "get",   "intend",     "invite",  "mean", "move",     "need",   "plan",    "postpone", "promise", "push",
     "put",   "reschedule", "reserve", "say",  "schedule", "set",    "shift",   "suppose",  "tell",    "want"});
// The lists may overlap: "ask", "say" and "tell" are in kArranging too, and english_tense looks at
// this class inside its branch for verbs that arrange. There a weekday right after the verb is the
// day of saying only when the subject is no speaker of the talk, so "i said thursday" leaves
// thursday to come.
constexpr auto kSaying =
    std::to_array<std::string_view>({"announce", "ask", "claim", "report", "say", "state", "tell"});
// Asked of a gerund after a past auxiliary: "was hoping" has the base form "hope" and turns from
// past to coming, while "was eating" stays past because "eat" is not here. Neither caller looks
// for a "to" after the gerund, so a verb added here changes every such use of it.
constexpr auto kIntending = std::to_array<std::string_view>({"aim", "count", "expect", "go", "hope", "intend", "lean",
                                                             "look", "mean", "plan", "think", "try", "want", "wonder"});

// The rows above run on from left to right, so a new verb goes in its alphabetical place across
// the row ends, or the build stops here.
static_assert(std::is_sorted(kArranging.begin(), kArranging.end()));
static_assert(std::is_sorted(kSaying.begin(), kSaying.end()));
static_assert(std::is_sorted(kIntending.begin(), kIntending.end()));

}  // namespace

// Each word has one class, and callers settle its other uses from the words around it, as with
// "next to". Contractions are met in pieces, so "didn" and "aren" are entries of their own. "won"
// and "that" have no entry and give kNone: the tense reader tests them itself by what follows.
Closed closed_class(std::string_view word) {
  // The comparator sets an entry's word against the bare word, so no Entry has to be built for the
  // search.
  auto it = std::lower_bound(kClosed.begin(), kClosed.end(), word,
                             [](const Entry& e, std::string_view w) { return e.first < w; });
  // lower_bound gives the first entry not less than the word, which need not be the word itself:
  // "that" lands on "the" and gives kNone. A word past the last entry, such as "zoo", gives end(),
  // so that test must come before the entry is read.
  return it != kClosed.end() && it->first == word ? it->second : Closed::kNone;
}

// An auxiliary with no verb after it is passed as an empty lemma, which is in no list, so "was"
// alone keeps its own tense.
bool arranges(std::string_view lemma) { return holds(kArranging, lemma); }
bool says(std::string_view lemma) { return holds(kSaying, lemma); }
// This tells only whether the verb is of the class; the caller checks the -ing form and the past
// auxiliary before it.
bool intends(std::string_view lemma) { return holds(kIntending, lemma); }

}  // namespace vantorel::temporal::nl::sentence
