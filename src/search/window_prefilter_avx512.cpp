// Pre-filter of the template search, AVX-512: eight template columns per
// vector; templates of up to eight columns take one masked vector per row.
#include <immintrin.h>

#include "search/window_prefilter.h"

// Marks the functions allowed to use AVX-512 foundation, DQ, VL and BW instructions; the file
// needs no global flag, and its kernels may run only where all four are present.
#define VELTRUM_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw")))

namespace veltrum {

namespace {

// Folds eight lanes to one in a fixed order: 512 bits to 256, then to 128, then lane 1 onto lane
// 0.
VELTRUM_AVX512 inline double horizontal_sum(__m512d acc)
{
    // The masked extracts: the plain ones trip GCC 12's uninitialised warning.
    const __m256d quarter = _mm256_add_pd(_mm512_maskz_extractf64x4_pd(0xf, acc, 0),
                                          _mm512_maskz_extractf64x4_pd(0xf, acc, 1));
    const __m128d half = _mm_add_pd(_mm256_castpd256_pd128(quarter), _mm256_extractf128_pd(quarter, 1));
    return _mm_cvtsd_f64(_mm_add_sd(half, _mm_unpackhi_pd(half, half)));
}

// Weighted d^2 over one template row, in eight lanes.
template <prefilter_weights Weights>
VELTRUM_AVX512 inline __m512d row_sum(const prefilter_window &w, const double *cells, std::int32_t j,
                                      __mmask8 tail)
{
    // Row j of the template starts j * cols doubles in, the rows being stored without gaps.
    const double *templ = w.templateData + std::ptrdiff_t{j} * w.cols;
    __m512d sum = _mm512_setzero_pd();
    std::int32_t k = 0;
    // Full eight-column blocks; the cols % 8 columns left over go through the masked step below.
    for (; k + 8 <= w.cols; k += 8) {
        const __m512d d = _mm512_sub_pd(_mm512_loadu_pd(cells + k), _mm512_loadu_pd(templ + k));
        __m512d term = _mm512_mul_pd(d, d);
        if constexpr (Weights == prefilter_weights::per_column)
            term = _mm512_mul_pd(term, _mm512_loadu_pd(w.weight + k));
        sum = _mm512_add_pd(sum, term);
    }
    // A zero mask, when cols is a multiple of 8, skips the step, so no empty vector is added.
    if (tail) {
        // Masked-off lanes are neither read nor counted: both sides load 0.
        const __m512d d = _mm512_sub_pd(_mm512_maskz_loadu_pd(tail, cells + k),
                                        _mm512_maskz_loadu_pd(tail, templ + k));
        __m512d term = _mm512_mul_pd(d, d);
        if constexpr (Weights == prefilter_weights::per_column)
            term = _mm512_mul_pd(term, _mm512_maskz_loadu_pd(tail, w.weight + k));
        sum = _mm512_add_pd(sum, term);
    }
    // One scale per row, since every term of row j carries w.weight[j].
    if constexpr (Weights == prefilter_weights::per_row)
        sum = _mm512_mul_pd(sum, _mm512_set1_pd(w.weight[j]));
    return sum;
}

// Whether the window may beat the best, rows added four at a time, each
// partial sum a lower bound of the whole (window_prefilter.h).
template <prefilter_weights Weights>
VELTRUM_AVX512 bool window_passes(const prefilter_window &w, const double *cells, __mmask8 tail, double limit)
{
    __m512d acc = _mm512_setzero_pd();
    const std::ptrdiff_t stride = w.rowStride;
    std::int32_t j = 0;
    // Rows in groups of four with one test per group; the rows % 4 left over are checked only by
    // the final test.
    for (; j + 4 <= w.rows; j += 4) {
        const __m512d t0 = row_sum<Weights>(w, cells + j * stride, j, tail);
        const __m512d t1 = row_sum<Weights>(w, cells + (j + 1) * stride, j + 1, tail);
        const __m512d t2 = row_sum<Weights>(w, cells + (j + 2) * stride, j + 2, tail);
        const __m512d t3 = row_sum<Weights>(w, cells + (j + 3) * stride, j + 3, tail);
        acc = _mm512_add_pd(acc, _mm512_add_pd(_mm512_add_pd(t0, t1), _mm512_add_pd(t2, t3)));
        if (!prefilter_partial_passes(horizontal_sum(acc), limit))
            return false;
    }
    for (; j < w.rows; ++j)
        acc = _mm512_add_pd(acc, row_sum<Weights>(w, cells + j * stride, j, tail));
    return prefilter_passes(horizontal_sum(acc), limit);
}

// One row of a template of up to eight columns.
template <prefilter_weights Weights>
VELTRUM_AVX512 inline __m512d narrow_row(const double *cells, const double *templ, const double *row_weight,
                                         __mmask8 mask, __m512d column_weight)
{
    // The mask zeroes the lanes beyond cols on both sides, so their difference and term are 0 and
    // the loads touch no memory past the row's cols cells.
    const __m512d d = _mm512_sub_pd(_mm512_maskz_loadu_pd(mask, cells), _mm512_maskz_loadu_pd(mask, templ));
    __m512d term = _mm512_mul_pd(d, d);
    // Both weight forms are settled at compile time; column weights arrive preloaded, one load per
    // scan rather than one per row.
    if constexpr (Weights == prefilter_weights::per_column)
        term = _mm512_mul_pd(term, column_weight);
    if constexpr (Weights == prefilter_weights::per_row)
        term = _mm512_mul_pd(term, _mm512_set1_pd(*row_weight));
    return term;
}

// The same test as window_passes for templates of at most eight columns, walking the pointers
// instead of indexing: cells by the matrix row stride, the template by cols, the row weight by
// one.
template <prefilter_weights Weights>
VELTRUM_AVX512 bool narrow_window_passes(const prefilter_window &w, const double *cells, __mmask8 mask,
                                         __m512d column_weight, double limit)
{
    __m512d acc = _mm512_setzero_pd();
    const double *templ = w.templateData;
    const double *row_weight = w.weight;
    const std::ptrdiff_t stride = w.rowStride, width = w.cols;
    std::int32_t j = 0;
    for (; j + 4 <= w.rows; j += 4) {
        const __m512d t0 = narrow_row<Weights>(cells, templ, row_weight, mask, column_weight);
        const __m512d t1 =
            narrow_row<Weights>(cells + stride, templ + width, row_weight + 1, mask, column_weight);
        const __m512d t2 =
            narrow_row<Weights>(cells + 2 * stride, templ + 2 * width, row_weight + 2, mask, column_weight);
        const __m512d t3 =
            narrow_row<Weights>(cells + 3 * stride, templ + 3 * width, row_weight + 3, mask, column_weight);
        acc = _mm512_add_pd(acc, _mm512_add_pd(_mm512_add_pd(t0, t1), _mm512_add_pd(t2, t3)));
        // The pointers move only after the four rows are read, so t1..t3 above are offset from the
        // group's first row.
        cells += 4 * stride;
        templ += 4 * width;
        row_weight += 4;
        if (!prefilter_partial_passes(horizontal_sum(acc), limit))
            return false;
    }
    for (; j < w.rows; ++j) {
        acc = _mm512_add_pd(acc, narrow_row<Weights>(cells, templ, row_weight, mask, column_weight));
        cells += stride;
        templ += width;
        ++row_weight;
    }
    return prefilter_passes(horizontal_sum(acc), limit);
}

template <prefilter_weights Weights>
VELTRUM_AVX512 std::int64_t scan(const prefilter_window &w, std::int64_t first, std::int64_t last, double limit)
{
    // Narrow path with one masked vector per row; e.g. cols = 5 gives mask 0b11111 = 31, so lanes
    // 5-7 are neither read nor counted.
    if (w.cols <= 8) {
        const __mmask8 mask = static_cast<__mmask8>((1u << w.cols) - 1u);
        // Stays zero unless per_column; the other kernels ignore it.
        __m512d column_weight = _mm512_setzero_pd();
        if constexpr (Weights == prefilter_weights::per_column)
            column_weight = _mm512_maskz_loadu_pd(mask, w.weight);
        for (std::int64_t s = first; s <= last; ++s) {
            prefetch_window_ahead(w, s, last);
            // The window starting at row s begins s row strides down and columnOffset columns
            // across the matrix.
            const double *cells = w.matrix + (static_cast<std::ptrdiff_t>(s) * w.rowStride + w.columnOffset);
            if (narrow_window_passes<Weights>(w, cells, mask, column_weight, limit))
                return s;
        }
        return last + 1;
    }
    // Mask for the leftover columns; e.g. cols = 13 gives 13 % 8 = 5 and mask 0x1f for columns
    // 8-12, while cols = 16 gives 0 and no tail step.
    const __mmask8 tail = static_cast<__mmask8>((1u << (w.cols % 8)) - 1u);
    // Returns the first surviving start row, or last + 1 when none survives.
    for (std::int64_t s = first; s <= last; ++s) {
        prefetch_window_ahead(w, s, last);
        const double *cells = w.matrix + (static_cast<std::ptrdiff_t>(s) * w.rowStride + w.columnOffset);
        if (window_passes<Weights>(w, cells, tail, limit))
            return s;
    }
    return last + 1;
}

} // namespace

VELTRUM_LEVEL_ENTRY VELTRUM_AVX512 std::int64_t prefilter_scan_avx512(const prefilter_window &w,
                                                                      std::int64_t first, std::int64_t last,
                                                                      double limit)
{
    // Fixes the weighting as a template argument; any value but per_row or per_column runs
    // unweighted.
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
