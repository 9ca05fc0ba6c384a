// The pieces of the verdict shared between its files (internal).
#ifndef VELTRUM_ENGINE_VERDICT_H
#define VELTRUM_ENGINE_VERDICT_H

#include <span>
#include <string>

#include "veltrum/engine.h"

namespace veltrum::detail {

// A rule's positions (1 long, 0 flat, -1 short), one per period, against the
// market's per-period returns: net returns after `cost_bps` per side on each
// change of position, their annual figures and a Sharpe interval from the
// moving-block bootstrap.
trading_figures trade(std::string rule, std::span<const double> positions,
                      std::span<const double> market, double cost_bps, double periods_per_year,
                      std::size_t block, int resamples, std::uint64_t seed);

// A horizon's verdict against every yardstick, from the intervals or, when
// `adjusted`, from the family-wise adjusted p-values.
std::string judged(const horizon_verdict &v, bool adjusted);

// The standard normal distribution and its inverse.
double normal_cdf(double x);
double normal_quantile(double p);

} // namespace veltrum::detail

#endif
