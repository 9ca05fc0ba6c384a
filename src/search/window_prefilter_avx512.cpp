// Pre-filter of the template search, AVX-512: eight template columns per
// vector, four rows summed in separate accumulators.
#include <immintrin.h>

#include "search/window_prefilter.h"

#define VELTRUM_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw")))

namespace veltrum {

namespace {

// Weighted sum of d^2 over one template row, in eight lanes.
template <prefilter_weights Weights>
VELTRUM_AVX512 inline __m512d row_sum(const prefilter_window &w, const double *cells,
                                      std::int32_t j, __mmask8 tail)
{
    const double *templ = w.templateData + std::ptrdiff_t{j} * w.cols;
    __m512d sum = _mm512_setzero_pd();
    std::int32_t k = 0;
    for (; k + 8 <= w.cols; k += 8) {
        const __m512d d = _mm512_sub_pd(_mm512_loadu_pd(cells + k), _mm512_loadu_pd(templ + k));
        __m512d term = _mm512_mul_pd(d, d);
        if constexpr (Weights == prefilter_weights::per_column)
            term = _mm512_mul_pd(term, _mm512_loadu_pd(w.weight + k));
        sum = _mm512_add_pd(sum, term);
    }
    if (tail) {
        // Masked-off lanes are neither read nor counted: both sides load 0.
        const __m512d d = _mm512_sub_pd(_mm512_maskz_loadu_pd(tail, cells + k),
                                        _mm512_maskz_loadu_pd(tail, templ + k));
        __m512d term = _mm512_mul_pd(d, d);
        if constexpr (Weights == prefilter_weights::per_column)
            term = _mm512_mul_pd(term, _mm512_maskz_loadu_pd(tail, w.weight + k));
        sum = _mm512_add_pd(sum, term);
    }
    if constexpr (Weights == prefilter_weights::per_row)
        sum = _mm512_mul_pd(sum, _mm512_set1_pd(w.weight[j]));
    return sum;
}

template <prefilter_weights Weights>
VELTRUM_AVX512 double window_sum(const prefilter_window &w, const double *first_cell, __mmask8 tail)
{
    __m512d acc0 = _mm512_setzero_pd(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    std::int32_t j = 0;
    for (; j + 4 <= w.rows; j += 4) {
        acc0 = _mm512_add_pd(acc0, row_sum<Weights>(w, first_cell + j * w.rowStride, j, tail));
        acc1 = _mm512_add_pd(acc1, row_sum<Weights>(w, first_cell + (j + 1) * w.rowStride, j + 1, tail));
        acc2 = _mm512_add_pd(acc2, row_sum<Weights>(w, first_cell + (j + 2) * w.rowStride, j + 2, tail));
        acc3 = _mm512_add_pd(acc3, row_sum<Weights>(w, first_cell + (j + 3) * w.rowStride, j + 3, tail));
    }
    for (; j < w.rows; ++j)
        acc0 = _mm512_add_pd(acc0, row_sum<Weights>(w, first_cell + j * w.rowStride, j, tail));
    const __m512d acc = _mm512_add_pd(_mm512_add_pd(acc0, acc1), _mm512_add_pd(acc2, acc3));
    const __m256d quarter = _mm256_add_pd(_mm512_maskz_extractf64x4_pd(0xf, acc, 0),
                                           _mm512_maskz_extractf64x4_pd(0xf, acc, 1));
    const __m128d half = _mm_add_pd(_mm256_castpd256_pd128(quarter), _mm256_extractf128_pd(quarter, 1));
    return _mm_cvtsd_f64(_mm_add_sd(half, _mm_unpackhi_pd(half, half)));
}

template <prefilter_weights Weights>
VELTRUM_AVX512 std::int64_t scan(const prefilter_window &w, std::int64_t first, std::int64_t last,
                                 double limit)
{
    const __mmask8 tail = static_cast<__mmask8>((1u << (w.cols % 8)) - 1u);
    for (std::int64_t s = first; s <= last; ++s) {
        const double *first_cell =
            w.matrix + (static_cast<std::ptrdiff_t>(s) * w.rowStride + w.columnOffset);
        if (prefilter_passes(window_sum<Weights>(w, first_cell, tail), limit))
            return s;
    }
    return last + 1;
}

} // namespace

VELTRUM_LEVEL_ENTRY VELTRUM_AVX512 std::int64_t prefilter_scan_avx512(const prefilter_window &w,
                                                                      std::int64_t first,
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
