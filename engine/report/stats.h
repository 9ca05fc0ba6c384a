// Order statistics shared by the report and the chart (internal).
#ifndef VELTRUM_ENGINE_STATS_H
#define VELTRUM_ENGINE_STATS_H

#include <span>
#include <vector>

#include "veltrum/thread_pool.h"
#include "veltrum/engine.h"

namespace veltrum::detail {

// The quantile at p (0..1) of `v` (reordered, not empty): linear between the
// order statistics around p * (n - 1).
double quantile(std::vector<double> &v, double p);

// The value at `at` (lo <= at < lo + 1) between the order statistics a, at
// rank lo, and b, at lo + 1: linear, and halfway the mean (a + b) / 2,
// guarded against overflow.
double between(double a, double b, double at, std::size_t lo);

// quantile() at 0.25, 0.5 and 0.75 of `v` (reordered; NaN-free): the median
// selected over all of v, each outer quartile only within its half.  A long
// `v` on the workers of `pool`, as ranked_pair and describe_moves.
void quartiles(std::span<double> v, double &q1, double &median, double &q3, thread_pool &pool);

// The numbers of `v` (NaN left out) at ranks first <= second in ascending
// order (both below their count; zeros all of one sign).
void ranked_pair(std::span<const double> v, std::size_t first, std::size_t second, double &at_first,
                 double &at_second, thread_pool &pool);

// describe_moves() on the workers of `pool`.
move_stats describe_moves(std::span<const double> entries, std::span<const double> exits, thread_pool &pool);

} // namespace veltrum::detail

#endif
