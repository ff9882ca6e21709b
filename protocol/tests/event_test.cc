#include <gtest/gtest.h>

#include "protocol/event.h"

#include <string>
#include <vector>

#include "base/quote.h"
#include "base/text.h"

namespace vantorel::protocol {
namespace {

using base::Json;

TEST(EventLine, SortsKeysAndWritesNullId) {
  EXPECT_EQ(event_line(std::string("a"), "text_delta", Json{{"text", "hi"}}),
            R"({"data":{"text":"hi"},"event":"text_delta","id":"a"})");
  EXPECT_EQ(event_line(std::nullopt, "done", Json(nullptr)), R"({"data":null,"event":"done","id":null})");
}

// Every form of the line is the dump of the same tree, whatever the event
// name, the id and the text hold, and the frame's size is what it adds.
TEST(EventLine, EveryFormIsTheDumpOfItsTree) {
  const std::vector<std::optional<std::string>> ids = {std::nullopt, "r1", "", "id \"q\" \\ \n", "bad \xFF"};
  const std::vector<std::string> names = {"text_delta", "hook.started", "odd \"name\"\t", "bad \xC0"};
  const std::vector<std::string> texts = {"", "Hi", std::string("nul\0\x01\x7f", 6), "\xF0\x9F\x98\x80",
                                          "cut \xF0\x9F"};
  for (const auto& id : ids) {
    for (const auto& name : names) {
      const auto tree = [&](std::optional<Json> data) {
        Json line = Json::object();
        if (data) line["data"] = std::move(*data);
        line["event"] = name;
        line["id"] = base::or_null(id);
        return base::dump(line);
      };
      const std::string context = "id " + (id ? base::debug_quoted(*id) : "null") + " name " + base::debug_quoted(name);
      EXPECT_EQ(event_line_without_data(id, name), tree(std::nullopt)) << context;
      const Json data = {{"n", 1}, {"list", {true, nullptr, "x"}}};
      EXPECT_EQ(event_line(id, name, data), tree(data)) << context;
      for (const auto& text : texts) {
        EXPECT_EQ(event_line_quoted(id, name, text), tree(Json(text))) << context << base::debug_quoted(text);
      }
      if (base::is_valid_utf8(name) && (!id || base::is_valid_utf8(*id))) {
        const EventFrame frame(id, name);
        std::string line;
        frame.begin(line);
        line += "7";
        frame.end(line);
        EXPECT_EQ(line, tree(Json(7))) << context;
        EXPECT_EQ(frame.size(), line.size() - 1) << context;
      }
    }
  }
}

TEST(ErrorLine, EndsAStreamingRequestWithKeysInByteOrder) {
  auto [tx, rx] = LineChannel::make();
  send_error_response(tx, std::string("c"), -2, "missing \"params\"");
  send_error_response(tx, std::nullopt, -3, "x");
  EXPECT_EQ(rx.try_receive(), R"({"error":{"code":-2,"message":"missing \"params\""},"id":"c"})");
  EXPECT_EQ(rx.try_receive(), R"({"error":{"code":-3,"message":"x"},"id":null})");
  rx.close();
  send_error_response(tx, std::nullopt, -3, "the host has gone: dropped without a fault");
}

}  // namespace
}  // namespace vantorel::protocol
