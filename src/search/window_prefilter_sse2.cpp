// Pre-filter of the template search, SSE2 (the x86 baseline): two template
// columns per vector, an odd last column alone.
#include <emmintrin.h>

#include "search/window_prefilter.h"

namespace veltrum {

namespace {

// Adds lane 1 onto lane 0; the upper lane of the result is ignored.
inline double horizontal_sum(__m128d acc)
{
    return _mm_cvtsd_f64(_mm_add_sd(acc, _mm_unpackhi_pd(acc, acc)));
}

// Weighted d^2 over one template row, in two lanes.
template <prefilter_weights Weights>
inline __m128d row_sum(const prefilter_window &w, const double *cells, std::int32_t j)
{
    // Template row j begins j * cols doubles in.
    const double *templ = w.templateData + std::ptrdiff_t{j} * w.cols;
    __m128d sum = _mm_setzero_pd();
    std::int32_t k = 0;
    // Column pairs; with an odd cols the last column is left for the single-lane step, e.g. cols =
    // 5 gives pairs at k = 0 and 2, then k = 4 alone.
    for (; k + 2 <= w.cols; k += 2) {
        const __m128d d = _mm_sub_pd(_mm_loadu_pd(cells + k), _mm_loadu_pd(templ + k));
        __m128d term = _mm_mul_pd(d, d);
        if constexpr (Weights == prefilter_weights::per_column)
            term = _mm_mul_pd(term, _mm_loadu_pd(w.weight + k));
        sum = _mm_add_pd(sum, term);
    }
    if (k < w.cols) {
        // The upper lane loads 0 on both sides.
        const __m128d d = _mm_sub_pd(_mm_load_sd(cells + k), _mm_load_sd(templ + k));
        __m128d term = _mm_mul_pd(d, d);
        // The weight is loaded the same way, so the zero upper lane stays 0 after weighting.
        if constexpr (Weights == prefilter_weights::per_column)
            term = _mm_mul_pd(term, _mm_load_sd(w.weight + k));
        sum = _mm_add_pd(sum, term);
    }
    // The row weight is applied once to both lanes of the finished row sum.
    if constexpr (Weights == prefilter_weights::per_row)
        sum = _mm_mul_pd(sum, _mm_set1_pd(w.weight[j]));
    return sum;
}

// Whether the window may beat the best, rows added four at a time, each
// partial sum a lower bound of the whole (window_prefilter.h).
template <prefilter_weights Weights>
bool window_passes(const prefilter_window &w, const double *cells, double limit)
{
    __m128d acc = _mm_setzero_pd();
    const std::ptrdiff_t stride = w.rowStride;
    std::int32_t j = 0;
    // One partial test per four rows; the rows % 4 left over are seen only by the final test.
    for (; j + 4 <= w.rows; j += 4) {
        const __m128d t0 = row_sum<Weights>(w, cells + j * stride, j);
        const __m128d t1 = row_sum<Weights>(w, cells + (j + 1) * stride, j + 1);
        const __m128d t2 = row_sum<Weights>(w, cells + (j + 2) * stride, j + 2);
        const __m128d t3 = row_sum<Weights>(w, cells + (j + 3) * stride, j + 3);
        acc = _mm_add_pd(acc, _mm_add_pd(_mm_add_pd(t0, t1), _mm_add_pd(t2, t3)));
        if (!prefilter_partial_passes(horizontal_sum(acc), limit))
            return false;
    }
    for (; j < w.rows; ++j)
        acc = _mm_add_pd(acc, row_sum<Weights>(w, cells + j * stride, j));
    return prefilter_passes(horizontal_sum(acc), limit);
}

template <prefilter_weights Weights>
std::int64_t scan(const prefilter_window &w, std::int64_t first, std::int64_t last, double limit)
{
    // Tries start rows in order and stops at the first one the filter cannot reject; returns last
    // + 1 when every window is rejected or the range is empty.
    for (std::int64_t s = first; s <= last; ++s) {
        prefetch_window_ahead(w, s, last);
        // First cell of the window at start row s: s row strides down and columnOffset across.
        const double *cells = w.matrix + (static_cast<std::ptrdiff_t>(s) * w.rowStride + w.columnOffset);
        if (window_passes<Weights>(w, cells, limit))
            return s;
    }
    return last + 1;
}

} // namespace

VELTRUM_LEVEL_ENTRY std::int64_t prefilter_scan_sse2(const prefilter_window &w, std::int64_t first,
                                                     std::int64_t last, double limit)
{
    // Maps the run-time weighting to a template argument; any value but per_row or per_column
    // takes the unweighted kernel.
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
