// Figures the benchmarks that time whole programs print: the median of
// their repetitions and the machine's load beside it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <vector>

namespace ks::bench {

/// The median of `values` (the mean of the middle two for an even count).
inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

/// The one-minute load average, or -1.
inline double LoadAverage() {
    double load = -1;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

} // namespace ks::bench
