// One-pole smoothing pass with its divisions taken off the recurrence.
//
// Each step is own/period plus a share of the neighbour just stored; only the
// share depends on the previous step.  The quotients e[i]/period of a block
// of elements are formed ahead with vector divisions (each as exactly rounded
// as a scalar one) into a small local buffer, then the serial chain runs over
// the block with the same operations, in the same order, as the plain loop.
// The quotients are taken before the chain overwrites their elements.
#include "filters/filters.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace veltrum {
namespace {

constexpr std::size_t block = 64;

using divide_fn = void (*)(const double *from, double *to, std::size_t length, double period);

void divide_scalar(const double *from, double *to, std::size_t length, double period)
{
    for (std::size_t i = 0; i < length; ++i)
        to[i] = from[i] / period;
}

#if defined(__i386__) || defined(__x86_64__)

FILTERS_LEVEL_ENTRY void divide_sse2(const double *from, double *to, std::size_t length,
                                     double period)
{
    const __m128d by = _mm_set1_pd(period);
    std::size_t i = 0;
    for (; i + 2 <= length; i += 2)
        _mm_storeu_pd(to + i, _mm_div_pd(_mm_loadu_pd(from + i), by));
    for (; i < length; ++i)
        to[i] = from[i] / period;
}

__attribute__((target("avx2"))) FILTERS_LEVEL_ENTRY void
divide_avx2(const double *from, double *to, std::size_t length, double period)
{
    const __m256d by = _mm256_set1_pd(period);
    std::size_t i = 0;
    for (; i + 4 <= length; i += 4)
        _mm256_storeu_pd(to + i, _mm256_div_pd(_mm256_loadu_pd(from + i), by));
    for (; i < length; ++i)
        to[i] = from[i] / period;
}

__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw"))) FILTERS_LEVEL_ENTRY void
divide_avx512(const double *from, double *to, std::size_t length, double period)
{
    const __m512d by = _mm512_set1_pd(period);
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8)
        _mm512_storeu_pd(to + i, _mm512_div_pd(_mm512_loadu_pd(from + i), by));
    for (; i < length; ++i)
        to[i] = from[i] / period;
}

#endif

divide_fn divide_for(simd_level level)
{
#if defined(__i386__) || defined(__x86_64__)
    switch (level) {
    case simd_level::avx512:
        return divide_avx512;
    case simd_level::avx2:
        return divide_avx2;
    case simd_level::sse2:
        return divide_sse2;
    case simd_level::scalar:
        break;
    }
#else
    (void)level;
#endif
    return divide_scalar;
}

// From the oldest element to the newest; the neighbour's share is prev * k.
void descending(double *e, std::size_t n, double period, divide_fn divide)
{
    const double k = (period - 1.0) / period;
    double quotient[block];
    double prev = e[n - 1] / period + e[n - 1] * k;
    e[n - 1] = prev;
    for (std::size_t high = n - 1; high > 0;) {
        const std::size_t low = high > block ? high - block : 0;
        divide(e + low, quotient, high - low, period);
        for (std::size_t i = high; i-- > low;) {
            prev = quotient[i - low] + prev * k;
            e[i] = prev;
        }
        high = low;
    }
}

// From the newest element to the oldest; the share is (period - 1) * prev / period.
void ascending(double *e, std::size_t n, double period, divide_fn divide)
{
    const double retained = period - 1.0;
    double quotient[block];
    double prev = (retained * e[0]) / period + e[0] / period;
    e[0] = prev;
    for (std::size_t low = 1; low < n;) {
        const std::size_t high = n - low > block ? low + block : n;
        divide(e + low, quotient, high - low, period);
        for (std::size_t i = low; i < high; ++i) {
            prev = (retained * prev) / period + quotient[i - low];
            e[i] = prev;
        }
        low = high;
    }
}

} // namespace

void smooth_reverse_fast(double *series, std::int32_t count, double period, std::int32_t ascending_flag,
                         simd_level level)
{
    if (count <= 0)
        return;
    const std::size_t n = static_cast<std::size_t>(count);
    if (ascending_flag == 0)
        descending(series, n, period, divide_for(level));
    else
        ascending(series, n, period, divide_for(level));
}

} // namespace veltrum
