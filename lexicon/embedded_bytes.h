#pragma once
// Reading the tables embedded at build time (the Chinese dictionary, the
// English word table): a value of the build machine's byte order at any
// alignment.

#include <cstring>

namespace vantorel::lexicon {

template <typename T>
T load_embedded(const unsigned char* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

}  // namespace vantorel::lexicon
