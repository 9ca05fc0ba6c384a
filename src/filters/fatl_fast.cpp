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

FILTERS_LEVEL_ENTRY void fatl_blocks_sse2(const double *source, double *destination,
                                          std::size_t positions)
{
    std::size_t p = positions;
    for (; p % 2 != 0; --p)
        destination[p - 1] = fatl_position(source, p - 1);
    const __m128d hundred = _mm_set1_pd(100.0);
    const __m128d zero = _mm_setzero_pd();
    while (p != 0) {
        p -= 2;
        __m128d sum = zero;
        for (std::size_t j = 0; j < 12; ++j)
            sum = _mm_add_pd(sum, _mm_mul_pd(_mm_set1_pd(fatl_coefficients[j]),
                                             _mm_loadu_pd(source + p + j)));
        const __m128d above = _mm_cmpgt_pd(sum, hundred);
        sum = _mm_or_pd(_mm_and_pd(above, hundred), _mm_andnot_pd(above, sum));
        sum = _mm_andnot_pd(_mm_cmpnge_pd(sum, zero), sum); // NaN too
        _mm_storeu_pd(destination + p, sum);
    }
}

__attribute__((target("avx2"))) FILTERS_LEVEL_ENTRY void
fatl_blocks_avx2(const double *source, double *destination, std::size_t positions)
{
    std::size_t p = positions;
    for (; p % 4 != 0; --p)
        destination[p - 1] = fatl_position(source, p - 1);
    const __m256d hundred = _mm256_set1_pd(100.0);
    const __m256d zero = _mm256_setzero_pd();
    while (p != 0) {
        p -= 4;
        __m256d sum = zero;
        for (std::size_t j = 0; j < 12; ++j)
            sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_set1_pd(fatl_coefficients[j]),
                                                   _mm256_loadu_pd(source + p + j)));
        sum = _mm256_blendv_pd(sum, hundred, _mm256_cmp_pd(sum, hundred, _CMP_GT_OQ));
        sum = _mm256_andnot_pd(_mm256_cmp_pd(sum, zero, _CMP_NGE_UQ), sum);
        _mm256_storeu_pd(destination + p, sum);
    }
}

__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw"))) FILTERS_LEVEL_ENTRY void
fatl_blocks_avx512(const double *source, double *destination, std::size_t positions)
{
    std::size_t p = positions;
    for (; p % 8 != 0; --p)
        destination[p - 1] = fatl_position(source, p - 1);
    const __m512d hundred = _mm512_set1_pd(100.0);
    const __m512d zero = _mm512_setzero_pd();
    while (p != 0) {
        p -= 8;
        __m512d sum = zero;
        for (std::size_t j = 0; j < 12; ++j)
            sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_set1_pd(fatl_coefficients[j]),
                                                   _mm512_loadu_pd(source + p + j)));
        sum = _mm512_mask_mov_pd(sum, _mm512_cmp_pd_mask(sum, hundred, _CMP_GT_OQ), hundred);
        sum = _mm512_mask_mov_pd(sum, _mm512_cmp_pd_mask(sum, zero, _CMP_NGE_UQ), zero);
        _mm512_storeu_pd(destination + p, sum);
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
        if (level >= simd_level::avx512 && blocks_are_exact(source, destination, 8))
            fatl_blocks_avx512(source, destination, positions);
        else if (level >= simd_level::avx2 && blocks_are_exact(source, destination, 4))
            fatl_blocks_avx2(source, destination, positions);
        else if (level >= simd_level::sse2 && blocks_are_exact(source, destination, 2))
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
