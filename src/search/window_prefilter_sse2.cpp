// Pre-filter of the template search, SSE2 (the x86 baseline): two template
// columns per vector, an odd last column in a scalar, two rows summed in
// separate accumulators.
#include <emmintrin.h>

#include "search/window_prefilter.h"

namespace veltrum {

namespace {

// Weighted sum of d^2 over one template row, in two lanes.
template <prefilter_weights Weights>
inline __m128d row_sum(const prefilter_window &w, const double *cells, std::int32_t j)
{
    const double *templ = w.templateData + std::ptrdiff_t{j} * w.cols;
    __m128d sum = _mm_setzero_pd();
    std::int32_t k = 0;
    for (; k + 2 <= w.cols; k += 2) {
        const __m128d d = _mm_sub_pd(_mm_loadu_pd(cells + k), _mm_loadu_pd(templ + k));
        __m128d term = _mm_mul_pd(d, d);
        if constexpr (Weights == prefilter_weights::per_column)
            term = _mm_mul_pd(term, _mm_loadu_pd(w.weight + k));
        sum = _mm_add_pd(sum, term);
    }
    if (k < w.cols) {
        const __m128d d = _mm_sub_sd(_mm_load_sd(cells + k), _mm_load_sd(templ + k));
        __m128d term = _mm_mul_sd(d, d);
        if constexpr (Weights == prefilter_weights::per_column)
            term = _mm_mul_sd(term, _mm_load_sd(w.weight + k));
        sum = _mm_add_pd(sum, _mm_move_sd(_mm_setzero_pd(), term));
    }
    if constexpr (Weights == prefilter_weights::per_row)
        sum = _mm_mul_pd(sum, _mm_set1_pd(w.weight[j]));
    return sum;
}

template <prefilter_weights Weights>
double window_sum(const prefilter_window &w, const double *first_cell)
{
    __m128d acc0 = _mm_setzero_pd(), acc1 = acc0;
    std::int32_t j = 0;
    for (; j + 2 <= w.rows; j += 2) {
        acc0 = _mm_add_pd(acc0, row_sum<Weights>(w, first_cell + j * w.rowStride, j));
        acc1 = _mm_add_pd(acc1, row_sum<Weights>(w, first_cell + (j + 1) * w.rowStride, j + 1));
    }
    if (j < w.rows)
        acc0 = _mm_add_pd(acc0, row_sum<Weights>(w, first_cell + j * w.rowStride, j));
    const __m128d acc = _mm_add_pd(acc0, acc1);
    return _mm_cvtsd_f64(_mm_add_sd(acc, _mm_unpackhi_pd(acc, acc)));
}

template <prefilter_weights Weights>
std::int64_t scan(const prefilter_window &w, std::int64_t first, std::int64_t last, double limit)
{
    for (std::int64_t s = first; s <= last; ++s) {
        const double *first_cell =
            w.matrix + (static_cast<std::ptrdiff_t>(s) * w.rowStride + w.columnOffset);
        if (prefilter_passes(window_sum<Weights>(w, first_cell), limit))
            return s;
    }
    return last + 1;
}

} // namespace

VELTRUM_LEVEL_ENTRY std::int64_t prefilter_scan_sse2(const prefilter_window &w, std::int64_t first,
                                                     std::int64_t last, double limit)
{
    switch (w.weights) {
    case prefilter_weights::per_row:
        return scan<prefilter_weights::per_row>(w, first, last, limit);
    case prefilter_weights::per_column:
        return scan<prefilter_weights::per_column>(w, first, last, limit);
    default:
        return scan<prefilter_weights::none>(w, first, last, limit);
    }
}

} // namespace veltrum
