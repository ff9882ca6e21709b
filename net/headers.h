#pragma once
// HTTP header fields: the request list a caller builds, the response fields
// a client hands over, and the checks that keep a field from splitting a
// request.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::net {

// Request header fields in the order they are sent.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Sets `name` to `value`, replacing the value of a field of the same name
// (compared ASCII case-insensitively) in place, else appending it.
void set_header(HeaderList& headers, std::string_view name, std::string_view value);
// Removes every field named `name` (ASCII case-insensitively).
void remove_header(HeaderList& headers, std::string_view name);
// A token of visible ASCII without separators, as HTTP defines header names.
bool is_valid_header_name(std::string_view name);
// No byte below 0x20 other than TAB, and no 0x7F.
bool is_valid_header_value(std::string_view value);

// `text` without ASCII white space (space, TAB, CR, LF, FF, VT) at either
// end: the blanks HTTP allows around field values and parameters.
std::string_view trim_ascii_space(std::string_view text);

// Header fields of an HTTP response in the order received. Names compare
// ASCII case-insensitively; a name may occur several times.
class HttpHeaders {
 public:
  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<std::pair<std::string, std::string>> fields);

  void add(std::string name, std::string value);
  // The first value of the header `name`, or none.
  std::optional<std::string_view> get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace vantorel::net
