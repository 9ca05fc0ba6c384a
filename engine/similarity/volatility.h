// The stochastic matrix with a volatility column beside each period pair
// (internal to the engine; see volatility.cpp for the definitions).
#ifndef VELTRUM_ENGINE_VOLATILITY_H
#define VELTRUM_ENGINE_VOLATILITY_H

#include <cstddef>
#include <span>
#include <vector>

#include "veltrum/thread_pool.h"
#include "veltrum/engine.h"

namespace veltrum::detail {

// For the newest `rows` days of a series (newest first), the percentile rank
// (0..100) of the `period`-day realised volatility of each day among that
// volatility's values on every earlier day and the day itself.  Needs
// rows + period <= size.
std::vector<double> volatility_ranks(std::span<const double> newest_first, int period,
                                     std::size_t rows);

// `cells`: rows x (2 * pairs.columns), rows = pairs.rows_for(size) >= 1.
// Column 2j is stochastic column j times sqrt(2 (1 - vol_weight)), column
// 2j + 1 the volatility rank of stochastic period j times sqrt(2 vol_weight).
// On the workers of `pool`.
void fill_stoch_vol_matrix(double *cells, std::span<const double> newest_first,
                           const period_pairs &pairs, double vol_weight, thread_pool &pool);

} // namespace veltrum::detail

#endif
