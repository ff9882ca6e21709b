/*
 * Names the enumerators as text, flattens tool results, compares JSON values and traces where a
 * reply's opaque items came from. The functions share no state and leave their arguments
 * unchanged. json_equal calls itself down through arrays and objects, and sorts numbers by class
 * before it compares them. maker_of finds an origin for a block, which made_by can then match
 * against a service and model.
 */
#include "ai/types.h"

#include <type_traits>

namespace vantorel::ai::types {

std::string_view to_string(StopReason reason) {
  switch (reason) {
    case StopReason::EndTurn: return "end_turn";
    case StopReason::ToolUse: return "tool_use";
    case StopReason::MaxTokens: return "max_tokens";
    case StopReason::StopSequence: return "stop_sequence";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from a number.
  return "end_turn";
}

std::string_view to_string(ImageMediaType media_type) {
  switch (media_type) {
    case ImageMediaType::Jpeg: return "image/jpeg";
    case ImageMediaType::Png: return "image/png";
    case ImageMediaType::Gif: return "image/gif";
    case ImageMediaType::Webp: return "image/webp";
  }
  return "image/png";
}

std::string ToolResultContent::as_text() const {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  std::string out;
  bool first = true;
  for (const auto& block : std::get<std::vector<ToolResultBlock>>(value)) {
    const auto* text = std::get_if<ToolResultBlock::Text>(&block.value);
    if (text == nullptr) continue;
    // Goes by a flag and not by `out` being empty, so an empty first text still counts: "" and "b"
    // give "\nb".
    if (!first) out.push_back('\n');
    out += text->text;
    first = false;
  }
  return out;
}

namespace {

enum class NumberClass { PosInt, NegInt, Float };

// Needs a number. nlohmann may hold 5 as signed or unsigned, so a signed value is classed by its
// sign and both forms are PosInt.
NumberClass number_class(const Json& v) {
  if (v.is_number_float()) return NumberClass::Float;
  if (v.is_number_unsigned()) return NumberClass::PosInt;
  return v.get<std::int64_t>() < 0 ? NumberClass::NegInt : NumberClass::PosInt;
}

}  // namespace

bool json_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    NumberClass ca = number_class(a);
    if (ca != number_class(b)) return false;
    switch (ca) {
      case NumberClass::Float: return a.get<double>() == b.get<double>();
      // Compared as unsigned, since a value above the signed 64-bit range would not survive as
      // std::int64_t.
      case NumberClass::PosInt: return a.get<std::uint64_t>() == b.get<std::uint64_t>();
      case NumberClass::NegInt: return a.get<std::int64_t>() == b.get<std::int64_t>();
    }
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!json_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // The sizes are equal here, so finding each key of `a` in `b` leaves no extra key in `b`.
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_equal(it.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

bool made_by(const ReasoningOrigin& origin, std::string_view kind, std::string_view endpoint, std::string_view model) {
  // `member` takes no part in the match.
  return origin.kind == kind && origin.endpoint == endpoint && (origin.model.empty() || origin.model == model);
}

std::optional<ReasoningOrigin> maker_of(const std::optional<ReasoningOrigin>& own, const Message::Assistant& message) {
  if (own) return own;
  for (const auto& block : message.content) {
    // The lambda spells out its return type because std::visit needs the same one for every
    // alternative, and a bare nullptr would differ.
    const std::optional<ReasoningOrigin>* origin = std::visit(
        [](const auto& b) -> const std::optional<ReasoningOrigin>* {
          using B = std::decay_t<decltype(b)>;
          if constexpr (std::is_same_v<B, ContentBlock::Thinking> || std::is_same_v<B, ContentBlock::ToolUse> ||
                        std::is_same_v<B, ContentBlock::RedactedThinking>) {
            return &b.origin;
          } else {
            return nullptr;
          }
        },
        block.value);
    if (origin != nullptr && *origin) return *origin;
  }
  return std::nullopt;
}

}  // namespace vantorel::ai::types
