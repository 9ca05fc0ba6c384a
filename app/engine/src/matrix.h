// The stochastic matrix into caller-owned cells (internal to the engine).
#ifndef VELTRUM_ENGINE_MATRIX_H
#define VELTRUM_ENGINE_MATRIX_H

#include <span>

#include "veltrum/engine.h"

namespace veltrum::detail {

// `cells`: rows x pairs.columns, rows = pairs.rows_for(size) >= 1, each written.
void fill_stochastic_matrix(double *cells, std::span<const double> newest_first,
                            const period_pairs &pairs);

} // namespace veltrum::detail

#endif
