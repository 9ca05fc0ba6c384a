// Twelve-tap clamped filter, vectorised across positions.
//
// A block of neighbouring positions is formed at once: every lane adds its
// twelve taps in the fixed order with a separate multiply and add (no fused
// multiply-add), then clamps as the plain loop does.  Blocks run from the
// oldest positions to the newest and each loads all its inputs before it
// stores, so the result is the plain loop's unless a store of a block lands
// on an element that a newer position of the same block reads.  Such
// overlaps (in place, or destination just above or below the source) keep
// the one-position-at-a-time loop.
#include "filters/filters.h"

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace veltrum {
namespace {

// Positions positions-1 down to 0, one at a time.
void fatl_sequential(const double *source, double *destination, std::size_t positions)
{
    for (std::size_t i = positions; i-- > 0;)
        destination[i] = fatl_position(source, i);
}

// Whether blocks of `lanes` positions give the plain loop's result.  Block
// position p reads bytes [8p, 8p + 96) of the source; position i > p of the
// same block writes [D + 8i, D + 8i + 8), D = destination - source in bytes.
// They meet only for -8 * lanes < D < 88.
bool blocks_are_exact(const double *source, const double *destination, std::size_t lanes)
{
    const std::uintptr_t s = reinterpret_cast<std::uintptr_t>(source);
    const std::uintptr_t d = reinterpret_cast<std::uintptr_t>(destination);
    if (d >= s)
        return d - s >= 11 * sizeof(double);
    return s - d >= lanes * sizeof(double);
}

#if defined(__i386__) || defined(__x86_64__)

// Each level forms `ways` vectors of neighbouring positions side by side, so
// their twelve-add chains overlap; a block is ways * lanes positions.
constexpr std::size_t ways = 4;

FILTERS_LEVEL_ENTRY void fatl_blocks_sse2(const double *source, double *destination,
                                          std::size_t positions)
{
    constexpr std::size_t lanes = 2, width = ways * lanes;
    std::size_t p = positions;
    for (; p % width != 0; --p)
        destination[p - 1] = fatl_position(source, p - 1);
    const __m128d hundred = _mm_set1_pd(100.0);
    const __m128d zero = _mm_setzero_pd();
    while (p != 0) {
        p -= width;
        __m128d sum[ways];
#pragma GCC unroll 4
        for (std::size_t w = 0; w < ways; ++w)
            sum[w] = zero;
#pragma GCC unroll 12
        for (std::size_t j = 0; j < 12; ++j) {
            const __m128d c = _mm_set1_pd(fatl_coefficients[j]);
#pragma GCC unroll 4
            for (std::size_t w = 0; w < ways; ++w)
                sum[w] = _mm_add_pd(sum[w], _mm_mul_pd(c, _mm_loadu_pd(source + p + w * lanes + j)));
        }
#pragma GCC unroll 4
        for (std::size_t w = 0; w < ways; ++w) {
            const __m128d above = _mm_cmpgt_pd(sum[w], hundred);
            __m128d v = _mm_or_pd(_mm_and_pd(above, hundred), _mm_andnot_pd(above, sum[w]));
            v = _mm_andnot_pd(_mm_cmpnge_pd(v, zero), v); // NaN too
            _mm_storeu_pd(destination + p + w * lanes, v);
        }
    }
}

__attribute__((target("avx2"))) FILTERS_LEVEL_ENTRY void
fatl_blocks_avx2(const double *source, double *destination, std::size_t positions)
{
    constexpr std::size_t lanes = 4, width = ways * lanes;
    std::size_t p = positions;
    for (; p % width != 0; --p)
        destination[p - 1] = fatl_position(source, p - 1);
    const __m256d hundred = _mm256_set1_pd(100.0);
    const __m256d zero = _mm256_setzero_pd();
    while (p != 0) {
        p -= width;
        __m256d sum[ways];
#pragma GCC unroll 4
        for (std::size_t w = 0; w < ways; ++w)
            sum[w] = zero;
#pragma GCC unroll 12
        for (std::size_t j = 0; j < 12; ++j) {
            const __m256d c = _mm256_set1_pd(fatl_coefficients[j]);
#pragma GCC unroll 4
            for (std::size_t w = 0; w < ways; ++w)
                sum[w] = _mm256_add_pd(sum[w],
                                       _mm256_mul_pd(c, _mm256_loadu_pd(source + p + w * lanes + j)));
        }
#pragma GCC unroll 4
        for (std::size_t w = 0; w < ways; ++w) {
            __m256d v = _mm256_blendv_pd(sum[w], hundred, _mm256_cmp_pd(sum[w], hundred, _CMP_GT_OQ));
            v = _mm256_andnot_pd(_mm256_cmp_pd(v, zero, _CMP_NGE_UQ), v);
            _mm256_storeu_pd(destination + p + w * lanes, v);
        }
    }
}

__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw"))) FILTERS_LEVEL_ENTRY void
fatl_blocks_avx512(const double *source, double *destination, std::size_t positions)
{
    constexpr std::size_t lanes = 8, width = ways * lanes;
    std::size_t p = positions;
    for (; p % width != 0; --p)
        destination[p - 1] = fatl_position(source, p - 1);
    const __m512d hundred = _mm512_set1_pd(100.0);
    const __m512d zero = _mm512_setzero_pd();
    while (p != 0) {
        p -= width;
        __m512d sum[ways];
#pragma GCC unroll 4
        for (std::size_t w = 0; w < ways; ++w)
            sum[w] = zero;
#pragma GCC unroll 12
        for (std::size_t j = 0; j < 12; ++j) {
            const __m512d c = _mm512_set1_pd(fatl_coefficients[j]);
#pragma GCC unroll 4
            for (std::size_t w = 0; w < ways; ++w)
                sum[w] = _mm512_add_pd(sum[w],
                                       _mm512_mul_pd(c, _mm512_loadu_pd(source + p + w * lanes + j)));
        }
#pragma GCC unroll 4
        for (std::size_t w = 0; w < ways; ++w) {
            __m512d v = _mm512_mask_mov_pd(sum[w], _mm512_cmp_pd_mask(sum[w], hundred, _CMP_GT_OQ), hundred);
            v = _mm512_mask_mov_pd(v, _mm512_cmp_pd_mask(v, zero, _CMP_NGE_UQ), zero);
            _mm512_storeu_pd(destination + p + w * lanes, v);
        }
    }
}

#endif

} // namespace

std::int32_t fatl_fast(const double *source, double *destination, std::int32_t count,
                       std::int32_t query, simd_level level)
{
    if (query != 0)
        return fatl_lookback;
    if (count >= 13) {
        const std::size_t positions = static_cast<std::size_t>(count) - 12;
#if defined(__i386__) || defined(__x86_64__)
        if (level >= simd_level::avx512 && blocks_are_exact(source, destination, ways * 8))
            fatl_blocks_avx512(source, destination, positions);
        else if (level >= simd_level::avx2 && blocks_are_exact(source, destination, ways * 4))
            fatl_blocks_avx2(source, destination, positions);
        else if (level >= simd_level::sse2 && blocks_are_exact(source, destination, ways * 2))
            fatl_blocks_sse2(source, destination, positions);
        else
            fatl_sequential(source, destination, positions);
#else
        (void)level;
        fatl_sequential(source, destination, positions);
#endif
    }
    return fatl_result(count);
}

} // namespace veltrum
