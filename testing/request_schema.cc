/*
 * Checks a request body against tables of the members each chat API takes and words a refusal in
 * that service's form. check_request() parses the text, then a Walker goes down the JSON and a
 * tree of Shapes together and stops at the first Fault, whose path the format's refusal function
 * turns into a message and an error body. A body that passes goes on to rules a shape cannot
 * express, such as unique ids or signatures handed back. Groq's and Mistral's own member checks
 * run ahead of the walk. The tables are built on first use and shared by later calls.
 */
#include "testing/request_schema.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantorel::testing {

namespace {

// Members are checked in the order of the text, as the services report them.
using J = nlohmann::ordered_json;

// ---- Shapes ----

struct Shape;

// `shape` is borrowed from the Table that made it, so a member must not outlive that table.
struct Member {
  std::string name;
  const Shape* shape = nullptr;
  bool required = false;
};

// One node of a table. `kind` decides which of the other fields are read; the rest stay empty.
// Nodes refer to each other by plain pointers, so one shape can serve in several places and can
// even contain itself.
struct Shape {
  enum class Kind {
    kAny,     // any JSON value
    kString,  // a string; one of `values` when they are given
    kObject,  // an object of `members`
    kArray,   // an array of `items`
    kMap,     // an object with any keys, each value an `items`
    kTagged,  // an object whose `tag` member picks the variant
    kEither,  // the first of `alternatives` whose JSON type fits
  };
  Kind kind = Kind::kAny;
  std::vector<std::string> values;
  std::vector<Member> members;
  const Shape* items = nullptr;
  std::string tag;
  std::vector<std::pair<std::string, const Shape*>> variants;
  std::vector<const Shape*> alternatives;
};

// The shapes of one table; they point at each other, so they live as long
// as the table.
class Table {
 public:
  // A default Shape already has the kind kAny.
  const Shape* any() { return add({}); }
  // An empty list of values admits any string, not none.
  const Shape* string(std::vector<std::string> values = {}) {
    Shape s;
    s.kind = Shape::Kind::kString;
    s.values = std::move(values);
    return add(std::move(s));
  }
  // Returns a pointer to non-const, unlike the other builders, so that a shape can get its members
  // after it exists. A shape that refers to itself needs this.
  Shape* object(std::vector<Member> members) {
    Shape s;
    s.kind = Shape::Kind::kObject;
    s.members = std::move(members);
    return add(std::move(s));
  }
  const Shape* array(const Shape* items) {
    Shape s;
    s.kind = Shape::Kind::kArray;
    s.items = items;
    return add(std::move(s));
  }
  const Shape* map(const Shape* items) {
    Shape s;
    s.kind = Shape::Kind::kMap;
    s.items = items;
    return add(std::move(s));
  }
  const Shape* tagged(std::string tag, std::vector<std::pair<std::string, const Shape*>> variants) {
    Shape s;
    s.kind = Shape::Kind::kTagged;
    s.tag = std::move(tag);
    s.variants = std::move(variants);
    return add(std::move(s));
  }
  const Shape* either(std::vector<const Shape*> alternatives) {
    Shape s;
    s.kind = Shape::Kind::kEither;
    s.alternatives = std::move(alternatives);
    return add(std::move(s));
  }

 private:
  // Each shape has an allocation of its own because the builders hand out its address. In a plain
  // vector of Shape, growth would move the shapes and leave earlier pointers dangling.
  Shape* add(Shape s) {
    shapes_.push_back(std::make_unique<Shape>(std::move(s)));
    return shapes_.back().get();
  }
  std::vector<std::unique_ptr<Shape>> shapes_;
};

Member req(std::string name, const Shape* shape) { return {std::move(name), shape, true}; }
Member opt(std::string name, const Shape* shape) { return {std::move(name), shape, false}; }

// Looks at the outermost JSON type and at nothing inside, which is enough to choose between
// alternatives. An array with a bad element still fits an array shape, so the walk goes into it
// and can report the element instead of the whole value.
bool fits(const Shape& shape, const J& value) {
  switch (shape.kind) {
    case Shape::Kind::kAny: return true;
    case Shape::Kind::kString: return value.is_string();
    case Shape::Kind::kArray: return value.is_array();
    case Shape::Kind::kObject:
    case Shape::Kind::kMap:
    case Shape::Kind::kTagged: return value.is_object();
    case Shape::Kind::kEither:
      for (const Shape* alternative : shape.alternatives) {
        if (fits(*alternative, value)) return true;
      }
      return false;
  }
  return false;
}

// ---- Walking a body ----

// One step of a path: a member name, an array index, or a tagged variant.
struct PathStep {
  // kVariant marks the choice of a variant and does not go deeper into the JSON. kMapValue keeps
  // both the key and its position, since the path writers differ in what they print.
  enum class Kind { kMember, kIndex, kVariant, kMapValue };
  Kind kind;
  std::string name;
  std::size_t index = 0;
};
using Path = std::vector<PathStep>;

enum class FaultKind { kUnknownMember, kMissingMember, kBadValue, kBadTag, kBadType };

// The first thing wrong with a body, before any service's wording. For an unknown or missing
// member `shape` is the object around it; for a bad value or tag it holds the accepted choices. It
// points into a static table, so it stays valid after the walk.
struct Fault {
  FaultKind kind;
  Path path;          // of the member concerned (the unknown one, the missing one, the bad value)
  std::string name;   // the member's name as written in the body
  std::string value;  // the bad value or tag, as text
  const Shape* shape = nullptr;
};

// How a format matches member names: Gemini's reader takes a field in its
// lowerCamel or its snake_case spelling.
std::string snake_case(std::string_view name) {
  // Puts "_" before each capital and lowers it: "maxOutputTokens" gives "max_output_tokens" and
  // "topP" gives "top_p". Text already in snake_case comes back unchanged.
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back('_');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Goes through a value and its shape side by side, depth first, and returns the first fault it
// meets. It changes nothing but the path it is handed.
class Walker {
 public:
  explicit Walker(bool snake_aliases) : snake_aliases_(snake_aliases) {}

  // `path` is a stack of the steps down to `value`, empty at the top of the body. Each step is
  // pushed before going down and popped on success. After a fault the array, map and object cases
  // leave their steps on it, so a caller must use the copy inside the Fault and not go on with
  // `path`.
  std::optional<Fault> walk(const Shape& shape, const J& value, Path& path) const {
    switch (shape.kind) {
      case Shape::Kind::kAny: return std::nullopt;
      case Shape::Kind::kString:
        if (!value.is_string()) return Fault{FaultKind::kBadType, path, {}, value.dump(), &shape};
        // The type is checked first, so a number where one of a few strings is expected is a bad
        // type and not a bad value.
        if (!shape.values.empty()) {
          const auto& text = value.get_ref<const std::string&>();
          if (std::find(shape.values.begin(), shape.values.end(), text) == shape.values.end()) {
            return Fault{FaultKind::kBadValue, path, {}, text, &shape};
          }
        }
        return std::nullopt;
      case Shape::Kind::kArray: {
        if (!value.is_array()) return Fault{FaultKind::kBadType, path, {}, value.dump(), &shape};
        for (std::size_t i = 0; i < value.size(); ++i) {
          path.push_back({PathStep::Kind::kIndex, {}, i});
          if (auto fault = walk(*shape.items, value[i], path)) return fault;
          path.pop_back();
        }
        return std::nullopt;
      }
      case Shape::Kind::kMap: {
        if (!value.is_object()) return Fault{FaultKind::kBadType, path, {}, value.dump(), &shape};
        // The position is counted along with the key because Gemini's messages name a map entry by
        // its place. ordered_json keeps the order of the text, so the count follows the body as
        // sent.
        std::size_t i = 0;
        for (auto it = value.begin(); it != value.end(); ++it, ++i) {
          path.push_back({PathStep::Kind::kMapValue, it.key(), i});
          if (auto fault = walk(*shape.items, it.value(), path)) return fault;
          path.pop_back();
        }
        return std::nullopt;
      }
      case Shape::Kind::kObject: return walk_object(shape, value, path);
      case Shape::Kind::kTagged: {
        if (!value.is_object()) return Fault{FaultKind::kBadType, path, {}, value.dump(), &shape};
        auto it = value.find(shape.tag);
        if (it == value.end()) {
          // The missing tag is added to a copy, which leaves the walker's own stack as it was.
          Path missing = path;
          missing.push_back({PathStep::Kind::kMember, shape.tag, 0});
          return Fault{FaultKind::kMissingMember, std::move(missing), shape.tag, {}, &shape};
        }
        // A tag that is no string is compared by its JSON text: 5 becomes "5", matches no variant
        // of that other name and ends as a bad tag with "5" as its value.
        const std::string tag = it->is_string() ? it->get<std::string>() : it->dump();
        for (const auto& [name, variant] : shape.variants) {
          if (name != tag) continue;
          path.push_back({PathStep::Kind::kVariant, name, 0});
          // The variant is checked against the same object, tag included. That is why the variant
          // shapes below list "type" as a member; without it the walk would refuse the tag as
          // unknown.
          auto fault = walk(*variant, value, path);
          path.pop_back();
          return fault;
        }
        // The path stops at the object that holds the tag; the tag's name travels in `name`.
        return Fault{FaultKind::kBadTag, path, shape.tag, tag, &shape};
      }
      case Shape::Kind::kEither:
        for (const Shape* alternative : shape.alternatives) {
          // The first alternative whose type fits decides, and its fault is final. Later
          // alternatives are not tried, so their order matters when more than one can fit.
          if (fits(*alternative, value)) return walk(*alternative, value, path);
        }
        return Fault{FaultKind::kBadType, path, {}, value.dump(), &shape};
    }
    return std::nullopt;
  }

 private:
  // With aliases on, both "topP" and "top_p" find the member "topP". With aliases off, the
  // spelling must match exactly.
  const Member* find_member(const Shape& shape, const std::string& key) const {
    for (const auto& member : shape.members) {
      if (member.name == key || (snake_aliases_ && snake_case(member.name) == key)) return &member;
    }
    return nullptr;
  }

  // Two passes: first the members the body has, in its own order, then the required ones it lacks,
  // in the table's order. A body with an unknown member and a missing one is therefore refused for
  // the unknown one, and so is one with a fault deeper inside a member.
  std::optional<Fault> walk_object(const Shape& shape, const J& value, Path& path) const {
    if (!value.is_object()) return Fault{FaultKind::kBadType, path, {}, value.dump(), &shape};
    for (auto it = value.begin(); it != value.end(); ++it) {
      const Member* member = find_member(shape, it.key());
      if (member == nullptr) {
        Path at = path;
        at.push_back({PathStep::Kind::kMember, it.key(), 0});
        // The name is kept as the body spells it, since the refusal quotes it back.
        return Fault{FaultKind::kUnknownMember, std::move(at), it.key(), {}, &shape};
      }
      // A known member goes on the path under the table's spelling, even when the body used the
      // alias.
      path.push_back({PathStep::Kind::kMember, member->name, 0});
      if (auto fault = walk(*member->shape, it.value(), path)) return fault;
      path.pop_back();
    }
    for (const auto& member : shape.members) {
      if (!member.required) continue;
      // Either spelling satisfies a required member where aliases are on. Presence is all that
      // counts here; the value went through its own shape in the first pass.
      bool present = value.contains(member.name) || (snake_aliases_ && value.contains(snake_case(member.name)));
      if (present) continue;
      Path at = path;
      at.push_back({PathStep::Kind::kMember, member.name, 0});
      return Fault{FaultKind::kMissingMember, std::move(at), member.name, {}, &shape};
    }
    return std::nullopt;
  }

  bool snake_aliases_;
};

// Joins with commas and a final "or": a, b and c give 'a', 'b' or 'c', two values give 'a' or 'b',
// and one stands alone.
std::string quoted_list(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += i + 1 == values.size() ? " or " : ", ";
    out += "'" + values[i] + "'";
  }
  return out;
}

// ---- Anthropic Messages ----

const Shape& anthropic_request() {
  // The lambda runs once, on the first call, and C++ makes other threads wait for it. The table
  // inside is static as well, because the returned shape and the ones it points to must live on
  // after the lambda ends.
  static const auto* const kRequest = [] {
    static Table t;
    const Shape* any = t.any();
    const Shape* text = t.string();
    const Shape* cache_control = t.object({req("type", t.string({"ephemeral"})), opt("ttl", text)});
    const Shape* text_block = t.object({req("type", text), req("text", text), opt("cache_control", cache_control)});
    const Shape* image_source =
        t.object({req("type", t.string({"base64"})), req("media_type", text), req("data", text)});
    const Shape* image_block =
        t.object({req("type", text), req("source", image_source), opt("cache_control", cache_control)});
    // The content of a tool result takes fewer kinds of block than a message does: text and
    // images.
    const Shape* result_part = t.tagged("type", {{"text", text_block}, {"image", image_block}});
    // "content" may be left out, be plain text, or be a list of blocks. A string goes to the first
    // alternative and an array to the second; another type fits neither and is a bad type.
    const Shape* tool_result =
        t.object({req("type", text), req("tool_use_id", text), opt("content", t.either({text, t.array(result_part)})),
                  opt("is_error", any), opt("cache_control", cache_control)});
    const Shape* tool_use = t.object({req("type", text), req("id", text), req("name", text), req("input", any),
                                      opt("cache_control", cache_control)});
    const Shape* thinking = t.object(
        {req("type", text), req("thinking", text), req("signature", text), opt("cache_control", cache_control)});
    const Shape* redacted = t.object({req("type", text), req("data", text), opt("cache_control", cache_control)});
    // The tag picks the shape, so each kind of block has its own required members: "thinking" must
    // bring a signature, while "redacted_thinking" must bring data instead.
    const Shape* block = t.tagged("type", {{"text", text_block},
                                           {"image", image_block},
                                           {"tool_use", tool_use},
                                           {"tool_result", tool_result},
                                           {"thinking", thinking},
                                           {"redacted_thinking", redacted}});
    const Shape* message =
        t.object({req("role", t.string({"user", "assistant"})), req("content", t.either({text, t.array(block)}))});
    const Shape* tool = t.object(
        {req("name", text), opt("description", text), req("input_schema", any), opt("cache_control", cache_control)});
    const Shape* thinking_config =
        t.object({req("type", t.string({"enabled", "disabled"})), opt("budget_tokens", any)});
    // Members given as `any` are checked by name and presence alone, so "max_tokens" must be there
    // but may hold any JSON value. A member not listed here is refused, which means that a new
    // request member has to be added to this table first.
    return t.object({req("model", text), req("max_tokens", any), req("messages", t.array(message)),
                     opt("system", t.either({text, t.array(text_block)})), opt("tools", t.array(tool)),
                     opt("tool_choice", any), opt("temperature", any), opt("top_p", any), opt("top_k", any),
                     opt("stop_sequences", any), opt("stream", any), opt("thinking", thinking_config),
                     opt("metadata", t.object({opt("user_id", any)}))});
  }();
  return *kRequest;
}

// "messages.1.content.0.thinking.signature": members and indices joined by
// dots, a tagged block named by its tag.
std::string anthropic_path(const Path& path) {
  std::string out;
  for (const auto& step : path) {
    if (!out.empty()) out += ".";
    // A variant adds its name after the index, so a bad block 0 of message 1 reads
    // "messages.1.content.0.text" before the member's own name.
    out += step.kind == PathStep::Kind::kIndex ? std::to_string(step.index) : step.name;
  }
  return out;
}

// Words a fault as a path and a detail, and wraps the same message in the JSON error body.
// `fault.shape` must be the shape the walker stored, because the lists of accepted values and tags
// are read from it.
RequestRefusal anthropic_refusal(const Fault& fault) {
  const std::string at = anthropic_path(fault.path);
  std::string detail;
  switch (fault.kind) {
    case FaultKind::kUnknownMember: detail = "Extra inputs are not permitted"; break;
    case FaultKind::kMissingMember: detail = "Field required"; break;
    case FaultKind::kBadValue: detail = "Input should be " + quoted_list(fault.shape->values); break;
    case FaultKind::kBadTag: {
      std::vector<std::string> tags;
      // The tags are listed in the order of the table.
      for (const auto& [name, variant] : fault.shape->variants) tags.push_back(name);
      detail = "Input tag '" + fault.value + "' found using '" + fault.name +
               "' does not match any of the expected tags: " + quoted_list(tags);
      break;
    }
    case FaultKind::kBadType:
      // Strings and lists have their own wording; the remaining kinds share the last one.
      detail = fault.shape->kind == Shape::Kind::kString  ? "Input should be a valid string"
               : fault.shape->kind == Shape::Kind::kArray ? "Input should be a valid list"
                                                          : "Input should be a valid dictionary";
      break;
  }
  RequestRefusal refusal;
  // A fault of the body itself, such as an array in place of the object, has an empty path, and
  // then the detail stands without a leading ": ".
  refusal.message = at.empty() ? detail : at + ": " + detail;
  refusal.body =
      nlohmann::json{{"type", "error"}, {"error", {{"type", "invalid_request_error"}, {"message", refusal.message}}}}
          .dump();
  return refusal;
}

// ---- Gemini generateContent ----

const Shape& gemini_request() {
  // Built once and kept for the life of the program, in the same way as the Anthropic table.
  static const auto* const kRequest = [] {
    static Table t;
    const Shape* any = t.any();
    const Shape* text = t.string();
    const Shape* strings = t.array(text);
    // The schema of function parameters, recursively.
    Shape* schema = t.object({});
    // Filled in after the shape exists because "items", "properties" and "anyOf" point back to it.
    // Keywords outside this list, for instance "additionalProperties", are refused as unknown.
    // "properties" is a map, so the names of the parameters themselves are free.
    schema->members = {opt("type", text),
                       opt("format", text),
                       opt("title", text),
                       opt("description", text),
                       opt("nullable", any),
                       opt("enum", strings),
                       opt("items", schema),
                       opt("properties", t.map(schema)),
                       opt("required", strings),
                       opt("minItems", any),
                       opt("maxItems", any),
                       opt("minProperties", any),
                       opt("maxProperties", any),
                       opt("minLength", any),
                       opt("maxLength", any),
                       opt("pattern", text),
                       opt("minimum", any),
                       opt("maximum", any),
                       opt("anyOf", t.array(schema)),
                       opt("propertyOrdering", strings),
                       opt("default", any),
                       opt("example", any)};
    // A part has no tag: what it is follows from which members it has. All of them are optional
    // here, so a text part can carry "thoughtSignature" beside its text.
    const Shape* part =
        t.object({opt("text", text), opt("inlineData", t.object({req("mimeType", text), req("data", text)})),
                  opt("functionCall", t.object({opt("id", text), req("name", text), opt("args", any)})),
                  opt("functionResponse", t.object({opt("id", text), req("name", text), req("response", any)})),
                  opt("thought", any), opt("thoughtSignature", text)});
    // "role" may be left out, but if given it must be one of the two; gemini_refusal() has a
    // wording of its own for that case.
    const Shape* content = t.object({opt("role", t.string({"user", "model"})), req("parts", t.array(part))});
    // "parametersJsonSchema" takes any JSON Schema, in place of "parameters".
    const Shape* declaration = t.object(
        {req("name", text), opt("description", text), opt("parameters", schema), opt("parametersJsonSchema", any)});
    const Shape* tool = t.object({opt("functionDeclarations", t.array(declaration))});
    const Shape* thinking = t.object({opt("thinkingBudget", any), opt("includeThoughts", any)});
    const Shape* generation =
        t.object({opt("temperature", any), opt("maxOutputTokens", any), opt("topP", any), opt("topK", any),
                  opt("stopSequences", strings), opt("thinkingConfig", thinking)});
    // Just "contents" is required. The walk for this format runs with aliases on, so
    // "system_instruction" passes as well as "systemInstruction".
    return t.object({req("contents", t.array(content)),
                     opt("systemInstruction", t.object({opt("role", text), req("parts", t.array(part))})),
                     opt("tools", t.array(tool)), opt("toolConfig", any), opt("generationConfig", generation)});
  }();
  return *kRequest;
}

// "tools[0].function_declarations[6].parameters.properties[3].value": field
// names in snake_case, indices in brackets, a map entry by its position.
std::string gemini_path(const Path& path) {
  std::string out;
  for (const auto& step : path) {
    // Brackets attach to the name before them without a dot. A fault in the second entry of
    // "properties" reads "properties[1].value", whatever that entry's key is.
    switch (step.kind) {
      case PathStep::Kind::kIndex: out += "[" + std::to_string(step.index) + "]"; break;
      case PathStep::Kind::kMapValue: out += "[" + std::to_string(step.index) + "].value"; break;
      case PathStep::Kind::kMember:
      case PathStep::Kind::kVariant:
        if (!out.empty()) out += ".";
        out += snake_case(step.name);
        break;
    }
  }
  return out;
}

// Tests the kinds in turn, and the last branch takes what is left: a bad type, a bad tag, or a bad
// value outside "role".
RequestRefusal gemini_refusal(const Fault& fault) {
  RequestRefusal refusal;
  if (fault.kind == FaultKind::kUnknownMember) {
    // An unknown member is reported against the object around it, so its own step is dropped. The
    // path has at least that one step, since walk_object() adds it before it reports. At the top
    // of the body the parent is empty and the "at" clause is left out.
    Path parent(fault.path.begin(), fault.path.end() - 1);
    const std::string at = gemini_path(parent);
    refusal.message = "Invalid JSON payload received. Unknown name \"" + fault.name + "\"" +
                      (at.empty() ? std::string() : " at '" + at + "'") + ": Cannot find field.";
  } else if (fault.kind == FaultKind::kBadValue && !fault.path.empty() && fault.path.back().name == "role") {
    refusal.message = "Please use a valid role: user, model.";
  } else if (fault.kind == FaultKind::kMissingMember) {
    refusal.message = "* GenerateContentRequest." + gemini_path(fault.path) + ": Field is required.";
  } else {
    // The value is JSON text for a bad type, so a string there keeps its quotes.
    refusal.message = "Invalid value at '" + gemini_path(fault.path) + "', " + fault.value;
  }
  refusal.body =
      nlohmann::json{{"error", {{"code", 400}, {"message", refusal.message}, {"status", "INVALID_ARGUMENT"}}}}.dump();
  return refusal;
}

// ---- OpenAI-style chat completions ----

// `details`: OpenRouter's form, whose messages may also hand back
// "reasoning_details"; `extra`: Gemini's, whose calls may carry
// "extra_content".
const Shape& openai_request(bool details, bool extra = false) {
  // Builds one flavour of the request into the table it is given. The lambda captures nothing, and
  // the two flags decide which optional members are added before the shapes are made.
  static const auto make = [](Table& t, bool with_details, bool with_extra) {
    const Shape* any = t.any();
    const Shape* text = t.string();
    const Shape* text_part = t.object({req("type", text), req("text", text)});
    const Shape* image_part =
        t.object({req("type", text), req("image_url", t.object({req("url", text), opt("detail", text)}))});
    // "text" and "image_url" are the two kinds of content part; another "type" is a bad tag.
    const Shape* part = t.tagged("type", {{"text", text_part}, {"image_url", image_part}});
    std::vector<Member> call_members = {req("id", text), req("type", t.string({"function"})),
                                        req("function", t.object({req("name", text), req("arguments", text)}))};
    // Added before the list is moved into the shape on the next line; later additions would not
    // reach it.
    if (with_extra) call_members.push_back(opt("extra_content", any));
    const Shape* call = t.object(std::move(call_members));
    // "reasoning" and "reasoning_content" hand a model's reasoning back to
    // the OpenAI-compatible services that document them.
    std::vector<Member> members = {req("role", t.string({"system", "developer", "user", "assistant", "tool"})),
                                   opt("content", t.either({text, t.array(part), any})),
                                   opt("name", text),
                                   opt("tool_calls", t.array(call)),
                                   opt("tool_call_id", text),
                                   opt("refusal", any),
                                   opt("reasoning", text),
                                   opt("reasoning_content", text)};
    if (with_details) members.push_back(opt("reasoning_details", t.array(any)));
    // Among the alternatives of "content" above, `any` stands last: null and other values pass,
    // while a string or an array is taken by the alternative before it. If `any` came first, the
    // parts of an array would go unchecked.
    const Shape* message = t.object(std::move(members));
    const Shape* function =
        t.object({req("name", text), opt("description", text), opt("parameters", any), opt("strict", any)});
    const Shape* tool = t.object({req("type", t.string({"function"})), req("function", function)});
    return t.object({req("model", text),
                     req("messages", t.array(message)),
                     opt("max_tokens", any),
                     opt("max_completion_tokens", any),
                     opt("stream", any),
                     opt("stream_options", t.object({opt("include_usage", any)})),
                     opt("tools", t.array(tool)),
                     opt("tool_choice", any),
                     opt("parallel_tool_calls", any),
                     opt("temperature", any),
                     opt("top_p", any),
                     opt("n", any),
                     opt("stop", any),
                     opt("presence_penalty", any),
                     opt("frequency_penalty", any),
                     opt("logit_bias", any),
                     opt("logprobs", any),
                     opt("top_logprobs", any),
                     opt("seed", any),
                     opt("user", any),
                     opt("response_format", any),
                     opt("reasoning_effort", any),
                     opt("metadata", any),
                     opt("store", any),
                     opt("service_tier", any)});
  };
  // One table for each flavour, all static, since the shapes returned point into them. All three
  // are built on the first call, whichever flavour it asks for.
  static Table plain_table;
  static Table details_table;
  static Table extra_table;
  static const Shape* const kPlain = make(plain_table, false, false);
  static const Shape* const kDetails = make(details_table, true, false);
  static const Shape* const kExtra = make(extra_table, false, true);
  // `details` wins if both flags are set; check_request() sets at most one, as each stands for a
  // different service.
  return details ? *kDetails : extra ? *kExtra : *kPlain;
}

// "messages[1].tool_calls[0]": members joined by dots, indices in brackets.
std::string openai_path(const Path& path) {
  std::string out;
  for (const auto& step : path) {
    // A variant adds nothing to the path. An image part without its address reads
    // "messages[0].content[1].image_url.url", where printing the variant would give "image_url"
    // twice.
    if (step.kind == PathStep::Kind::kIndex) {
      out += "[" + std::to_string(step.index) + "]";
    } else if (step.kind != PathStep::Kind::kVariant) {
      if (!out.empty()) out += ".";
      out += step.name;
    }
  }
  return out;
}

// Words a fault in the OpenAI style. A member unknown at the top of the body and one unknown
// deeper down get different sentences.
RequestRefusal openai_refusal(const Fault& fault) {
  RequestRefusal refusal;
  switch (fault.kind) {
    case FaultKind::kUnknownMember:
      // One step means that the member sits directly in the body: "foo" there is an unrecognized
      // argument, while "foo" in the first message is reported against 'messages[0]'.
      if (fault.path.size() == 1) {
        refusal.message = "Unrecognized request argument supplied: " + fault.name;
      } else {
        Path parent(fault.path.begin(), fault.path.end() - 1);
        refusal.message = "Additional properties are not allowed ('" + fault.name + "' was unexpected) - '" +
                          openai_path(parent) + "'";
      }
      break;
    case FaultKind::kMissingMember:
      refusal.message = "Missing required parameter: '" + openai_path(fault.path) + "'.";
      break;
    case FaultKind::kBadValue:
    case FaultKind::kBadTag:
      refusal.message = "Invalid value: '" + fault.value + "'. Supported values are: " +
                        quoted_list(fault.kind == FaultKind::kBadValue ? fault.shape->values : [&] {
                          std::vector<std::string> tags;
                          for (const auto& [name, variant] : fault.shape->variants) tags.push_back(name);
                          return tags;
                        }()) +
                        ".";
      break;
    case FaultKind::kBadType: refusal.message = "Invalid type for '" + openai_path(fault.path) + "'."; break;
  }
  refusal.body = nlohmann::json{{"error", {{"message", refusal.message}, {"type", "invalid_request_error"}}}}.dump();
  return refusal;
}

// ---- Rules beyond the shapes ----

RequestRefusal anthropic_invalid_request(std::string message) {
  RequestRefusal refusal;
  refusal.message = std::move(message);
  refusal.body =
      nlohmann::json{{"type", "error"}, {"error", {{"type", "invalid_request_error"}, {"message", refusal.message}}}}
          .dump();
  return refusal;
}

// The pattern a tool_use id and the tool_use_id of a result must match.
bool anthropic_id(const std::string& id) {
  // The test for empty comes first because all_of is true for an empty range. The ranges are
  // spelled out, so the locale has no say and a letter outside ASCII fails.
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Anthropic: ids of letters, digits, "_" and "-", each tool_use id once in
// the whole conversation.
std::optional<RequestRefusal> anthropic_rules(const J& body) {
  // Goes through the blocks in order and returns at the first offence. For each block the pattern
  // of its id is tested before its uniqueness. Blocks are read with value(), which throws on
  // anything but an object; the shape check that runs before this guarantees objects.
  auto messages = body.find("messages");
  if (messages == body.end() || !messages->is_array()) return std::nullopt;
  // Kept across all messages, since an id may not come back in a later one either.
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < messages->size(); ++i) {
    // value() returns a new object, and binding it to a const reference keeps it alive for the
    // pass. Content given as plain text has no blocks and is skipped.
    const J& content = (*messages)[i].value("content", J());
    if (!content.is_array()) continue;
    for (std::size_t j = 0; j < content.size(); ++j) {
      const J& block = content[j];
      const std::string at = "messages." + std::to_string(i) + ".content." + std::to_string(j);
      const std::string type = block.value("type", "");
      for (const char* key : {"id", "tool_use_id"}) {
        // Each kind of block has one id to test: a call its "id", a result its "tool_use_id".
        // Other kinds match neither and pass.
        const bool named = (type == "tool_use" && std::string_view(key) == "id") ||
                           (type == "tool_result" && std::string_view(key) == "tool_use_id");
        if (!named || !block.contains(key) || !block[key].is_string() || anthropic_id(block[key])) continue;
        return anthropic_invalid_request(at + "." + type + "." + key +
                                         ": String should match pattern '^[a-zA-Z0-9_-]+$'");
      }
      if (type != "tool_use" || !block.contains("id") || !block["id"].is_string()) continue;
      const std::string id = block["id"].get<std::string>();
      // Results repeat the id of their call by design, so the ids of calls alone are collected. If
      // messages 1 and 3 both call under "a", the second is refused at "messages.3".
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
        ids.push_back(id);
        continue;
      }
      return anthropic_invalid_request(at + ": `tool_use` ids must be unique");
    }
  }
  return std::nullopt;
}

// Gemini: the function responses of a user turn answer the function calls
// of the model turn right before it, in order, under the same names.
std::optional<RequestRefusal> gemini_rules(const J& body) {
  auto contents = body.find("contents");
  if (contents == body.end() || !contents->is_array()) return std::nullopt;
  // The calls of the content just before the one being looked at.
  std::vector<std::string> calls;
  for (const J& content : *contents) {
    const J& parts = content.value("parts", J::array());
    if (!parts.is_array()) continue;
    std::vector<std::string> names;
    std::vector<std::string> responses;
    for (const J& part : parts) {
      if (part.contains("functionCall")) names.push_back(part["functionCall"].value("name", ""));
      if (part.contains("functionResponse")) responses.push_back(part["functionResponse"].value("name", ""));
    }
    // Compared by position, up to the end of the shorter list. After calls f and g, responses g
    // and f fail at once, because position 0 holds "g" where "f" was called.
    for (std::size_t i = 0; i < responses.size() && i < calls.size(); ++i) {
      if (responses[i] == calls[i]) continue;
      RequestRefusal refusal;
      refusal.message = "Request contains an invalid argument.";
      refusal.body =
          nlohmann::json{{"error", {{"code", 400}, {"message", refusal.message}, {"status", "INVALID_ARGUMENT"}}}}
              .dump();
      return refusal;
    }
    // Replaced after the comparison, so a turn's responses are held against the turn before and
    // not against its own calls. A turn without calls empties the list.
    calls = std::move(names);
  }
  return std::nullopt;
}

// An OpenAI-style refusal: {"error": {"message", "type":
// "invalid_request_error"} and the service's other `members`}.
RequestRefusal invalid_request(std::string message, nlohmann::json members = nlohmann::json::object()) {
  RequestRefusal refusal;
  refusal.message = std::move(message);
  nlohmann::json error = {{"message", refusal.message}, {"type", "invalid_request_error"}};
  // update() overwrites members of the same name, so `members` can add "param" and "code" and
  // would also replace "type" if it named it.
  error.update(members);
  refusal.body = nlohmann::json{{"error", std::move(error)}}.dump();
  return refusal;
}

// Gives a reference into `body`, or to a static empty array when there is no list, so callers can
// loop without a test of their own. The reference is valid as long as `body` is.
const J& messages_of(const J& body) {
  static const J kNone = J::array();
  auto messages = body.find("messages");
  return messages != body.end() && messages->is_array() ? *messages : kNone;
}

// OpenAI: the reasoning models (o1, o3, o4-mini, gpt-5, ...) take the output
// limit as "max_completion_tokens" only; OpenAI and Azure take tool-call
// ids of at most 40 characters.
std::optional<RequestRefusal> openai_rules(const J& body) {
  const std::string model = body.value("model", "");
  // "o3-mini" counts because a digit from 1 to 9 follows the "o"; "openai/x" does not. The size is
  // tested before the second character is read.
  const bool reasoning_model =
      model.starts_with("gpt-5") || (model.size() >= 2 && model[0] == 'o' && model[1] >= '1' && model[1] <= '9');
  // The presence of the member is what is refused, whatever its value.
  if (reasoning_model && body.contains("max_tokens")) {
    return invalid_request(
        "Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' instead.",
        {{"param", "max_tokens"}, {"code", "unsupported_parameter"}});
  }
  constexpr std::size_t kMaxId = 40;
  const J& messages = messages_of(body);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // Gathers the ids of one message with the path of each, the result's id first and then those
    // of the calls, so that a single check below words the refusal for both.
    std::vector<std::pair<std::string, std::string>> ids;  // path, id
    const std::string at = "messages[" + std::to_string(i) + "]";
    if (const J& id = messages[i].value("tool_call_id", J()); id.is_string())
      ids.emplace_back(at + ".tool_call_id", id);
    if (const J& calls = messages[i].value("tool_calls", J()); calls.is_array()) {
      for (std::size_t k = 0; k < calls.size(); ++k) {
        if (const J& id = calls[k].value("id", J()); id.is_string()) {
          ids.emplace_back(at + ".tool_calls[" + std::to_string(k) + "].id", id);
        }
      }
    }
    for (const auto& [path, id] : ids) {
      // Exactly 40 passes and 41 is refused. The length is counted in bytes.
      if (id.size() <= kMaxId) continue;
      return invalid_request("Invalid '" + path +
                                 "': string too long. Expected a string with maximum length 40, but got a string "
                                 "with length " +
                                 std::to_string(id.size()) + " instead.",
                             {{"param", path}, {"code", "string_above_max_length"}});
    }
  }
  return std::nullopt;
}

// OpenRouter: Gemini models want the signature of each step's calls back,
// carried by the encrypted entry of "reasoning_details" that names the
// step's first call.
std::optional<RequestRefusal> openrouter_rules(const J& body) {
  const std::string model = body.value("model", "");
  // Matches anywhere in the name, so a prefix such as "google/" does not matter. Other models are
  // not held to this rule.
  if (model.find("gemini-3") == std::string::npos) return std::nullopt;
  const J& messages = messages_of(body);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const J& calls = messages[i].value("tool_calls", J());
    if (!calls.is_array() || calls.empty()) continue;
    // The first call stands for the whole step; further calls in the same message need no entry of
    // their own.
    const J first = calls[0].value("id", J());
    bool signed_call = false;
    for (const J& entry : messages[i].value("reasoning_details", J::array())) {
      // Entries of "reasoning_details" may be any JSON value as far as the shape goes, so
      // is_object() must come before value(), which throws on other types. An entry counts when it
      // has the encrypted type, the id of the first call and a string as its data.
      if (entry.is_object() && entry.value("type", "") == "reasoning.encrypted" && entry.value("id", J()) == first &&
          entry.value("data", J()).is_string()) {
        signed_call = true;
      }
    }
    // A message without "reasoning_details" gets an empty list, finds no entry and is refused
    // below.
    if (signed_call) continue;
    const std::string name = calls[0].value("function", J::object()).value("name", "");
    RequestRefusal refusal;
    // The position in the text counts messages from 1, so a faulty message at index 1 is reported
    // as position 2.
    refusal.message =
        "Gemini models require OpenRouter reasoning details to be preserved in each request. Please refer to our "
        "docs: https://openrouter.ai/docs/guides/best-practices/reasoning-tokens#preserving-reasoning-blocks. "
        "Upstream error: {\n  \"error\": {\n    \"code\": 400,\n    \"message\": \"Function call is missing a "
        "thought_signature in functionCall parts. This is required for tools to work correctly, and missing "
        "thought_signature may lead to degraded model performance. Additional data, function call `default_api:" +
        name + "` , position " + std::to_string(i + 1) +
        ". Please refer to https://ai.google.dev/gemini-api/docs/thought-signatures for more details.\",\n    "
        "\"status\": \"INVALID_ARGUMENT\"\n  }\n}\n";
    // The top-level message is a general one; the detailed text goes in "raw" under "metadata".
    // `refusal.message` keeps the detailed one.
    refusal.body = nlohmann::json{{"error",
                                   {{"message", "Provider returned error"},
                                    {"code", 400},
                                    {"metadata", {{"raw", refusal.message}, {"provider_name", "Google AI Studio"}}}}}}
                       .dump();
    return refusal;
  }
  return std::nullopt;
}

// Groq: strict about the members of a message; "reasoning" only for the
// models that reason.
std::optional<RequestRefusal> groq_rules(const J& body) {
  const std::string model = body.value("model", "");
  // Prefixes, so the sizes and versions of a model family are covered by one test.
  const bool reasoning_model = model.starts_with("openai/gpt-oss") || model.starts_with("qwen/qwen3");
  const J& messages = messages_of(body);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const J& message = messages[i];
    if (!message.is_object()) continue;
    const std::string role = message.value("role", "");
    const std::string at = "messages." + std::to_string(i);
    // Refused for every model, reasoning or not. The shape table accepts "reasoning_content" and
    // would word "reasoning_details" in OpenAI's style, so this has to run before the walk for
    // Groq's wording to show.
    for (const char* member : {"reasoning_content", "reasoning_details"}) {
      if (!message.contains(member)) continue;
      return invalid_request("'" + at + "' : for 'role:" + role + "' the following must be satisfied[('" + at +
                             "' : property '" + member + "' is unsupported)]");
    }
    // The presence of "reasoning" is enough here, even if its text is empty.
    if (message.contains("reasoning") && !reasoning_model) {
      return invalid_request("messages[" + std::to_string(i) +
                             "].reasoning: reasoning is not supported with this model");
    }
  }
  return std::nullopt;
}

// The index of the first assistant message that called tools without
// "reasoning_content" (an empty text counts: the documented fix for a turn
// without reasoning).
std::optional<std::size_t> call_without_reasoning(const J& body) {
  // Messages that called no tool are passed over, whatever reasoning they carry or lack. A null or
  // absent "reasoning_content" is no string and counts as missing; "" is a string and passes.
  const J& messages = messages_of(body);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const J& calls = messages[i].value("tool_calls", J());
    if (!calls.is_array() || calls.empty()) continue;
    if (!messages[i].value("reasoning_content", J()).is_string()) return i;
  }
  return std::nullopt;
}

// DeepSeek: in thinking mode (every model but "deepseek-chat") the
// reasoning of a message that called tools goes back with it.
std::optional<RequestRefusal> deepseek_rules(const J& body) {
  // The whole name must be "deepseek-chat"; a longer name that begins that way is held to the
  // rule.
  if (body.value("model", "") == "deepseek-chat") return std::nullopt;
  // Tests whether an index was found, not its value, so a hit at index 0 counts.
  if (!call_without_reasoning(body)) return std::nullopt;
  return invalid_request("The `reasoning_content` in the thinking mode must be passed back to the API.",
                         {{"param", nullptr}, {"code", "invalid_request_error"}});
}

// Moonshot: the same for its thinking models, in its words.
std::optional<RequestRefusal> moonshot_rules(const J& body) {
  if (body.value("model", "").find("thinking") == std::string::npos) return std::nullopt;
  // The index counts all messages: with a user message first and the faulty call right after it,
  // the refusal names index 1.
  auto at = call_without_reasoning(body);
  if (!at) return std::nullopt;
  return invalid_request(
      "thinking is enabled but reasoning_content is missing in assistant tool call message at index " +
      std::to_string(*at));
}

// Mistral validates its body strictly: a member its reference does not
// document is refused with 422 and the validator's "extra_forbidden" detail,
// e.g. for "stream_options", which other services take.
std::optional<RequestRefusal> mistral_members(const J& body) {
  // The members accepted at the top of the body. The shape table is shared with other services and
  // knows "stream_options" and "seed", which this list leaves out, so the check must come before
  // the walk.
  static const std::set<std::string> kTop = {
      "model",          "temperature",       "top_p",         "max_tokens",       "stream",
      "stop",           "random_seed",       "messages",      "response_format",  "tools",
      "tool_choice",    "presence_penalty",  "frequency_penalty", "n",          "prediction",
      "parallel_tool_calls", "prompt_mode",  "safe_prompt"};
  // Which members a message may have depends on its role. "reasoning_content" is in none of the
  // lists, so a message with one of these four roles is refused for it.
  static const std::map<std::string, std::set<std::string>> kMessage = {
      {"system", {"role", "content"}},
      {"user", {"role", "content"}},
      {"assistant", {"role", "content", "tool_calls", "prefix"}},
      {"tool", {"role", "content", "tool_call_id", "name"}}};
  static const std::set<std::string> kCall = {"id", "type", "function", "index"};
  static const std::set<std::string> kFunction = {"name", "arguments"};
  // Builds the 422 answer for one member. `loc` is its place below "body" and `input` the value
  // found there, which the detail repeats. The dotted message prints strings bare and numbers in
  // digits, as in "body.messages.2.assistant.reasoning_content".
  const auto refuse = [](J loc, const J& input) {
    J where = J::array({"body"});
    for (const auto& step : loc) where.push_back(step);
    std::string dotted;
    for (const auto& step : where) dotted += (dotted.empty() ? "" : ".") + (step.is_string() ? step.get<std::string>() : step.dump());
    RequestRefusal refusal;
    // Set here because this refusal is a 422; the other refusals leave the status at its default.
    refusal.status = 422;
    refusal.message = dotted + ": Extra inputs are not permitted";
    refusal.body = J{{"object", "error"},
                     {"message",
                      {{"detail", J::array({J{{"type", "extra_forbidden"},
                                              {"loc", where},
                                              {"msg", "Extra inputs are not permitted"},
                                              {"input", input}}})}}},
                     {"type", "invalid_request_error"}}
                       .dump();
    return refusal;
  };
  // A body that is no object is left to the shape check, which refuses it as a bad type.
  if (!body.is_object()) return std::nullopt;
  for (auto it = body.begin(); it != body.end(); ++it) {
    if (kTop.contains(it.key())) continue;
    // The validator names the first member inside an object it does not know.
    if (it.value().is_object() && !it.value().empty()) {
      // For "stream_options": {"include_usage": true} the place is
      // "body.stream_options.include_usage" and the input is true. An empty object or a plain
      // value is named by its own key instead.
      return refuse(J::array({it.key(), it.value().begin().key()}), it.value().begin().value());
    }
    return refuse(J::array({it.key()}), it.value());
  }
  const J& messages = messages_of(body);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const J& message = messages[i];
    if (!message.is_object()) continue;
    const std::string role = message.value("role", "");
    auto allowed = kMessage.find(role);
    // A role without a list, such as "developer", is passed over here and left to the shape check.
    if (allowed == kMessage.end()) continue;
    for (auto it = message.begin(); it != message.end(); ++it) {
      // The role is part of the place although the body has no member of that name: it names the
      // variant of message that was checked.
      if (!allowed->second.contains(it.key())) return refuse(J::array({"messages", i, role, it.key()}), it.value());
    }
    const J& calls = message.value("tool_calls", J());
    if (!calls.is_array()) continue;
    for (std::size_t c = 0; c < calls.size(); ++c) {
      // Malformed calls are not this check's concern; the type tests keep it from iterating over
      // something that is no object, and the walk that follows reports the wrong type.
      if (!calls[c].is_object()) continue;
      for (auto it = calls[c].begin(); it != calls[c].end(); ++it) {
        if (!kCall.contains(it.key())) {
          return refuse(J::array({"messages", i, role, "tool_calls", c, it.key()}), it.value());
        }
      }
      const J& function = calls[c].value("function", J());
      if (!function.is_object()) continue;
      for (auto it = function.begin(); it != function.end(); ++it) {
        if (!kFunction.contains(it.key())) {
          return refuse(J::array({"messages", i, role, "tool_calls", c, "function", it.key()}), it.value());
        }
      }
    }
  }
  return std::nullopt;
}

// Mistral: tool-call ids (of calls and results) of exactly nine letters and
// digits.
std::optional<RequestRefusal> mistral_rules(const J& body) {
  // The type is tested before get_ref, which throws for a value that is no string. "call_0001" has
  // nine characters and still fails, because of the underscore.
  const auto fits = [](const J& id) {
    if (!id.is_string() || id.get_ref<const std::string&>().size() != 9) return false;
    const std::string& text = id.get_ref<const std::string&>();
    return std::all_of(text.begin(), text.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
  };
  for (const J& message : messages_of(body)) {
    // Gathers a message's ids in one list, the result's first, so both kinds get the same test and
    // the same wording.
    std::vector<J> ids;
    if (message.contains("tool_call_id")) ids.push_back(message["tool_call_id"]);
    for (const J& call : message.value("tool_calls", J::array())) ids.push_back(call.value("id", J()));
    for (const J& id : ids) {
      if (fits(id)) continue;
      RequestRefusal refusal;
      // An id that is no string is shown as its JSON text.
      refusal.message = "Tool call id was " + (id.is_string() ? id.get<std::string>() : id.dump()) +
                        " but must be a-z, A-Z, 0-9, with a length of 9.";
      refusal.body = nlohmann::json{
          {"object", "error"},
          {"message", refusal.message},
          {"type", "invalid_request_message_error"},
          {"param", nullptr},
          {"code",
           nullptr}}.dump();
      return refusal;
    }
  }
  return std::nullopt;
}

// Gemini's compatible endpoint: Gemini 3 wants the thought signature it
// gave each step's first call back on that call.
std::optional<RequestRefusal> gemini_compatible_rules(const J& body) {
  // The same demand as openrouter_rules() makes, with the signature carried on the call itself
  // instead of in "reasoning_details".
  if (body.value("model", "").find("gemini-3") == std::string::npos) return std::nullopt;
  const J& messages = messages_of(body);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const J& calls = messages[i].value("tool_calls", J());
    if (!calls.is_array() || calls.empty()) continue;
    // Each level that is absent is replaced by an empty object, so a call without "extra_content"
    // ends in null here and takes the refusal below.
    const J signature =
        calls[0].value("extra_content", J::object()).value("google", J::object()).value("thought_signature", J());
    if (signature.is_string()) continue;
    const std::string name = calls[0].value("function", J::object()).value("name", "");
    RequestRefusal refusal;
    refusal.message =
        "Function call is missing a thought_signature in functionCall parts. This is required for tools to work "
        "correctly, and missing thought_signature may lead to degraded model performance. Additional data, function "
        "call `default_api:" +
        name + "` , position " + std::to_string(i + 1) +
        ". Please refer to https://ai.google.dev/gemini-api/docs/thought-signatures for more details.";
    // This endpoint wraps the error object in an array of one, unlike the body that
    // gemini_refusal() builds.
    refusal.body = nlohmann::json::array(
                       {{{"error", {{"code", 400}, {"message", refusal.message}, {"status", "INVALID_ARGUMENT"}}}}})
                       .dump();
    return refusal;
  }
  return std::nullopt;
}

}  // namespace

// An empty result means that the body is accepted; otherwise the refusal holds the message and the
// response body. `service` matters for the OpenAI format alone, where several services share one
// shape of request. One refusal is returned at most, for the first thing found wrong.
std::optional<RequestRefusal> check_request(TurnFormat format, std::string_view body, ChatService service) {
  // With exceptions switched off, text that is no JSON, an empty body included, gives a discarded
  // value instead of a throw.
  J value = J::parse(body, nullptr, false);
  if (value.is_discarded()) {
    RequestRefusal refusal;
    switch (format) {
      case TurnFormat::kAnthropic:
        refusal.message = "There was an error parsing the body of your request.";
        refusal.body = nlohmann::json{{"type", "error"},
                                      {"error", {{"type", "invalid_request_error"}, {"message", refusal.message}}}}
                           .dump();
        break;
      case TurnFormat::kGemini:
        refusal.message = "Invalid JSON payload received.";
        refusal.body =
            nlohmann::json{{"error", {{"code", 400}, {"message", refusal.message}, {"status", "INVALID_ARGUMENT"}}}}
                .dump();
        break;
      case TurnFormat::kOpenAI:
        refusal.message = "We could not parse the JSON body of your request.";
        refusal.body =
            nlohmann::json{{"error", {{"message", refusal.message}, {"type", "invalid_request_error"}}}}.dump();
        break;
    }
    return refusal;
  }
  // The walker's working stack; it has to start empty, because the refusals print the path from
  // the top of the body.
  Path path;
  switch (format) {
    case TurnFormat::kAnthropic:
      if (auto fault = Walker(false).walk(anthropic_request(), value, path)) return anthropic_refusal(*fault);
      // The rules run after the walk on purpose: they read messages and blocks with value(), which
      // throws on a value that is no object, and a clean walk has ruled that out.
      return anthropic_rules(value);
    case TurnFormat::kGemini:
      // Gemini is the one format walked with aliases, so its members pass in either spelling.
      if (auto fault = Walker(true).walk(gemini_request(), value, path)) return gemini_refusal(*fault);
      return gemini_rules(value);
    case TurnFormat::kOpenAI:
      // Groq names a member it does not take in words of its own, and so
      // does Mistral's validator.
      if (service == ChatService::kGroq) {
        if (auto refusal = groq_rules(value)) return refusal;
      }
      if (service == ChatService::kMistral) {
        if (auto refusal = mistral_members(value)) return refusal;
      }
      // OpenRouter gets the table with "reasoning_details" and Gemini's endpoint the one with
      // "extra_content". The other services share the plain table, in which both members are
      // unknown.
      if (auto fault = Walker(false).walk(
              openai_request(service == ChatService::kOpenRouter, service == ChatService::kGemini), value, path)) {
        return openai_refusal(*fault);
      }
      switch (service) {
        case ChatService::kOpenAI: return openai_rules(value);
        case ChatService::kOpenRouter: return openrouter_rules(value);
        // Groq's rules have run already, ahead of the walk.
        case ChatService::kGroq: return std::nullopt;
        case ChatService::kDeepSeek: return deepseek_rules(value);
        case ChatService::kMoonshot: return moonshot_rules(value);
        case ChatService::kMistral: return mistral_rules(value);
        case ChatService::kGemini: return gemini_compatible_rules(value);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vantorel::testing
