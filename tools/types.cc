#include "tools/types.h"

#include <atomic>
#include <memory>

#include <utility>

#include "base/json.h"

namespace vantorel::tools::types {

namespace record = base::record;

ToolContent ToolContent::text(std::string text) { return {Text{std::move(text)}}; }

ToolContent ToolContent::image(std::string data, std::string media_type) {
  return {Image{std::move(data), std::move(media_type)}};
}

ToolResult ToolResult::text(std::string text) {
  return {{ToolContent::text(std::move(text))}, false};
}

ToolResult ToolResult::error(std::string message) {
  return {{ToolContent::text(std::move(message))}, true};
}

base::Json to_json(const ToolContent& content) {
  if (const auto* text = content.as_text()) {
    return base::Json{{"text", text->text}, {"type", "text"}};
  }
  const auto& image = std::get<ToolContent::Image>(content.value);
  return base::Json{{"data", image.data}, {"media_type", image.media_type}, {"type", "image"}};
}

base::Json to_json(const ToolResult& result) {
  base::Json content = base::Json::array();
  for (const auto& block : result.content) content.push_back(to_json(block));
  return base::Json{{"content", std::move(content)}, {"is_error", result.is_error}};
}

record::Result<ToolContent> read_value(const record::Input& in, record::As<ToolContent>) {
  using Text = ToolContent::Text;
  using Image = ToolContent::Image;
  static const auto kUnion =
      record::TaggedUnion<ToolContent>("ToolContent", "type")
          .variant("text", record::Fields<Text>::variant("ToolContent::Text")
                               .required("text", &Text::text))
          .variant("image", record::Fields<Image>::variant("ToolContent::Image")
                                .required("data", &Image::data)
                                .required("media_type", &Image::media_type));
  return kUnion.read(in);
}

record::Result<ToolResult> read_value(const record::Input& in, record::As<ToolResult>) {
  static const auto kFields = record::Fields<ToolResult>("ToolResult")
                                  .required("content", &ToolResult::content)
                                  .defaulted("is_error", &ToolResult::is_error, false);
  return kFields.read(in);
}

std::expected<ToolResult, std::string> read_tool_result(const base::Json& json) {
  auto result = record::read<ToolResult>(json);
  if (!result) return std::unexpected(std::move(result.error().message));
  return std::move(*result);
}

ToolResult Tool::execute(base::Json params, std::optional<base::CancellationToken> cancel,
                         Progress progress) const noexcept {
  try {
    return run(std::move(params), std::move(cancel), std::move(progress));
  } catch (const std::exception& e) {
    try {
      return ToolResult::error(std::string("Error: ") + base::exception_text(e));
    } catch (...) {
    }
  } catch (...) {
  }
  // Only reachable when even building the message failed (out of memory).
  return ToolResult{{}, true};
}

void Tool::start(base::Json params, std::optional<base::CancellationToken> cancel, Progress progress,
                 Done done) const noexcept {
  // A `begin` that throws after handing `done` on could otherwise answer twice.
  std::shared_ptr<std::atomic<bool>> answered;
  Done once;
  try {
    answered = std::make_shared<std::atomic<bool>>(false);
    once = [answered, done](ToolResult result) {
      if (!answered->exchange(true)) done(std::move(result));
    };
  } catch (...) {
    // Out of memory before anything started.
    done(ToolResult{{}, true});
    return;
  }
  try {
    begin(std::move(params), std::move(cancel), std::move(progress), once);
  } catch (const std::exception& e) {
    try {
      once(ToolResult::error(std::string("Error: ") + e.what()));
    } catch (...) {
    }
  } catch (...) {
    try {
      once(ToolResult{{}, true});
    } catch (...) {
    }
  }
}

void Tool::begin(base::Json params, std::optional<base::CancellationToken> cancel, Progress progress,
                 Done done) const {
  done(execute(std::move(params), std::move(cancel), std::move(progress)));
}

base::Json tool_to_schema(const Tool& tool) {
  base::Json tags = base::Json::array();
  for (std::string_view tag : tool.tags()) tags.push_back(tag);
  base::Json schema{{"deferred", tool.deferred()},
                    {"description", tool.description()},
                    {"input_schema", tool.parameters()},
                    {"name", tool.name()},
                    {"tags", std::move(tags)}};
  if (auto snippet = tool.prompt_snippet()) schema["prompt_snippet"] = *snippet;
  if (auto guidelines = tool.prompt_guidelines()) schema["prompt_guidelines"] = *guidelines;
  return schema;
}

}  // namespace vantorel::tools::types
