#pragma once
// The result of one tool call, in the form it crosses the stdio protocol in
// both directions (the host's "tool.respond" / "tool.update" results, the
// "tool.execute" answers) and the form every tool returns.
//
// Written form:
//   ToolResult  -> {"content":[...],"is_error":false}   ("is_error" always)
//   ToolContent -> {"text":"...","type":"text"}
//                  {"data":"...","media_type":"image/png","type":"image"}
// The keys of both records happen to be in ascending byte order, so the
// ordinary `base::Json` (which sorts keys) yields exactly the wire text:
// `base::dump(to_json(result))` is the compact form. Embedding the value in
// a larger `base::Json` keeps it.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/cancellation.h"
#include "base/json.h"
#include "base/record.h"

namespace vantorel::tools::types {

// One content block of a tool result, tagged by "type".
struct ToolContent {
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct Image {
    std::string data;        // the image, normally Base64
    std::string media_type;  // free text, e.g. "image/png"; not validated
    bool operator==(const Image&) const = default;
  };

  std::variant<Text, Image> value;

  static ToolContent text(std::string text);
  static ToolContent image(std::string data, std::string media_type);

  // The variant held, or null.
  const Text* as_text() const { return std::get_if<Text>(&value); }
  const Image* as_image() const { return std::get_if<Image>(&value); }

  bool operator==(const ToolContent&) const = default;
};

// The result of one tool call.
struct ToolResult {
  std::vector<ToolContent> content;
  bool is_error = false;

  // One text block, not an error.
  static ToolResult text(std::string text);
  // One text block, is_error true.
  static ToolResult error(std::string message);

  bool operator==(const ToolResult&) const = default;
};

base::Json to_json(const ToolContent& content);
base::Json to_json(const ToolResult& result);

// Readers. Unknown keys are ignored; the array form (members in declaration
// order, a tag first for ToolContent) is accepted. Errors carry the reader's
// text, e.g. "missing field `content`",
// "unknown variant `x`, expected `text` or `image`",
// "invalid type: unit value, expected a boolean".
std::expected<ToolResult, std::string> read_tool_result(const base::Json& json);

// Hooks for the record reader, so other records can hold these as fields:
// `fields.required("result", &Params::result)`.
base::record::Result<ToolContent> read_value(const base::record::Input& in, base::record::As<ToolContent>);
base::record::Result<ToolResult> read_value(const base::record::Input& in, base::record::As<ToolResult>);

// One call of a tool by a model: a plain value, copied whole.
struct ToolCall {
  std::string id;    // the call identifier the model gave
  std::string name;  // the tool called
  base::Json arguments;

  bool operator==(const ToolCall&) const = default;
};

// The interface every tool implements: the built-in ones and the host's own
// tools that an agent run bridges.
//
// A tool is built once with its settings and never changes afterwards; it is
// shared (std::shared_ptr<const Tool>) and may run several calls at once from
// several threads, so implementations keep no mutable state of their own.
//
// execute() runs the call on the calling thread and blocks until it is done.
// It always gives a ToolResult: a missing argument, a refusal or an I/O
// failure is a result with is_error set and a one-line message, and no
// exception leaves it (one escaping from run() becomes such a result).
class Tool {
 public:
  // Interim results of a long call; invoked on the thread running the call,
  // or for a tool that runs elsewhere on the thread that hands a report over.
  using Progress = std::function<void(ToolResult)>;
  // The final result of a call started with `start`.
  using Done = std::function<void(ToolResult)>;

  virtual ~Tool() = default;

  // The registry key and the name the model or the host calls.
  virtual std::string_view name() const = 0;
  // What the model is shown.
  virtual std::string_view description() const = 0;
  // A JSON Schema object of the arguments, built anew on each call.
  virtual base::Json parameters() const = 0;
  // True when the tool is not declared to the model up front and is found
  // through the tool search only.
  virtual bool deferred() const { return false; }
  // Search keywords for the tool search.
  virtual std::vector<std::string_view> tags() const { return {}; }
  // A one-line hint and usage rules that an agent's system prompt carries
  // under the tool's name.
  virtual std::optional<std::string_view> prompt_snippet() const { return std::nullopt; }
  virtual std::optional<std::vector<std::string>> prompt_guidelines() const { return std::nullopt; }

  // The call's arguments as every check must judge them and run() will get
  // them: a tool whose target can be named in several ways (a path through
  // a link) settles it here once. The default gives them as they are.
  virtual base::Json prepare_arguments(base::Json params) const { return params; }

  // `params`: the call's arguments (a value that is no object has no keys).
  // `cancel`: when given and cancelled, a long-running tool stops and returns.
  // `progress`: may be empty.
  ToolResult execute(base::Json params, std::optional<base::CancellationToken> cancel = std::nullopt,
                     Progress progress = nullptr) const noexcept;

  // True when a call does no work on this machine and only waits for an
  // answer from elsewhere (the host runs the tool): such a call is started
  // with `start` and holds no thread while it waits.
  virtual bool runs_elsewhere() const { return false; }

  // Starts a call and returns. `done` gets the call's result exactly once:
  // for a tool that runs here, on this thread before `start` returns; for one
  // that runs elsewhere, on the thread that hands the answer over (or the
  // cancelling thread), so `done` must be short. Progress reports come
  // before the result. Never throws.
  void start(base::Json params, std::optional<base::CancellationToken> cancel, Progress progress,
             Done done) const noexcept;

 protected:
  virtual ToolResult run(base::Json params, std::optional<base::CancellationToken> cancel, Progress progress) const = 0;
  // The body of `start`; by default `done(execute(...))` on this thread. It
  // may throw only before it has handed `done` on.
  virtual void begin(base::Json params, std::optional<base::CancellationToken> cancel, Progress progress,
                     Done done) const;
};

// The description of a tool for "tool.list": "deferred", "description",
// "input_schema", "name", "tags" (an array, empty when none), and
// "prompt_guidelines" / "prompt_snippet" only when the tool has them.
base::Json tool_to_schema(const Tool& tool);

}  // namespace vantorel::tools::types
