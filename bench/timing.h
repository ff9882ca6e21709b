#pragma once
// What every benchmark reports: medians and percentiles of samples in
// milliseconds.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace vantorel::bench {

// The value at `p` (0 to 1) of the sorted samples; 0 for none.
inline double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))];
}

// The upper median, as every benchmark here has printed it.
inline double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace vantorel::bench
