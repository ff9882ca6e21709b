// Our own TOML writer. No TOML library we can use produces this file's exact
// layout (tables in walk order with headers only where needed, one blank line
// between tables, the five-way choice of string style, four-space multi-line
// arrays with trailing commas, the key quoting rules), and users diff, edit
// and keep this file under version control, so the layout is stable by hand.

#include "config/toml_writer.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <fmt/format.h>

namespace vantorel::config {

using base::OrderedJson;

namespace {

constexpr std::string_view kUnitError = "unsupported unit type";
// Returned for an unsigned value above the signed 64-bit maximum; the text names the source type,
// not the limit that was passed.
constexpr std::string_view kRangeError = "out-of-range value for u64 type";

// Control characters as the string rules see them: below U+0020 except tab and
// line feed, and DEL.
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7f; }

// The escaped basic form. In the multi-line variant line feeds stay literal
// and a double quote is escaped only where it would complete a run of three.
std::string escaped_basic(std::string_view text, bool multiline) {
  std::string out = multiline ? "\"\"\"\n" : "\"";
  int quote_run = 0;
  for (char ch : text) {
    // The unsigned cast keeps UTF-8 bytes from 0x80 up out of the control range. With a signed
    // char they would be negative, and is_control would see them as below 0x20.
    auto c = static_cast<unsigned char>(ch);
    if (c != '"') quote_run = 0;
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += multiline ? "\n" : "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      case '"':
        // Five quotes in a row come out as two bare, one escaped, two bare: the third finds
        // quote_run at 2, is escaped and restarts the count. At most two bare quotes can therefore
        // stand before the closing three, which TOML reads as part of the value.
        if (!multiline || quote_run == 2) {
          out += "\\\"";
          quote_run = 0;
        } else {
          out += '"';
          ++quote_run;
        }
        break;
      default:
        if (is_control(c)) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
        } else {
          out += ch;
        }
    }
  }
  out += multiline ? "\"\"\"" : "\"";
  return out;
}

bool is_bare_key(std::string_view key) {
  // An empty key has to be quoted, so toml_key writes it as "".
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Decides between [[path]] sections and a key line. An empty array has no element to carry a
// header, so it stays a key line such as models = []; an array mixing objects with other values is
// written inline.
bool is_table_array(const OrderedJson& value) {
  if (!value.is_array() || value.empty()) return false;
  for (const auto& element : value) {
    if (!element.is_object()) return false;
  }
  return true;
}

// Deeper values are refused: the reader stops at a nesting depth of its own,
// and a file written past it could not be loaded again.
constexpr std::size_t kMaxTomlDepth = 128;

// Refuses values TOML cannot hold before any text is produced.
std::expected<void, std::string> check_representable(const OrderedJson& value, std::size_t depth = 0) {
  // The root counts as depth 0, so a value 128 levels below it passes and one at 129 is refused.
  if (depth > kMaxTomlDepth) return std::unexpected(fmt::format("nesting deeper than {} levels", kMaxTomlDepth));
  if (value.is_null()) return std::unexpected(std::string(kUnitError));
  // TOML integers are read back as signed 64-bit: 9223372036854775807 passes, 9223372036854775808
  // does not. Signed values fit by their type and need no test.
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(std::string(kRangeError));
  }
  if (value.is_structured()) {
    // Iterating an object yields its values only. Keys need no check, since toml_key can escape
    // what a bare or literal key cannot hold.
    for (const auto& element : value) {
      if (auto ok = check_representable(element, depth + 1); !ok) return ok;
    }
  }
  return {};
}

std::string format_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string text = fmt::format("{}", value);
  // A whole number such as 3.0 formats as "3", which would be read back as an integer, so ".0" is
  // added. Text like "1e+30" already reads as a float and stays as it is.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// A value as it stands inside an array or an inline table: everything on one line.
std::string inline_value(const OrderedJson& value) {
  switch (value.type()) {
    case OrderedJson::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case OrderedJson::value_t::number_integer:
      return fmt::format("{}", value.get<std::int64_t>());
    case OrderedJson::value_t::number_unsigned:
      return fmt::format("{}", value.get<std::uint64_t>());
    case OrderedJson::value_t::number_float:
      return format_float(value.get<double>());
    case OrderedJson::value_t::string:
      // A string holding a line feed may still take the multi-line form here; TOML allows that
      // inside arrays and inline tables, because the line breaks belong to the string.
      return toml_string(value.get_ref<const std::string&>());
    case OrderedJson::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ", ";
        first = false;
        out += inline_value(element);
      }
      return out + "]";
    }
    case OrderedJson::value_t::object: {
      if (value.empty()) return "{}";
      std::string out = "{ ";
      bool first = true;
      for (const auto& [key, element] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += toml_key(key) + " = " + inline_value(element);
      }
      return out + " }";
    }
    default:
      return "";  // null and binary were refused by check_representable
  }
}

// A value on a key line: arrays of two or more elements take one line each.
std::string line_value(const OrderedJson& value) {
  // Only the outermost array is spread out. Its elements go through inline_value, so [[1, 2], [3]]
  // becomes two indented lines, and an empty or one-element array stays on the key line.
  if (!value.is_array() || value.size() < 2) return inline_value(value);
  std::string out = "[\n";
  for (const auto& element : value) out += "    " + inline_value(element) + ",\n";
  return out + "]";
}

// Collects the document in one buffer as the tree is walked depth first. One writer serves one
// document: finish moves the buffer out and first_ is not reset.
class DocumentWriter {
 public:
  std::string finish() { return std::move(out_); }

  // Works in two passes, because a key line after a header belongs to that header's table: this
  // table's own keys are gathered first, and its subtables follow only after they are written. The
  // path holds the keys down to this table, is empty for the root, and is restored before
  // returning.
  void table(std::vector<std::string>& path, const OrderedJson& table, bool array_element) {
    std::string body;
    bool has_subtables = false;
    for (const auto& [key, value] : table.items()) {
      if (value.is_object() || is_table_array(value)) {
        has_subtables = true;
        continue;
      }
      body += toml_key(key) + " = " + line_value(value) + "\n";
    }
    bool root = path.empty();
    // A table holding nothing but subtables needs no header, as theirs imply it: hooks with only
    // state under it yields [hooks.state.x] alone. An empty table keeps its header, or it would
    // vanish on reading, and an array element keeps it because each [[path]] starts a new element.
    bool write = root ? !body.empty() : (array_element || !body.empty() || !has_subtables);
    if (write) {
      // The blank line goes before a table rather than after it, so the document neither starts
      // nor ends with one.
      if (!first_) out_ += "\n";
      first_ = false;
      if (!root) out_ += header(path, array_element);
      out_ += body;
    }
    for (const auto& [key, value] : table.items()) {
      if (value.is_object()) {
        path.push_back(key);
        // The parameter named table hides the method, hence the explicit this.
        this->table(path, value, false);
        path.pop_back();
      } else if (is_table_array(value)) {
        path.push_back(key);
        // Each element is written with all its subtables before the next begins. TOML attaches
        // [[providers.models]] to the latest [[providers]], so writing the elements first would
        // give every model to the last provider.
        for (const auto& element : value) this->table(path, element, true);
        path.pop_back();
      }
    }
  }

 private:
  static std::string header(const std::vector<std::string>& path, bool array_element) {
    std::string out = array_element ? "[[" : "[";
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (i > 0) out += '.';
      // Each part is quoted on its own, so a dot inside a key does not split the path: hooks,
      // state, a.b gives hooks.state."a.b".
      out += toml_key(path[i]);
    }
    out += array_element ? "]]\n" : "]\n";
    return out;
  }

  std::string out_;
  bool first_ = true;
};

// Copies a value into the ordered type, keeping the order in which the source iterates. A null is
// carried over rather than dropped, so check_representable later refuses the whole document.
OrderedJson ordered(const base::Json& value) {
  if (value.is_object()) {
    OrderedJson out = OrderedJson::object();
    for (const auto& [key, element] : value.items()) out[key] = ordered(element);
    return out;
  }
  if (value.is_array()) {
    OrderedJson out = OrderedJson::array();
    for (const auto& element : value) out.push_back(ordered(element));
    return out;
  }
  switch (value.type()) {
    case base::Json::value_t::boolean:
      return value.get<bool>();
    case base::Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case base::Json::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case base::Json::value_t::number_float:
      return value.get<double>();
    case base::Json::value_t::string:
      return value.get_ref<const std::string&>();
    default:
      return nullptr;  // null (and binary, which JSON input never holds)
  }
}

// Insertion order is the order of the lines in the file. Unset optional fields are left out, since
// a null would make the document fail.
OrderedJson model_tree(const types::ModelConfig& model) {
  OrderedJson out = OrderedJson::object();
  out["name"] = model.name;
  if (model.display_name) out["display_name"] = *model.display_name;
  out["enabled"] = model.enabled;
  if (model.context_window) out["context_window"] = *model.context_window;
  if (model.max_output_tokens) out["max_output_tokens"] = *model.max_output_tokens;
  out["capabilities"] = model.capabilities;
  return out;
}

OrderedJson provider_tree(const types::ProviderConfig& provider) {
  OrderedJson out = OrderedJson::object();
  out["id"] = provider.id;
  out["type"] = std::string(types::provider_type_name(provider.type));
  out["api_key"] = provider.api_key;
  out["base_url"] = provider.base_url;
  OrderedJson models = OrderedJson::array();
  for (const auto& model : provider.models) models.push_back(model_tree(model));
  out["models"] = std::move(models);
  return out;
}

OrderedJson config_tree(const types::AppConfig& config) {
  OrderedJson root = OrderedJson::object();
  if (config.language) root["language"] = *config.language;
  if (config.system_prompt) root["system_prompt"] = *config.system_prompt;
  if (config.system_prompt_extra) root["system_prompt_extra"] = *config.system_prompt_extra;
  OrderedJson providers = OrderedJson::array();
  for (const auto& provider : config.providers) providers.push_back(provider_tree(provider));
  root["providers"] = std::move(providers);

  // Both inner pairs start with a string, so the JSON library builds an object from them, not an
  // array of arrays.
  root["defaults"] = OrderedJson{{"provider", config.defaults.provider}, {"model", config.defaults.model}};

  const auto& c = config.compaction;
  OrderedJson compaction = OrderedJson::object();
  compaction["enabled"] = c.enabled;
  if (c.provider) compaction["provider"] = *c.provider;
  if (c.model) compaction["model"] = *c.model;
  if (c.reserve_tokens) compaction["reserve_tokens"] = *c.reserve_tokens;
  if (c.keep_recent_tokens) compaction["keep_recent_tokens"] = *c.keep_recent_tokens;
  root["compaction"] = std::move(compaction);

  if (config.channels) {
    OrderedJson channels = OrderedJson::object();
    for (std::string_view name : {"fiveg", "whatsapp", "feishu", "wecom", "weixin"}) {
      // The result is dereferenced at once, so a name added to the list must be one that channel()
      // resolves. The list's order is the order of the tables.
      const auto* value = config.channels->channel(name);
      if (*value) channels[std::string(name)] = ordered(**value);
    }
    root["channels"] = std::move(channels);
  }
  // Although set after several tables, this plain key is still printed above the first header,
  // because the writer emits a table's own keys before its subtables.
  if (config.skills_root) root["skills_root"] = *config.skills_root;

  if (!config.hooks.state.empty()) {
    OrderedJson state = OrderedJson::object();
    for (const auto& [key, hook] : config.hooks.state) {
      OrderedJson entry = OrderedJson::object();
      if (hook.enabled) entry["enabled"] = *hook.enabled;
      if (hook.trusted_hash) entry["trusted_hash"] = *hook.trusted_hash;
      state[key] = std::move(entry);
    }
    root["hooks"] = OrderedJson{{"state", std::move(state)}};
  }
  return root;
}

}  // namespace

// Tries the styles from plainest to most escaped and takes the first that holds the text
// unchanged: it's becomes "it's", a"b becomes 'a"b', and a text with both quote kinds goes between
// triple double quotes. Only text no raw style can hold, such as one with a carriage return, is
// escaped.
std::string toml_string(std::string_view text) {
  bool control = false, backslash = false, dquote = false, squote = false, newline = false;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    control |= is_control(c);
    backslash |= c == '\\';
    dquote |= c == '"';
    squote |= c == '\'';
    newline |= c == '\n';
  }
  bool dquote3 = text.find("\"\"\"") != std::string_view::npos;
  bool squote3 = text.find("'''") != std::string_view::npos;
  // TOML drops a line feed directly after opening triple quotes. The extra one is what gets
  // dropped, so a text that itself begins with a line feed keeps it.
  std::string lead = newline ? "\n" : "";
  std::string body(text);
  if (!control && !backslash && !dquote && !newline) return "\"" + body + "\"";
  if (!control && !newline && !squote) return "'" + body + "'";
  if (!control && !backslash && !dquote3) return "\"\"\"" + lead + body + "\"\"\"";
  if (!control && !squote3) return "'''" + lead + body + "'''";
  return escaped_basic(text, newline);
}

// Bare if possible, else literal when that saves escaping a backslash or double quote, else basic:
// a"b gives 'a"b', while a b gives "a b".
std::string toml_key(std::string_view key) {
  if (is_bare_key(key)) return std::string(key);
  bool plain = true, needs_quote_escape = false;
  for (char ch : key) {
    auto c = static_cast<unsigned char>(ch);
    if (is_control(c) || c == '\n' || c == '\'') plain = false;
    if (c == '\\' || c == '"') needs_quote_escape = true;
  }
  // A literal key cannot hold a line feed, so that case keeps the escaped form.
  if (plain && needs_quote_escape) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
    // `"'" + std::string(key)`.
    std::string out;
    out.reserve(key.size() + 2);
    out += '\'';
    out += key;
    out += '\'';
    return out;
  }
  return escaped_basic(key, false);
}

std::expected<std::string, std::string> write_toml_document(const OrderedJson& root) {
  // Must come before the walk, since inline_value writes nothing for a null and would leave a key
  // without a value.
  if (auto ok = check_representable(root); !ok) return std::unexpected(ok.error());
  DocumentWriter writer;
  std::vector<std::string> path;
  writer.table(path, root, false);
  return writer.finish();
}

std::expected<std::string, std::string> config_to_toml(const types::AppConfig& config) {
  return write_toml_document(config_tree(config));
}

}  // namespace vantorel::config
