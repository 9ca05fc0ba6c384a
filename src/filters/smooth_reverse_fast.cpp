// One-pole smoothing pass with its divisions taken off the recurrence.
//
// Each step is own/period plus a share of the neighbour just stored; only the
// share depends on the previous step.  The quotients e[i]/period of a group of
// elements are formed at once with one vector division (each lane as exactly
// rounded as a scalar division), ahead of the chain; the serial chain then
// runs over the group with the same operations, in the same order, as the
// plain loop.  A group is loaded before the chain overwrites any of it.
#include "filters/filters.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace veltrum {
namespace {

#if defined(__i386__) || defined(__x86_64__)

// The group code is written once with the compiler's vector types and inlined
// into each level's entry function, which picks the instructions.  The chain
// value stays in a vector register, and its sums and products are the scalar
// instructions with the operands in the reference's order (first operand's
// NaN wins).
template <std::size_t lanes>
struct group {
    typedef double type __attribute__((vector_size(lanes * sizeof(double))));
};

// From the oldest element to the newest; the neighbour's share is prev * k.
template <std::size_t lanes>
[[gnu::always_inline]] inline void descending(double *e, std::size_t n, double period)
{
    typename group<lanes>::type by, quotient;
    for (std::size_t l = 0; l < lanes; ++l)
        by[l] = period;
    const __m128d k = _mm_set_sd((period - 1.0) / period);
    __m128d prev = _mm_add_sd(_mm_set_sd(e[n - 1] / period), _mm_mul_sd(_mm_set_sd(e[n - 1]), k));
    _mm_store_sd(e + n - 1, prev);
    std::size_t high = n - 1;
    for (; high >= lanes; high -= lanes) {
        std::memcpy(&quotient, e + high - lanes, sizeof quotient);
        quotient /= by;
        for (std::size_t l = lanes; l-- > 0;) {
            prev = _mm_add_sd(_mm_set_sd(quotient[l]), _mm_mul_sd(prev, k));
            _mm_store_sd(e + high - lanes + l, prev);
        }
    }
    for (std::size_t i = high; i-- > 0;) {
        prev = _mm_add_sd(_mm_set_sd(e[i] / period), _mm_mul_sd(prev, k));
        _mm_store_sd(e + i, prev);
    }
}

// From the newest element to the oldest; the share is (period - 1) * prev / period.
template <std::size_t lanes>
[[gnu::always_inline]] inline void ascending(double *e, std::size_t n, double period)
{
    typename group<lanes>::type by, quotient;
    for (std::size_t l = 0; l < lanes; ++l)
        by[l] = period;
    const __m128d retained = _mm_set_sd(period - 1.0);
    const __m128d divisor = _mm_set_sd(period);
    __m128d prev = _mm_add_sd(_mm_div_sd(_mm_mul_sd(retained, _mm_set_sd(e[0])), divisor),
                              _mm_set_sd(e[0] / period));
    _mm_store_sd(e, prev);
    std::size_t low = 1;
    for (; n - low >= lanes; low += lanes) {
        std::memcpy(&quotient, e + low, sizeof quotient);
        quotient /= by;
        for (std::size_t l = 0; l < lanes; ++l) {
            prev = _mm_add_sd(_mm_div_sd(_mm_mul_sd(retained, prev), divisor), _mm_set_sd(quotient[l]));
            _mm_store_sd(e + low + l, prev);
        }
    }
    for (std::size_t i = low; i < n; ++i) {
        prev = _mm_add_sd(_mm_div_sd(_mm_mul_sd(retained, prev), divisor), _mm_set_sd(e[i] / period));
        _mm_store_sd(e + i, prev);
    }
}

// The ascending chain divides at every step; wider divisions beside it hold
// up its own on the shared divider (measured), so it takes its quotients two
// at a time at every vector level.
template <std::size_t lanes>
[[gnu::always_inline]] inline void pass(double *e, std::size_t n, double period, bool ascend)
{
    if (ascend)
        ascending<2>(e, n, period);
    else
        descending<lanes>(e, n, period);
}

#endif

void pass_scalar(double *e, std::size_t n, double period, bool ascend)
{
    smooth_reverse_reference(e, static_cast<std::int32_t>(n), period, ascend ? 1 : 0);
}

#if defined(__i386__) || defined(__x86_64__)

FILTERS_LEVEL_ENTRY void pass_sse2(double *e, std::size_t n, double period, bool ascend)
{
    pass<2>(e, n, period, ascend);
}

__attribute__((target("avx2"))) FILTERS_LEVEL_ENTRY void pass_avx2(double *e, std::size_t n,
                                                                   double period, bool ascend)
{
    pass<4>(e, n, period, ascend);
}

__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw"))) FILTERS_LEVEL_ENTRY void
pass_avx512(double *e, std::size_t n, double period, bool ascend)
{
    pass<8>(e, n, period, ascend);
}

#endif

} // namespace

void smooth_reverse_fast(double *series, std::int32_t count, double period, std::int32_t ascending_flag,
                         simd_level level)
{
    if (count <= 0)
        return;
    const std::size_t n = static_cast<std::size_t>(count);
    const bool ascend = ascending_flag != 0;
#if defined(__i386__) || defined(__x86_64__)
    switch (level) {
    case simd_level::avx512:
        return pass_avx512(series, n, period, ascend);
    case simd_level::avx2:
        return pass_avx2(series, n, period, ascend);
    case simd_level::sse2:
        return pass_sse2(series, n, period, ascend);
    case simd_level::scalar:
        break;
    }
#else
    (void)level;
#endif
    pass_scalar(series, n, period, ascend);
}

} // namespace veltrum
