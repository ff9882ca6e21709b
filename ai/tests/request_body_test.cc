#include "ai/request_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/anthropic.h"
#include "ai/frame.h"
#include "ai/gemini.h"
#include "ai/openai.h"
#include "ai/provider.h"
#include "ai/tests/stream_test_util.h"
#include "base/clock.h"
#include "testing/scripted_http_server.h"

namespace vantorel::ai::request_body {
namespace {

using base::Json;
using provider::ProviderKind;
using types::ContentBlock;
using types::Message;
using types::UserContentBlock;

// A pass over fixed steps, each a list of items (possibly none).
class FixedItems final : public Items {
 public:
  explicit FixedItems(const std::vector<std::vector<Json>>& steps) : steps_(steps) {}
  bool next(std::vector<Json>& out) override {
    if (at_ == steps_.size()) return false;
    for (const Json& item : steps_[at_]) out.push_back(item);
    ++at_;
    return true;
  }

 private:
  const std::vector<std::vector<Json>>& steps_;
  std::size_t at_ = 0;
};

// Every byte of `source`, read in pieces of at most `piece` bytes.
std::string read_all(net::BodySource& source, std::size_t piece) {
  std::string out;
  std::string buffer(piece, '\0');
  for (;;) {
    const std::size_t n = source.read(buffer.data(), piece);
    if (n == 0) break;
    out.append(buffer, 0, n);
  }
  return out;
}

// The body's bytes are the tree's dump, whatever the key's place among the
// members, the steps (none, one or several items each, or none at all),
// the items' texts (escapes, multi-byte and invalid UTF-8), what settle
// changes, and the size of the pieces it is read in; and again from the
// first byte after a rewind, at any point.
TEST(RequestBody, TheBytesAreTheTreesDumpInPiecesOfAnySizeAndAgainAfterARewind) {
  const std::string long_text = std::string(70000, 'x') + "\"\\\n\t\x01" + "\xC3\xA9\xE6\x97\xA5" + "\xFF" + "end";
  const std::vector<std::vector<std::vector<Json>>> step_lists = {
      {},
      {{}},
      {{Json{{"role", "system"}, {"content", "s"}}}},
      {{}, {Json{{"content", long_text}, {"role", "user"}}, Json{{"n", 1}}}, {}, {Json::array({1, "two"})}, {}},
  };
  const std::vector<std::string> keys = {"0first", "messages", "~last"};
  for (const auto& steps : step_lists) {
    for (const auto& key : keys) {
      for (const bool settles : {false, true}) {
        SCOPED_TRACE("steps " + std::to_string(steps.size()) + ", key " + key + (settles ? ", settled" : ""));
        auto parts = [&] {
          Parts p;
          p.members = Json{{"a", 1}, {"model", "m\"x"}, {"stream", true}, {"z", Json::array({1, 2})}};
          p.key = key;
          p.items = [&steps] { return std::make_unique<FixedItems>(steps); };
          if (settles) {
            p.settle = [](Json& members) {
              members.erase("stream");
              members["thinking"] = Json{{"budget_tokens", 10}};
            };
          }
          return p;
        };
        const std::string expected = base::dump(tree(parts()));
        auto source = body(parts());
        EXPECT_EQ(source->size(), expected.size());
        for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                        std::size_t{4096}, std::size_t{1} << 20}) {
          source->rewind();
          EXPECT_EQ(read_all(*source, piece), expected) << "pieces of " << piece;
        }
        // Cut off part way, then sent again from the start.
        for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, expected.size() / 2, expected.size()}) {
          source->rewind();
          std::string head(cut, '\0');
          std::size_t got = 0;
          while (got < cut) got += source->read(head.data() + got, cut - got);
          source->rewind();
          EXPECT_EQ(read_all(*source, 5000), expected) << "rewound after " << cut;
        }
      }
    }
  }
}

// A conversation that changed between the count and the sending would
// make a body of another length: reading it fails instead.
TEST(RequestBody, APassThatMakesOtherBytesThanTheCountFailsTheRead) {
  for (const int change : {+1, -1}) {
    SCOPED_TRACE(change);
    auto passes = std::make_shared<int>(0);
    Parts p;
    p.key = "messages";
    p.items = [passes, change] {
      const int n = (*passes)++ == 0 ? 3 : 3 + change;
      std::vector<std::vector<Json>> steps;
      for (int i = 0; i < n; ++i) steps.push_back({Json{{"i", i}}});
      // Kept alive with the pass.
      struct Owned final : Items {
        explicit Owned(std::vector<std::vector<Json>> s) : steps(std::move(s)), pass(steps) {}
        bool next(std::vector<Json>& out) override { return pass.next(out); }
        std::vector<std::vector<Json>> steps;
        FixedItems pass;
      };
      return std::make_unique<Owned>(std::move(steps));
    };
    auto source = body(std::move(p));
    EXPECT_THROW(read_all(*source, 4096), std::runtime_error);
  }
}

// What each service is sent over the wire is its request tree, byte for
// byte: the body made as it is sent, through the real HTTP client, for a
// conversation with a long reply, tool calls and their results, a call no
// result answered, escapes and multi-byte text.
TEST(RequestBody, EveryServiceIsSentTheTreeItsRequestBuilderMakes) {
  const std::string long_reply = std::string(3 * 1024 * 1024, 'r') + " \"quoted\"\n\t\xC3\xA9\xE6\x97\xA5 end";
  types::StreamOptions conversation;
  conversation.model = "m";
  conversation.system = "be brief";
  conversation.temperature = 0.5f;
  conversation.tools = std::vector<types::ToolSchema>{
      {"ls", "Lists a directory", Json{{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}}}};
  conversation.messages = {
      Message::user("list it, \"please\""),
      Message::assistant({ContentBlock::text(long_reply), ContentBlock::tool_use("c1", "ls", Json{{"path", "."}}),
                          ContentBlock::tool_use("c2", "ls", Json{{"path", "src"}})},
                         types::StopReason::ToolUse),
      Message::user(std::vector<UserContentBlock>{UserContentBlock::tool_result("c1", {std::string("a\nb")})}),
      Message::assistant({ContentBlock::text("done")}, types::StopReason::EndTurn),
      Message::user("and now?"),
  };
  for (const ProviderKind kind : {ProviderKind::Anthropic, ProviderKind::OpenAI, ProviderKind::Google}) {
    SCOPED_TRACE(std::string(provider::key(kind)));
    testing::ScriptedHttpServer server;
    testing::ProviderTurn turn;
    turn.text = {"ok"};
    server.enqueue(testing::turn_response(turn));
    provider::ProviderConfig settings;
    settings.api_key = "test-key-0123456789";
    settings.provider_type = kind;
    settings.base_url = server.base_url() + (kind == ProviderKind::OpenAI ? "/v1" : "");
    const std::string endpoint = frame::service_endpoint(settings, kind);
    std::string expected;
    switch (kind) {
      case ProviderKind::Anthropic:
        expected = base::dump(providers::anthropic::build_request_body(conversation, endpoint));
        break;
      case ProviderKind::Google:
        expected = base::dump(providers::google::build_request_body(conversation, endpoint));
        break;
      default: expected = base::dump(providers::openai::build_request_body(kind, conversation, endpoint));
    }
    auto client = provider::create_provider(settings, net::make_http_client(), base::system_clock());
    auto reply = client->complete(conversation);
    ASSERT_TRUE(reply) << reply.error().to_string();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body.size(), expected.size());
    EXPECT_TRUE(requests[0].body == expected);
    EXPECT_EQ(requests[0].header("content-length"), std::to_string(expected.size()));
  }
}

}  // namespace
}  // namespace vantorel::ai::request_body
