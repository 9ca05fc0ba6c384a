// The walk-forward's search as of one bar: find_matches' answer, bit for
// bit, from a bound on every window's score that is cheap to work out, and
// the library's search only over the stretches of rows whose bound leaves
// room for a pick (internal to the engine).
#ifndef VELTRUM_ENGINE_WALK_SEARCH_H
#define VELTRUM_ENGINE_WALK_SEARCH_H

#include <cstddef>
#include <optional>
#include <vector>

#include "search/search.h"

namespace veltrum::detail {

// The weighted sum of each band's cells, row by row, over a matrix held
// whole: what the bound reads, whatever the template.  Made once a walk.
struct band_sums {
    int rows = 0, offsets = 0;
    std::vector<double> sums; // by offset, then row; NaN where the band holds a NaN
    double greatest = 0;      // greatest weighted sum of a band row's magnitudes
    bool usable = false;      // no infinite cell: NaN sums mark exactly the windows scored NaN

    const double *of(int offset) const { return sums.data() + static_cast<std::size_t>(offset) * static_cast<std::size_t>(rows); }
};
band_sums sum_bands(const matrix_view &m, const search_plan &p);

// find_matches(m, p), `m` being the rows from `first_row` on of the matrix
// `sums` were made from; nullopt where the bound cannot settle it (equal
// scores at one offset, whose order only the library's extended sums
// know): the caller then searches every window.
std::optional<std::vector<match>> find_matches_bounded(const matrix_view &m, const search_plan &p,
                                                       const band_sums &sums, std::size_t first_row);

} // namespace veltrum::detail

#endif
