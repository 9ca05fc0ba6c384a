// The moving-block bootstrap's draws, shared by every figure that is
// resampled, so that figures set side by side move together (internal).
#ifndef VELTRUM_ENGINE_RESAMPLE_H
#define VELTRUM_ENGINE_RESAMPLE_H

#include <cstddef>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "veltrum/engine.h"

namespace veltrum::detail {

// SplitMix64: a small generator whose every output is fixed by its seed on
// every platform (the standard distributions are not).
struct splitmix64 {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

// A resample draws blocks only where the sample holds a few of them: with
// one or two, every resample is nearly the sample itself.
inline bool enough_blocks(std::size_t n, std::size_t block) { return block > 0 && n >= least_blocks * block; }

// Resample r of n scored bars: blocks of `block` consecutive bars from
// uniformly drawn starts, until it holds n; take(i) for each bar drawn.
// Each resample has its own generator, seeded from the seed and its number,
// so the answer does not depend on how the work is split.
template <class Take>
void block_resample(std::size_t n, std::size_t block, std::uint64_t seed, std::size_t r, Take &&take)
{
    splitmix64 g{seed ^ (0xD1B54A32D192ED03ull * (r + 1))};
    const std::size_t starts = n - block + 1;
    for (std::size_t taken = 0; taken < n;) {
        const auto start = static_cast<std::size_t>(g.next() % starts);
        for (std::size_t i = start; i < start + block && taken < n; ++i, ++taken) take(i);
    }
}

// Ranks 1..n, ties sharing their mean rank.
std::vector<double> ranks(const std::vector<double> &v);

// Pearson's correlation from sums (NaN when either side is flat).
inline double correlation(double n, double x, double xx, double xy, double y, double yy)
{
    const double cov = xy - x * y / n, vx = xx - x * x / n, vy = yy - y * y / n;
    return vx > 0 && vy > 0 ? cov / std::sqrt(vx * vy) : std::numeric_limits<double>::quiet_NaN();
}

// The 2.5% and 97.5% quantiles of the resampled values (NaN ones left out).
void percentile_interval(std::vector<double> &resampled, double &low, double &high);

// The calibrated probability of `rose` of `count` against the base rate's share.
inline double calibrated(double rose, double count, double base)
{
    return (rose + prior_outcomes * base) / (count + prior_outcomes);
}

// A bar the skill is measured on: answered, its outcome known and both
// forecasts defined.
inline bool scorable(const evaluated_bar &bar, std::size_t index)
{
    const bar_horizon &h = bar.horizons[index];
    const move_stats &a = h.forecast.analogs, &b = h.forecast.base;
    return bar.skipped.empty() && h.known && !std::isnan(h.percent) && a.count > 0 && b.count > 0 &&
           !std::isnan(a.percent_median) && !std::isnan(b.percent_median);
}

// The bootstrap block of a horizon: H as-of bars apart, the outcomes of
// bars `step` apart overlap for ceil(H / step) of them.
inline std::size_t horizon_block(int horizon, int step)
{
    return (static_cast<std::size_t>(horizon) + static_cast<std::size_t>(step) - 1) / static_cast<std::size_t>(step);
}

} // namespace veltrum::detail

#endif
