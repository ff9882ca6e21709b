#pragma once
// One request of the JSON Lines protocol between host and runtime: one
// request per input line.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantorel::protocol {

using base::Json;

// A request's params: absent, or a JSON value. Read from a line, the value
// is built from its text only when first asked for: many methods never
// look at their params, and a large value costs far more to build than the
// line's check of it. Copies share the value; asking for it is safe from
// any thread.
class Params {
 public:
  Params() = default;
  Params(std::optional<Json> value) : value_(std::move(value)) {}  // NOLINT: as the optional it stands for
  Params(Json value) : value_(std::move(value)) {}                 // NOLINT

  // The params' text at [offset, offset + length) of `line`, checked
  // already as valid JSON that the strict reader reads.
  static Params from_text(std::string line, std::size_t offset, std::size_t length);

  bool has_value() const { return text_ != nullptr || value_.has_value(); }
  explicit operator bool() const { return has_value(); }
  // The value, built on first use; only when has_value().
  const Json& operator*() const { return *get(); }
  const Json* operator->() const { return &*get(); }
  // The value, or nothing when there are no params.
  const std::optional<Json>& get() const;
  Json value_or(Json fallback) const { return has_value() ? **this : std::move(fallback); }

 private:
  struct Text;
  std::shared_ptr<Text> text_;  // params not read yet
  std::optional<Json> value_;   // params given as a value
};

// Why a line is no request: the reader's description of the fault, and the
// request's id when one was read before the fault (a host matches answers
// by id, so the refusal carries it wherever it could be read).
struct LineFault {
  std::string text;
  std::optional<std::string> id;
};

struct Request {
  std::optional<std::string> id;  // absent or null: no id
  std::string method;
  Params params;  // absent or null: no params

  // Reads one line (object or [id, method, params?] array). The error is the
  // reader's description of the fault, with line and column.
  static std::expected<Request, std::string> parse(std::string_view line);
  // parse(base::trim(line)) for a line the request may keep: the params'
  // text is not copied out of it. A fault carries the id read before it:
  // from anywhere in an object that parsed (a method name past its bound, a
  // missing method), or else from the line's start (leading_id).
  static std::expected<Request, LineFault> parse_owned(std::string line);

  // The id a line starts with, read from its first bytes alone, whatever
  // follows (the rest of the line may be cut off, too long to read, or no
  // JSON): the string value of an object's first member when it is "id", or
  // an array's first element. Nullopt when the line starts otherwise, the
  // value is not a whole string in `head`, or it passes the id's bound.
  static std::optional<std::string> leading_id(std::string_view head);

  // params["key"] when params is an object holding a string there.
  std::optional<std::string> param_string(std::string_view key) const;
};

}  // namespace vantorel::protocol
