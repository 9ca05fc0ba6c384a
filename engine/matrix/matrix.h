// The stochastic matrix into caller-owned cells (internal to the engine).
#ifndef VELTRUM_ENGINE_MATRIX_H
#define VELTRUM_ENGINE_MATRIX_H

#include <span>
#include <vector>

#include "search/search.h"
#include "veltrum/engine.h"

namespace veltrum::detail {

// `cells`: rows x pairs.columns, rows = pairs.rows_for(size) >= 1, each written,
// from the series scaled by 2^scale (scale_exponent of the whole series: a
// stretch of it gives those rows of the whole matrix), on the workers of `pool`.
void fill_stochastic_matrix(double *cells, std::span<const double> newest_first,
                            const period_pairs &pairs, int scale, thread_pool &pool);
inline void fill_stochastic_matrix(double *cells, std::span<const double> newest_first,
                                   const period_pairs &pairs, thread_pool &pool)
{
    fill_stochastic_matrix(cells, newest_first, pairs, scale_exponent(newest_first), pool);
}

// The same rows in one call of the library on this thread, `scaled` room for
// the scaled copy of the stretch (newest_first.size()).
void fill_rows(double *cells, std::span<const double> newest_first, const period_pairs &pairs,
               int scale, double *scaled);

// The matrix of a series for the search, made a stretch of rows at a time
// where the search reads it: never held whole.
class series_rows : public row_source {
public:
    series_rows(std::span<const double> newest_first, const period_pairs &pairs);
    const double *get(int first, int count, std::vector<double> &scratch) const override;
    std::size_t room_for(int count) const override;
    const double *make(int first, int count, double *room) const override;

private:
    std::span<const double> values_;
    const period_pairs &pairs_;
    int scale_;
    std::size_t lookback_;
};

} // namespace veltrum::detail

#endif
