#include <gtest/gtest.h>

#include "protocol/event.h"

namespace vantorel::protocol {
namespace {

using base::Json;

TEST(EventLine, SortsKeysAndWritesNullId) {
  EXPECT_EQ(event_line(std::string("a"), "text_delta", Json{{"text", "hi"}}),
            R"({"data":{"text":"hi"},"event":"text_delta","id":"a"})");
  EXPECT_EQ(event_line(std::nullopt, "done", Json(nullptr)), R"({"data":null,"event":"done","id":null})");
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
