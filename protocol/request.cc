#include "protocol/request.h"

#include <fmt/format.h>

#include <mutex>

#include "base/input_limits.h"
#include "base/json_member.h"
#include "base/text.h"

namespace vantorel::protocol {

namespace {

// Position just past the end of `text`, in the "line L column C" form the
// JSON reader uses, for faults found after the text itself parsed.
std::string end_position(std::string_view text) {
  base::TextPosition at = base::text_position(text, text.size());
  return fmt::format("at line {} column {}", at.line, at.column);
}

// How a value of the wrong type is described in a reader message.
std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", base::dump(value));
    case Json::value_t::number_float: return fmt::format("floating point `{}`", base::dump(value));
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      return fmt::format("string {}{}", base::dump(Json(base::excerpt(text))), base::excerpt_length(text));
    }
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

using Fault = std::unexpected<std::string>;

std::string fault_text(std::string_view text, std::string_view what) {
  return fmt::format("{} {}", what, end_position(text));
}

Fault fault(std::string_view text, std::string_view what) { return Fault(fault_text(text, what)); }

// The id and the method are echoed in the request's answers (a run's id in
// each of its lines): one past the bound is refused before it is copied.
std::expected<void, std::string> check_name(std::string_view what, const Json& value) {
  const std::size_t size = value.get_ref<const std::string&>().size();
  if (size > base::kMaxNameBytes) return std::unexpected(base::too_large_text(what, size, base::kMaxNameBytes));
  return {};
}

// An optional string member: absent or null is "no value".
std::expected<std::optional<std::string>, std::string> read_id(std::string_view text, const Json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) {
    return fault(text, fmt::format("invalid type: {}, expected a string", describe_unexpected(value)));
  }
  if (auto checked = check_name("the request's id", value); !checked) return std::unexpected(checked.error());
  return std::optional<std::string>(value.get<std::string>());
}

std::expected<std::string, std::string> read_method(std::string_view text, const Json& value) {
  if (!value.is_string()) {
    return fault(text, fmt::format("invalid type: {}, expected a string", describe_unexpected(value)));
  }
  if (auto checked = check_name("the method name", value); !checked) return std::unexpected(checked.error());
  return value.get<std::string>();
}

// A member's value: the one the reader built, or its text read now (small:
// an id or a method name, checked already).
Json member_value(const base::JsonTopMember& member) {
  if (member.value) return *member.value;
  auto read = base::parse_strict(member.text);
  return read ? std::move(*read) : Json();
}

// Params given as text are kept as text, in the line they stand in; "null"
// is no params. The line moves into the params: this is its last read.
Params read_params(std::string& line, base::JsonTopMember& member) {
  if (member.value) {
    if (member.value->is_null()) return {};
    return Params(std::move(*member.value));
  }
  if (member.text == "null") return {};
  const auto offset = static_cast<std::size_t>(member.text.data() - line.data());
  return Params::from_text(std::move(line), offset, member.text.size());
}

std::expected<Request, LineFault> read_request(std::string& line) {
  const std::string_view text = line;
  auto parsed = base::parse_strict_top(line);
  if (!parsed) return std::unexpected(LineFault{parsed.error().message, Request::leading_id(text)});
  base::JsonTop& top = *parsed;

  Request request;
  // A fault after the id was read carries it.
  auto refuse = [&](std::string why) { return std::unexpected(LineFault{std::move(why), request.id}); };
  if (top.type == Json::value_t::object) {
    auto find = [&](std::string_view key) -> base::JsonTopMember* {
      for (auto& member : top.members) {
        if (member.key == key) return &member;
      }
      return nullptr;
    };
    if (auto* member = find("id")) {
      auto id = read_id(text, member_value(*member));
      if (!id) return refuse(id.error());
      request.id = std::move(*id);
    }
    auto* method = find("method");
    if (method == nullptr) return refuse(fault_text(text, "missing field `method`"));
    auto name = read_method(text, member_value(*method));
    if (!name) return refuse(name.error());
    request.method = std::move(*name);
    if (auto* member = find("params")) request.params = read_params(line, *member);
    return request;
  }

  if (top.type == Json::value_t::array) {
    // Positional form: [id, method] or [id, method, params].
    const std::size_t size = top.members.size();
    std::expected<std::optional<std::string>, std::string> id;
    if (size >= 1) {
      id = read_id(text, member_value(top.members[0]));
      if (id) request.id = std::move(*id);
    }
    if (size < 2) {
      return refuse(fault_text(text, fmt::format("invalid length {}, expected at least 2 elements in sequence", size)));
    }
    if (size > 3) {
      return refuse(fault_text(text, fmt::format("invalid length {}, expected at most 3 elements in sequence", size)));
    }
    if (!id) return refuse(id.error());
    auto name = read_method(text, member_value(top.members[1]));
    if (!name) return refuse(name.error());
    request.method = std::move(*name);
    if (size == 3) request.params = read_params(line, top.members[2]);
    return request;
  }

  return refuse(fault_text(
      text, fmt::format("invalid type: {}, expected struct Request", describe_unexpected(top.value.value_or(Json())))));
}

}  // namespace

struct Params::Text {
  std::string line;
  std::size_t offset = 0;
  std::size_t length = 0;
  std::once_flag read;
  std::optional<Json> value;
};

Params Params::from_text(std::string line, std::size_t offset, std::size_t length) {
  Params params;
  params.text_ = std::make_shared<Text>();
  params.text_->line = std::move(line);
  params.text_->offset = offset;
  params.text_->length = length;
  return params;
}

const std::optional<Json>& Params::get() const {
  if (text_ == nullptr) return value_;
  Text& text = *text_;
  std::call_once(text.read, [&text] {
    // Checked with the line; nothing here can be refused.
    auto read = base::parse_strict(std::string_view(text.line).substr(text.offset, text.length));
    text.value = read ? std::move(*read) : Json();
    // The line is no longer needed once its params are built.
    std::string().swap(text.line);
  });
  return text.value;
}

std::expected<Request, std::string> Request::parse(std::string_view line) {
  std::string kept(line);
  auto read = read_request(kept);
  if (!read) return std::unexpected(std::move(read.error().text));
  return std::move(*read);
}

std::expected<Request, LineFault> Request::parse_owned(std::string line) {
  const std::string_view trimmed = base::trim(line);
  const auto start = static_cast<std::size_t>(trimmed.data() - line.data());
  line.resize(start + trimmed.size());
  line.erase(0, start);
  return read_request(line);
}

std::optional<std::string> Request::leading_id(std::string_view head) {
  std::string_view rest = base::trim_start(head);
  // A whole JSON string at the front of `rest`, taken off it.
  auto take_string = [&rest]() -> std::optional<std::string> {
    if (rest.empty() || rest.front() != '"') return std::nullopt;
    std::size_t end = 1;
    while (end < rest.size() && rest[end] != '"') end += rest[end] == '\\' ? 2 : 1;
    if (end >= rest.size()) return std::nullopt;
    auto value = base::parse_strict(rest.substr(0, end + 1));
    rest = base::trim_start(rest.substr(end + 1));
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
  };
  if (rest.starts_with('{')) {
    rest = base::trim_start(rest.substr(1));
    if (take_string() != "id" || !rest.starts_with(':')) return std::nullopt;
    rest = base::trim_start(rest.substr(1));
  } else if (rest.starts_with('[')) {
    rest = base::trim_start(rest.substr(1));
  } else {
    return std::nullopt;
  }
  auto id = take_string();
  if (!id || id->size() > base::kMaxNameBytes) return std::nullopt;
  return id;
}

std::optional<std::string> Request::param_string(std::string_view key) const {
  if (!params) return std::nullopt;
  return base::string_member(*params, key);
}

}  // namespace vantorel::protocol
