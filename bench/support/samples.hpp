#pragma once
// Percentiles of a benchmark's measured samples (frame times, startups), taken from the samples
// themselves: the nearest rank, so a p99 is a time that a frame really took.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace hrbench {

// The p-th percentile (0 to 100) of `samples`; 0 for none.
inline double Percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    std::size_t i =
        std::min(samples.size() - 1, std::size_t(p / 100 * double(samples.size() - 1) + 0.5));
    return samples[i];
}

}  // namespace hrbench
