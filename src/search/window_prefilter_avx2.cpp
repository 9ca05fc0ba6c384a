// Pre-filter of the template search, AVX2: four template columns per vector,
// four rows summed in separate accumulators.
#include <immintrin.h>

#include "search/window_prefilter.h"

#define VELTRUM_AVX2 __attribute__((target("avx2")))

namespace veltrum {

namespace {

// Weighted sum of d^2 over one template row, in four lanes.
template <prefilter_weights Weights>
VELTRUM_AVX2 inline __m256d row_sum(const prefilter_window &w, const double *cells, std::int32_t j,
                                    bool has_tail, __m256i tail)
{
    const double *templ = w.templateData + std::ptrdiff_t{j} * w.cols;
    __m256d sum = _mm256_setzero_pd();
    std::int32_t k = 0;
    for (; k + 4 <= w.cols; k += 4) {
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
    if constexpr (Weights == prefilter_weights::per_row)
        sum = _mm256_mul_pd(sum, _mm256_set1_pd(w.weight[j]));
    return sum;
}

template <prefilter_weights Weights>
VELTRUM_AVX2 double window_sum(const prefilter_window &w, const double *first_cell, bool has_tail,
                               __m256i tail)
{
    __m256d acc0 = _mm256_setzero_pd(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    std::int32_t j = 0;
    for (; j + 4 <= w.rows; j += 4) {
        acc0 = _mm256_add_pd(acc0, row_sum<Weights>(w, first_cell + j * w.rowStride, j, has_tail, tail));
        acc1 = _mm256_add_pd(acc1, row_sum<Weights>(w, first_cell + (j + 1) * w.rowStride, j + 1, has_tail, tail));
        acc2 = _mm256_add_pd(acc2, row_sum<Weights>(w, first_cell + (j + 2) * w.rowStride, j + 2, has_tail, tail));
        acc3 = _mm256_add_pd(acc3, row_sum<Weights>(w, first_cell + (j + 3) * w.rowStride, j + 3, has_tail, tail));
    }
    for (; j < w.rows; ++j)
        acc0 = _mm256_add_pd(acc0, row_sum<Weights>(w, first_cell + j * w.rowStride, j, has_tail, tail));
    const __m256d acc = _mm256_add_pd(_mm256_add_pd(acc0, acc1), _mm256_add_pd(acc2, acc3));
    const __m128d half = _mm_add_pd(_mm256_castpd256_pd128(acc), _mm256_extractf128_pd(acc, 1));
    return _mm_cvtsd_f64(_mm_add_sd(half, _mm_unpackhi_pd(half, half)));
}

template <prefilter_weights Weights>
VELTRUM_AVX2 std::int64_t scan(const prefilter_window &w, std::int64_t first, std::int64_t last,
                               double limit)
{
    const bool has_tail = w.cols % 4 != 0;
    const __m256i tail = _mm256_cmpgt_epi64(_mm256_set1_epi64x(w.cols % 4), _mm256_setr_epi64x(0, 1, 2, 3));
    for (std::int64_t s = first; s <= last; ++s) {
        const double *first_cell =
            w.matrix + (static_cast<std::ptrdiff_t>(s) * w.rowStride + w.columnOffset);
        if (prefilter_passes(window_sum<Weights>(w, first_cell, has_tail, tail), limit))
            return s;
    }
    return last + 1;
}

} // namespace

VELTRUM_LEVEL_ENTRY VELTRUM_AVX2 std::int64_t prefilter_scan_avx2(const prefilter_window &w,
                                                                  std::int64_t first, std::int64_t last,
                                                                  double limit)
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
