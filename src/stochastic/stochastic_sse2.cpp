// Fast stochastic kernels on SSE2, two doubles per vector.
// x86 only: elsewhere kernels_for() has the scalar kernels alone.
#if defined(__i386__) || defined(__x86_64__)
#include <cstddef>
#include <cstdint>
#include <emmintrin.h>

#include "common/ordered_arith.h"
#include "stochastic/stochastic_kernels.h"

namespace veltrum {
namespace {

#include "stochastic/stochastic_scalar_ops.inl"

// Two-lane forms of the operations the shared kernel code calls, each written to treat NaN as
// window_extremes and the reference guard do.
struct vec_ops {
    using vec = __m128d;
    static constexpr std::size_t width = 2;

    [[gnu::always_inline]] static vec loadu(const double *at) { return _mm_loadu_pd(at); }
    [[gnu::always_inline]] static void storeu(double *at, vec v) { _mm_storeu_pd(at, v); }
    [[gnu::always_inline]] static vec set1(double v) { return _mm_set1_pd(v); }
    [[gnu::always_inline]] static vec add(vec a, vec b) { return legacy_ordered::add(a, b); }
    [[gnu::always_inline]] static vec sub(vec a, vec b) { return _mm_sub_pd(a, b); }
    [[gnu::always_inline]] static vec mul(vec a, vec b) { return _mm_mul_pd(a, b); }
    [[gnu::always_inline]] static vec div(vec a, vec b) { return _mm_div_pd(a, b); }
    // SSE2 has no blend instruction, so lanes are chosen bitwise. This relies on every mask lane
    // being all ones or all zeros, as compare results are.
    [[gnu::always_inline]] static vec select(vec mask, vec yes, vec no)
    {
        return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
    }
    // !(v >= low) is !(low <= v): "not less-or-equal", true on NaN.
    [[gnu::always_inline]] static vec low_step(vec low, vec v) { return select(_mm_cmpnle_pd(low, v), v, low); }
    // maxpd gives its second operand unless the first is strictly greater.
    [[gnu::always_inline]] static vec high_step(vec high, vec v) { return _mm_max_pd(v, high); }
    // minpd and maxpd return the second operand when either lane is NaN or the two compare equal
    // (as +0 and -0 do), so argument order decides the result.
    [[gnu::always_inline]] static vec min_first(vec a, vec b) { return _mm_min_pd(a, b); }
    [[gnu::always_inline]] static vec max_first(vec a, vec b) { return _mm_max_pd(a, b); }
    [[gnu::always_inline]] static vec select_positive(vec range, vec value, vec copy)
    {
        // cmpgt is ordered, so a NaN range fails and the value is copied, just as range > 0.0 does
        // in the reference.
        return select(_mm_cmpgt_pd(range, _mm_setzero_pd()), value, copy);
    }
    [[gnu::always_inline]] static bool any_nan(vec a, vec b, vec c, vec d)
    {
        // A lane compares unordered with itself only when it is NaN; movemask then gathers one bit
        // per lane.
        const vec ab = _mm_or_pd(_mm_cmpunord_pd(a, a), _mm_cmpunord_pd(b, b));
        const vec cd = _mm_or_pd(_mm_cmpunord_pd(c, c), _mm_cmpunord_pd(d, d));
        return _mm_movemask_pd(_mm_or_pd(ab, cd)) != 0;
    }
};

#include "stochastic/stochastic_kernels.inl"

#include "stochastic/stochastic_entries.inl"

} // namespace

const stochastic_kernels &sse2_kernels()
{
    // Here running extremes win from period 10 up: 10 × 0.27 = 2.7 exceeds 2.6, while 9 × 0.27 =
    // 2.43 does not.
    static constexpr stochastic_kernels table{scan_entry, herk_entry, nested_raw_entry,
                                              smooth_entry, 0.27, 2.6};
    return table;
}

} // namespace veltrum

#endif
