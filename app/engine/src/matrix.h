// The stochastic matrix into caller-owned cells (internal to the engine).
#ifndef VELTRUM_ENGINE_MATRIX_H
#define VELTRUM_ENGINE_MATRIX_H

#include <span>

#include "veltrum/engine.h"

namespace veltrum::detail {

// `cells`: rows x pairs.columns, rows = pairs.rows_for(size) >= 1, each written,
// from the series scaled by 2^scale (scale_exponent of the whole series: a
// stretch of it gives those rows of the whole matrix).
void fill_stochastic_matrix(double *cells, std::span<const double> newest_first,
                            const period_pairs &pairs, int scale);
inline void fill_stochastic_matrix(double *cells, std::span<const double> newest_first,
                                   const period_pairs &pairs)
{
    fill_stochastic_matrix(cells, newest_first, pairs, scale_exponent(newest_first));
}

} // namespace veltrum::detail

#endif
