/*
 * Makes new tool-call ids, fits the ids of a request to a service's rule, and renames repeated ids
 * in a stored conversation. Both kinds of renaming first walk the whole history to collect ids,
 * then choose names against that set, so a new name cannot meet an id that stands later. IdMap
 * does this once, in its constructor, and afterwards only looks names up; it leaves the messages
 * alone, while make_unique rewrites them. Those names follow from the history by hash and counter;
 * the random digits belong to new_id.
 */
#include "ai/tool_ids.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "base/sha256.h"
#include "base/text.h"

namespace vantorel::ai::tool_ids {

namespace {

using types::ContentBlock;
using types::Message;
using types::UserContentBlock;

// Points into `message`, so edits through it change the message itself; null for a user message.
std::vector<ContentBlock>* assistant_blocks(Message& message) {
  auto* assistant = std::get_if<Message::Assistant>(&message.value);
  return assistant == nullptr ? nullptr : &assistant->content;
}

// Null for an assistant message, and also for a user message held as plain text, which has no tool
// results.
std::vector<UserContentBlock>* user_blocks(Message& message) {
  auto* user = std::get_if<Message::User>(&message.value);
  return user == nullptr ? nullptr : std::get_if<std::vector<UserContentBlock>>(&user->content.value);
}

bool is_word_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::string new_id(std::string_view prefix) {
  constexpr std::size_t kMaxDigits = 32;
  std::string id(prefix);
  id += '_';
  // A 4-byte prefix makes 5 bytes with the "_", so room is 35 and the cap of 32 applies; a 19-byte
  // one leaves 20 digits. From 39 bytes on there is no room, and the id ends at the "_".
  const std::size_t room = id.size() < kMaxPortableIdLength ? kMaxPortableIdLength - id.size() : 0;
  std::size_t digits = std::min(kMaxDigits, room);
  for (char c : base::uuid_v4()) {
    if (digits == 0) break;
    if (c == '-') continue;
    id += c;
    --digits;
  }
  return id;
}

namespace {

bool is_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// `length` letters and digits (at most 64) read off the SHA-256 of `text`:
// each pair of hexadecimal digits, a byte, picks one of the 62.
std::string hashed_name(const std::string& text, std::size_t length) {
  static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const std::string hex = base::sha256_hex(text);
  std::string name;
  for (std::size_t i = 0; i + 1 < hex.size() && name.size() < length; i += 2) {
    // Byte ff is 255, and 255 % 62 = 7 picks '7'. Each character uses up two hexadecimal digits.
    name += kAlphabet[std::stoul(hex.substr(i, 2), nullptr, 16) % kAlphabet.size()];
  }
  return name;
}

}  // namespace

bool fits(std::string_view id, IdRule rule) {
  // An exact length decides alone: the other two fields are not looked at, and "_" and "-" are
  // refused.
  if (rule.exact_length != 0) {
    return id.size() == rule.exact_length && std::all_of(id.begin(), id.end(), is_letter_or_digit);
  }
  if (id.empty() || id.size() > rule.max_length) return false;
  return !rule.word_characters_only || std::all_of(id.begin(), id.end(), is_word_character);
}

IdMap::IdMap(const std::vector<Message>& messages, IdRule rule) {
  // Every id in order of appearance; those that fit are kept, and so taken.
  std::vector<const std::string*> ids;
  std::unordered_set<std::string> taken;
  auto note = [&](const std::string& id) {
    if (fits(id, rule)) {
      taken.insert(id);
    } else {
      ids.push_back(&id);
    }
  };
  for (const auto& message : messages) {
    if (const auto* assistant = std::get_if<Message::Assistant>(&message.value)) {
      for (const auto& block : assistant->content) {
        if (const auto* call = std::get_if<ContentBlock::ToolUse>(&block.value)) note(call->id);
      }
    } else if (const auto* blocks =
                   std::get_if<std::vector<UserContentBlock>>(&std::get<Message::User>(message.value).content.value)) {
      for (const auto& block : *blocks) {
        if (const auto* result = std::get_if<UserContentBlock::ToolResult>(&block.value)) note(result->tool_use_id);
      }
    }
  }
  constexpr std::size_t kHashDigits = 12;
  for (const std::string* id : ids) {
    // A call and its result put the same id on the list twice; the first picks the name and the
    // other must share it.
    if (renamed_.contains(*id)) continue;
    if (rule.exact_length != 0) {
      std::string name = hashed_name(*id, rule.exact_length);
      // Each retry hashes a different text, since the same text would give the same taken name
      // again.
      for (unsigned n = 2; taken.contains(name); ++n)
        name = hashed_name(*id + "#" + std::to_string(n), rule.exact_length);
      taken.insert(name);
      renamed_.emplace(*id, std::move(name));
      continue;
    }
    std::string stem = id->empty() ? std::string("call") : *id;
    if (rule.word_characters_only) {
      for (char& c : stem) {
        if (!is_word_character(c)) c = '_';
      }
    }
    // Hashes the id as it came, not the stem: under a word-character rule "a.b" and "a:b" both
    // become "a_b", and only the hash tells them apart.
    const std::string suffix = "_" + base::sha256_hex(*id).substr(0, kHashDigits);
    std::string name;
    for (unsigned n = 1;; ++n) {
      const std::string tail = n == 1 ? suffix : suffix + "_" + std::to_string(n);
      // With a limit of 40, the 13-byte suffix leaves 27 bytes of the stem; with "_2" after it,
      // 25.
      const std::size_t keep = rule.max_length > tail.size() ? rule.max_length - tail.size() : 0;
      // Cut between characters: a split one would be sent as U+FFFD, longer
      // than the bytes it replaced.
      name = std::string(base::utf8_prefix(stem, keep)) + tail;
      if (!taken.contains(name)) break;
    }
    taken.insert(name);
    renamed_.emplace(*id, std::move(name));
  }
}

// An id without a new name comes back as a reference to the argument itself, so the argument must
// outlive the use of the result. That includes an id the constructor never met, whether it fits or
// not.
const std::string& IdMap::operator()(const std::string& id) const {
  auto found = renamed_.find(id);
  return found == renamed_.end() ? id : found->second;
}

namespace {

// Puts every id any block holds into `taken`; whether a call's id repeats an
// earlier call's.
bool collect_ids(const std::vector<Message>& messages, std::unordered_set<std::string>& taken) {
  bool repeated = false;
  for (const auto& message : messages) {
    if (const auto* assistant = std::get_if<Message::Assistant>(&message.value)) {
      for (const auto& block : assistant->content) {
        if (const auto* call = std::get_if<ContentBlock::ToolUse>(&block.value)) {
          // The insert stands first so that it runs for each call; after `repeated ||` it would be
          // skipped from the first repeat on, and later ids would be missing from `taken`.
          repeated = !taken.insert(call->id).second || repeated;
        }
      }
    } else if (const auto* blocks = std::get_if<std::vector<UserContentBlock>>(
                   &std::get<Message::User>(message.value).content.value)) {
      for (const auto& block : *blocks) {
        if (const auto* result = std::get_if<UserContentBlock::ToolResult>(&block.value)) {
          taken.insert(result->tool_use_id);
        }
      }
    }
  }
  return repeated;
}

}  // namespace

bool has_repeated_ids(const std::vector<Message>& messages) {
  std::unordered_set<std::string> taken;
  return collect_ids(messages, taken);
}

void make_unique(std::vector<Message>& messages) {
  // Every id any block holds, so a new name meets none of them.
  std::unordered_set<std::string> taken;
  if (!collect_ids(messages, taken)) return;

  // Ids of the calls passed so far. `taken` cannot serve here: it already holds each call's own
  // id, so even a first use would look like a repeat.
  std::unordered_set<std::string> seen;
  // The calls of the last assistant message, by their old id: the ids the
  // results that follow are to take, in call order.
  std::unordered_map<std::string, std::deque<std::string>> answers;
  for (auto& message : messages) {
    if (auto* blocks = assistant_blocks(message)) {
      answers.clear();
      for (auto& block : *blocks) {
        auto* call = std::get_if<ContentBlock::ToolUse>(&block.value);
        if (call == nullptr) continue;
        std::string id = call->id;
        if (!seen.insert(id).second) {
          std::string stem = call->id;
          for (unsigned n = 2;; ++n) {
            const std::string suffix = "_" + std::to_string(n);
            // A 64-byte id is cut to 62 bytes for "_2" and to 61 for "_10".
            if (stem.size() + suffix.size() > kMaxIdLength) {
              stem = std::string(base::utf8_prefix(stem, kMaxIdLength - suffix.size()));
            }
            id = stem + suffix;
            if (!taken.contains(id)) break;
          }
          taken.insert(id);
          seen.insert(id);
        }
        // Must run before the id is overwritten, since the results still hold the old one. Calls
        // that keep their id are queued too: two calls "a" queue "a" and "a_2", so the first
        // result stays "a" and the second becomes "a_2".
        answers[call->id].push_back(id);
        call->id = std::move(id);
      }
      continue;
    }
    if (auto* blocks = user_blocks(message)) {
      for (auto& block : *blocks) {
        auto* result = std::get_if<UserContentBlock::ToolResult>(&block.value);
        if (result == nullptr) continue;
        auto found = answers.find(result->tool_use_id);
        // A result with no call waiting under its id keeps that id.
        if (found == answers.end() || found->second.empty()) continue;
        result->tool_use_id = std::move(found->second.front());
        found->second.pop_front();
      }
    }
    // Runs after a user message, plain text included, so calls wait for one message only; the
    // `continue` above keeps the queues of an assistant message alive until then.
    answers.clear();
  }
}

}  // namespace vantorel::ai::tool_ids
