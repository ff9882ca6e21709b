#pragma once
// A failed property of a fuzz target: printed, then the process aborts so
// that the fuzzer (or the replay test's death) reports the input.

#include <cstdio>
#include <cstdlib>

#define VANTOREL_FUZZ_CHECK(cond)                                                    \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                 \
    }                                                                               \
  } while (false)
