#pragma once
// Helpers shared by the model-client tests.

#include <vector>

#include "ai/provider.h"

namespace vantorel::ai {

// Every event of a stream, in order, until it ends.
inline std::vector<types::StreamEvent> drain(provider::EventStream stream) {
  std::vector<types::StreamEvent> out;
  while (auto e = stream.next()) out.push_back(std::move(*e));
  return out;
}

}  // namespace vantorel::ai
