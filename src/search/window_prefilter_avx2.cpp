// Pre-filter of the template search, AVX2: four template columns per vector.
#include <immintrin.h>

#include "search/window_prefilter.h"

// Lets each function marked with it use AVX2 instructions while the rest of the file keeps the
// compiler's default target, so these kernels may run only where AVX2 is present.
#define VELTRUM_AVX2 __attribute__((target("avx2")))

namespace veltrum {

namespace {

// Folds the four lanes in a fixed order: the upper 128-bit half onto the lower, then lane 1 onto
// lane 0.
VELTRUM_AVX2 inline double horizontal_sum(__m256d acc)
{
    const __m128d half = _mm_add_pd(_mm256_castpd256_pd128(acc), _mm256_extractf128_pd(acc, 1));
    return _mm_cvtsd_f64(_mm_add_sd(half, _mm_unpackhi_pd(half, half)));
}

// Weighted d^2 over one template row, in four lanes.
template <prefilter_weights Weights>
VELTRUM_AVX2 inline __m256d row_sum(const prefilter_window &w, const double *cells, std::int32_t j,
                                    bool has_tail, __m256i tail)
{
    // Template rows are stored back to back, cols doubles each, so row j starts j * cols doubles
    // in.
    const double *templ = w.templateData + std::ptrdiff_t{j} * w.cols;
    __m256d sum = _mm256_setzero_pd();
    std::int32_t k = 0;
    for (; k + 4 <= w.cols; k += 4) {
        // Squaring makes every unweighted term non-negative, which the partial tests' lower-bound
        // argument relies on.
        const __m256d d = _mm256_sub_pd(_mm256_loadu_pd(cells + k), _mm256_loadu_pd(templ + k));
        __m256d term = _mm256_mul_pd(d, d);
        if constexpr (Weights == prefilter_weights::per_column)
            term = _mm256_mul_pd(term, _mm256_loadu_pd(w.weight + k));
        sum = _mm256_add_pd(sum, term);
    }
    if (has_tail) {
        // Masked-off lanes are neither read nor counted: both sides load 0.
        const __m256d d = _mm256_sub_pd(_mm256_maskload_pd(cells + k, tail),
                                        _mm256_maskload_pd(templ + k, tail));
        __m256d term = _mm256_mul_pd(d, d);
        if constexpr (Weights == prefilter_weights::per_column)
            term = _mm256_mul_pd(term, _mm256_maskload_pd(w.weight + k, tail));
        sum = _mm256_add_pd(sum, term);
    }
    // Every term of row j shares w.weight[j], so the row's lane sums are scaled once instead of
    // each term.
    if constexpr (Weights == prefilter_weights::per_row)
        sum = _mm256_mul_pd(sum, _mm256_set1_pd(w.weight[j]));
    return sum;
}

// Whether the window may beat the best, rows added four at a time, each
// partial sum a lower bound of the whole (window_prefilter.h).
template <prefilter_weights Weights>
VELTRUM_AVX2 bool window_passes(const prefilter_window &w, const double *cells, bool has_tail, __m256i tail,
                                double limit)
{
    __m256d acc = _mm256_setzero_pd();
    const std::ptrdiff_t stride = w.rowStride;
    std::int32_t j = 0;
    // Four rows are summed pairwise, added into acc, then tested once; e.g. rows = 10 gives tests
    // after rows 0-3 and 4-7, while rows 8 and 9 join only the final test.
    for (; j + 4 <= w.rows; j += 4) {
        const __m256d t0 = row_sum<Weights>(w, cells + j * stride, j, has_tail, tail);
        const __m256d t1 = row_sum<Weights>(w, cells + (j + 1) * stride, j + 1, has_tail, tail);
        const __m256d t2 = row_sum<Weights>(w, cells + (j + 2) * stride, j + 2, has_tail, tail);
        const __m256d t3 = row_sum<Weights>(w, cells + (j + 3) * stride, j + 3, has_tail, tail);
        acc = _mm256_add_pd(acc, _mm256_add_pd(_mm256_add_pd(t0, t1), _mm256_add_pd(t2, t3)));
        if (!prefilter_partial_passes(horizontal_sum(acc), limit))
            return false;
    }
    for (; j < w.rows; ++j)
        acc = _mm256_add_pd(acc, row_sum<Weights>(w, cells + j * stride, j, has_tail, tail));
    return prefilter_passes(horizontal_sum(acc), limit);
}

template <prefilter_weights Weights>
VELTRUM_AVX2 std::int64_t scan(const prefilter_window &w, std::int64_t first, std::int64_t last, double limit)
{
    const bool has_tail = w.cols % 4 != 0;
    // Lane i is all ones exactly when i < cols % 4, and maskload reads each lane's sign bit; e.g.
    // cols = 7 sets lanes 0-2 for columns 4-6 and clears lane 3.
    const __m256i tail = _mm256_cmpgt_epi64(_mm256_set1_epi64x(w.cols % 4), _mm256_setr_epi64x(0, 1, 2, 3));
    // Returns the first start row whose window survives; if none does, or first > last, the result
    // is last + 1.
    for (std::int64_t s = first; s <= last; ++s) {
        prefetch_window_ahead(w, s, last);
        const double *cells = w.matrix + (static_cast<std::ptrdiff_t>(s) * w.rowStride + w.columnOffset);
        if (window_passes<Weights>(w, cells, has_tail, tail, limit))
            return s;
    }
    return last + 1;
}

} // namespace

VELTRUM_LEVEL_ENTRY VELTRUM_AVX2 std::int64_t prefilter_scan_avx2(const prefilter_window &w, std::int64_t first,
                                                                  std::int64_t last, double limit)
{
    // Turns the run-time weighting into a template argument so the per-term weight branches
    // vanish; any value other than per_row or per_column takes the unweighted kernel.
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
