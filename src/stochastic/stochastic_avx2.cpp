// Fast stochastic kernels on AVX2, four doubles per vector.
// x86 only: elsewhere kernels_for() has the scalar kernels alone.
#if defined(__i386__) || defined(__x86_64__)
#include <cstddef>
#include <cstdint>
#include <immintrin.h>

#include "common/ordered_arith.h"
#include "stochastic/stochastic_kernels.h"

// Everything below, kernels and their entry points, is built for AVX2; only
// kernels_for() calls in here, and only on a CPU that has it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace veltrum {
namespace {

VELTRUM_ADD_NAN_FIRST_VEX(__m256d, "x")

#include "stochastic/stochastic_scalar_ops.inl"

struct vec_ops {
    using vec = __m256d;
    static constexpr std::size_t width = 4;

    [[gnu::always_inline]] static vec loadu(const double *at) { return _mm256_loadu_pd(at); }
    [[gnu::always_inline]] static void storeu(double *at, vec v) { _mm256_storeu_pd(at, v); }
    [[gnu::always_inline]] static vec set1(double v) { return _mm256_set1_pd(v); }
    [[gnu::always_inline]] static vec add(vec a, vec b) { return add_nan_first(a, b); }
    [[gnu::always_inline]] static vec sub(vec a, vec b) { return _mm256_sub_pd(a, b); }
    [[gnu::always_inline]] static vec mul(vec a, vec b) { return _mm256_mul_pd(a, b); }
    [[gnu::always_inline]] static vec div(vec a, vec b) { return _mm256_div_pd(a, b); }
    // !(v >= low): "not greater-or-equal, unordered", true on NaN.
    [[gnu::always_inline]] static vec low_step(vec low, vec v)
    {
        return _mm256_blendv_pd(low, v, _mm256_cmp_pd(v, low, _CMP_NGE_UQ));
    }
    // maxpd gives its second operand unless the first is strictly greater.
    [[gnu::always_inline]] static vec high_step(vec high, vec v) { return _mm256_max_pd(v, high); }
    [[gnu::always_inline]] static vec min_first(vec a, vec b) { return _mm256_min_pd(a, b); }
    [[gnu::always_inline]] static vec max_first(vec a, vec b) { return _mm256_max_pd(a, b); }
    [[gnu::always_inline]] static vec select_positive(vec range, vec value, vec copy)
    {
        return _mm256_blendv_pd(copy, value, _mm256_cmp_pd(range, _mm256_setzero_pd(), _CMP_GT_OQ));
    }
    [[gnu::always_inline]] static bool any_nan(vec a, vec b, vec c, vec d)
    {
        const vec ab = _mm256_or_pd(_mm256_cmp_pd(a, a, _CMP_UNORD_Q), _mm256_cmp_pd(b, b, _CMP_UNORD_Q));
        const vec cd = _mm256_or_pd(_mm256_cmp_pd(c, c, _CMP_UNORD_Q), _mm256_cmp_pd(d, d, _CMP_UNORD_Q));
        return _mm256_movemask_pd(_mm256_or_pd(ab, cd)) != 0;
    }
};

#include "stochastic/stochastic_kernels.inl"

#include "stochastic/stochastic_entries.inl"

} // namespace
} // namespace veltrum

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace veltrum {

const stochastic_kernels &avx2_kernels()
{
    static constexpr stochastic_kernels table{scan_entry, herk_entry, nested_raw_entry,
                                              smooth_entry, 0.075, 2.0};
    return table;
}

} // namespace veltrum

#endif
