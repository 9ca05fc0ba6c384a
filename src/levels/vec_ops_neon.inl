// The NEON level's vocabulary: two doubles per vector, with x86's rules for
// NaNs where the instructions differ: fmin / fmax return a NaN operand (or
// the minimum of two zeros) where minpd / maxpd return the second operand,
// so min and max are a compare and a select; and fadd, fsub and fdiv pass
// on a signalling NaN before a quiet one where x86 passes on the first.
#include "levels/scalar_ops.inl"

using scalar_ops = scalar_ops_of<legacy_ordered>;

struct vec_ops {
    using vec = float64x2_t;
    using mask = uint64x2_t;
    struct tail {}; // the one lane of an odd last column
    static constexpr std::size_t width = 2;

    [[gnu::always_inline]] static vec loadu(const double *at) { return vld1q_f64(at); }
    [[gnu::always_inline]] static void storeu(double *at, vec v) { vst1q_f64(at, v); }
    [[gnu::always_inline]] static vec set1(double v) { return vdupq_n_f64(v); }
    [[gnu::always_inline]] static vec zero() { return vdupq_n_f64(0.0); }
    // Lane 1 of a, then lane 0 of b (n is 1).
    template <int n>
    [[gnu::always_inline]] static vec shift_in(vec a, vec b)
    {
        return vextq_f64(a, b, 1);
    }
    // rows[i] lane j <-> rows[j] lane i (bits moved, never changed).
    [[gnu::always_inline]] static void transpose(vec *rows)
    {
        const vec low = vzip1q_f64(rows[0], rows[1]);
        rows[1] = vzip2q_f64(rows[0], rows[1]);
        rows[0] = low;
    }
    // The first n lanes (0 < n < width); the others read nothing and hold 0.
    [[gnu::always_inline]] static tail tail_of(std::size_t) { return {}; }
    [[gnu::always_inline]] static vec load_tail(const double *at, tail) { return vld1q_lane_f64(at, zero(), 0); }

    [[gnu::always_inline]] static vec add(vec a, vec b) { return vaddq_f64(a, b); }
    // add_nan_first, sub, div: a's NaN whenever a is a NaN (then a is both
    // operands), as on x86.
    [[gnu::always_inline]] static vec add_nan_first(vec a, vec b) { return vaddq_f64(a, b_unless_nan(a, b)); }
    [[gnu::always_inline]] static vec sub(vec a, vec b) { return vsubq_f64(a, b_unless_nan(a, b)); }
    [[gnu::always_inline]] static vec mul(vec a, vec b) { return vmulq_f64(a, b); }
    [[gnu::always_inline]] static vec div(vec a, vec b) { return vdivq_f64(a, b_unless_nan(a, b)); }

    // The value with its sign bit cleared.
    [[gnu::always_inline]] static vec magnitude(vec a) { return vabsq_f64(a); }

    // The minpd / maxpd rule: the second operand unless the first is strictly
    // lower / higher (so b, bit for bit, when either is a NaN).
    [[gnu::always_inline]] static vec min_first(vec a, vec b) { return vbslq_f64(vcltq_f64(a, b), a, b); }
    [[gnu::always_inline]] static vec max_first(vec a, vec b) { return vbslq_f64(vcgtq_f64(a, b), a, b); }

    [[gnu::always_inline]] static mask greater(vec a, vec b) { return vcgtq_f64(a, b); }
    // True on NaN.
    [[gnu::always_inline]] static mask not_greater_equal(vec a, vec b) { return invert(vcgeq_f64(a, b)); }
    [[gnu::always_inline]] static mask is_nan(vec a) { return invert(vceqq_f64(a, a)); }
    [[gnu::always_inline]] static mask either(mask a, mask b) { return vorrq_u64(a, b); }
    [[gnu::always_inline]] static bool any(mask m) { return (vgetq_lane_u64(m, 0) | vgetq_lane_u64(m, 1)) != 0; }
    [[gnu::always_inline]] static vec blend(mask m, vec yes, vec no) { return vbslq_f64(m, yes, no); }
    // Lane 0 + lane 1, lane 0's NaN first, as SSE2 adds them.
    [[gnu::always_inline]] static double horizontal_sum(vec v)
    {
        return legacy_ordered::add(vgetq_lane_f64(v, 0), vgetq_lane_f64(v, 1));
    }

private:
    [[gnu::always_inline]] static mask invert(mask m) { return veorq_u64(m, vdupq_n_u64(~std::uint64_t{0})); }
    // b where a is a number, a where a is a NaN.
    [[gnu::always_inline]] static vec b_unless_nan(vec a, vec b) { return vbslq_f64(vceqq_f64(a, a), b, a); }
};
