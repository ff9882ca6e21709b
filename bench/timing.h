#pragma once
// What every benchmark reports: medians and percentiles of samples, and a
// figure set against its floor.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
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

// One line for a figure measured side by side with its floor, in the same
// rounds: both medians, the ratio of the medians (figure over floor; for a
// rate below 1 is slower, for a time above 1 is) and the number of rounds.
// Every benchmark that sets a figure against a floor prints it this way.
inline void print_against_floor(const char* figure, const std::vector<double>& samples, const char* floor,
                                const std::vector<double>& floor_samples, const char* unit) {
  const double ours = median(samples);
  const double base = median(floor_samples);
  std::printf("%s: median %.3f %s; floor (%s) %.3f %s; ratio %.2fx (%zu rounds)\n", figure, ours, unit, floor, base,
              unit, base > 0 ? ours / base : 0.0, std::min(samples.size(), floor_samples.size()));
}

}  // namespace vantorel::bench
