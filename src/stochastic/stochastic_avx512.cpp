// Fast stochastic kernels on AVX-512, eight doubles per vector.
// x86 only: elsewhere kernels_for() has the scalar kernels alone.
#if defined(__i386__) || defined(__x86_64__)
#include <cstddef>
#include <cstdint>
#include <immintrin.h>

#include "common/ordered_arith.h"
#include "stochastic/stochastic_kernels.h"

// Everything below, kernels and their entry points, is built for AVX-512; only
// kernels_for() calls in here, and only on a CPU that has it.
// GCC 12's min/max intrinsics start from an "undefined" vector it then
// warns about.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw"))), apply_to = function)
#else
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl,avx512bw")
#endif

namespace veltrum {
namespace {

VELTRUM_ADD_NAN_FIRST_VEX(__m512d, "v")

#include "stochastic/stochastic_scalar_ops.inl"

struct vec_ops {
    using vec = __m512d;
    static constexpr std::size_t width = 8;

    [[gnu::always_inline]] static vec loadu(const double *at) { return _mm512_loadu_pd(at); }
    [[gnu::always_inline]] static void storeu(double *at, vec v) { _mm512_storeu_pd(at, v); }
    [[gnu::always_inline]] static vec set1(double v) { return _mm512_set1_pd(v); }
    [[gnu::always_inline]] static vec add(vec a, vec b) { return add_nan_first(a, b); }
    [[gnu::always_inline]] static vec sub(vec a, vec b) { return _mm512_sub_pd(a, b); }
    [[gnu::always_inline]] static vec mul(vec a, vec b) { return _mm512_mul_pd(a, b); }
    [[gnu::always_inline]] static vec div(vec a, vec b) { return _mm512_div_pd(a, b); }
    // !(v >= low): "not greater-or-equal, unordered", true on NaN.
    [[gnu::always_inline]] static vec low_step(vec low, vec v)
    {
        return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(v, low, _CMP_NGE_UQ), low, v);
    }
    // maxpd gives its second operand unless the first is strictly greater.
    [[gnu::always_inline]] static vec high_step(vec high, vec v) { return _mm512_max_pd(v, high); }
    [[gnu::always_inline]] static vec min_first(vec a, vec b) { return _mm512_min_pd(a, b); }
    [[gnu::always_inline]] static vec max_first(vec a, vec b) { return _mm512_max_pd(a, b); }
    [[gnu::always_inline]] static vec select_positive(vec range, vec value, vec copy)
    {
        return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(range, _mm512_setzero_pd(), _CMP_GT_OQ), copy, value);
    }
    [[gnu::always_inline]] static bool any_nan(vec a, vec b, vec c, vec d)
    {
        const __mmask8 ab = _mm512_cmp_pd_mask(a, a, _CMP_UNORD_Q) | _mm512_cmp_pd_mask(b, b, _CMP_UNORD_Q);
        const __mmask8 cd = _mm512_cmp_pd_mask(c, c, _CMP_UNORD_Q) | _mm512_cmp_pd_mask(d, d, _CMP_UNORD_Q);
        return (ab | cd) != 0;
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

const stochastic_kernels &avx512_kernels()
{
    static constexpr stochastic_kernels table{scan_entry, herk_entry, nested_raw_entry,
                                              smooth_entry, 0.07, 1.9};
    return table;
}

} // namespace veltrum

#endif
