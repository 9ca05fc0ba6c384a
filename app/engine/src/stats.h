// Order statistics shared by the report and the chart (internal).
#ifndef VELTRUM_ENGINE_STATS_H
#define VELTRUM_ENGINE_STATS_H

#include <vector>

namespace veltrum::detail {

// The quantile at p (0..1) of `v` (reordered, not empty): linear between the
// order statistics around p * (n - 1).
double quantile(std::vector<double> &v, double p);

} // namespace veltrum::detail

#endif
