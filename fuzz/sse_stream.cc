// The event-stream reader under the three clients' decoders: the payloads
// are the same whether the body arrives whole or in pieces of 1 to 17 bytes
// (sizes taken from the input), and every payload goes through each decoder
// without harm.

#include <vector>

#include "ai/anthropic_events.h"
#include "ai/gemini.h"
#include "ai/openai_events.h"
#include "ai/sse.h"
#include "fuzz/check.h"
#include "fuzz/targets.h"

namespace vantorel::fuzz {

namespace {

struct Read {
  std::vector<ai::sse::SsePayload> payloads;
  ai::sse::PayloadReader::Status status;
};

Read read_in_pieces(std::string_view body, std::string_view sizes) {
  ai::sse::PayloadReader reader(4096);
  Read out;
  std::size_t at = 0;
  std::size_t turn = 0;
  out.status = ai::sse::PayloadReader::Status::kMore;
  while (at < body.size() && out.status == ai::sse::PayloadReader::Status::kMore) {
    std::size_t size = body.size();
    if (!sizes.empty()) size = 1 + static_cast<unsigned char>(sizes[turn++ % sizes.size()]) % 17;
    std::string_view piece = body.substr(at, size);
    at += piece.size();
    out.status = reader.feed(piece, out.payloads);
  }
  if (out.status == ai::sse::PayloadReader::Status::kMore) reader.finish();
  return out;
}

}  // namespace

void sse_stream(std::string_view input) {
  // The first bytes choose the piece sizes; the rest is the body.
  std::size_t split = input.empty() ? 0 : std::min<std::size_t>(static_cast<unsigned char>(input[0]) % 8, input.size() - 1);
  std::string_view sizes = input.empty() ? std::string_view() : input.substr(1, split);
  std::string_view body = input.empty() ? input : input.substr(1 + split);
  Read whole = read_in_pieces(body, {});
  Read pieces = read_in_pieces(body, sizes.empty() ? std::string_view("\x01") : sizes);
  VANTOREL_FUZZ_CHECK(whole.status == pieces.status);
  VANTOREL_FUZZ_CHECK(whole.payloads == pieces.payloads);
  for (const auto& payload : whole.payloads) {
    (void)ai::providers::anthropic::decode_event(payload.data);
    (void)ai::providers::openai::decode_chunk(payload.data);
    (void)ai::providers::google::decode_chunk(payload.data);
  }
}

}  // namespace vantorel::fuzz
