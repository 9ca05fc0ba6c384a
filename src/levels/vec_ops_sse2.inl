// The SSE2 level's vocabulary: two doubles per vector.
#include "levels/scalar_ops.inl"

using scalar_ops = scalar_ops_of<legacy_ordered>;

struct vec_ops {
    using vec = __m128d;
    using mask = __m128d;
    struct tail {}; // the one lane of an odd last column
    static constexpr std::size_t width = 2;

    [[gnu::always_inline]] static vec loadu(const double *at) { return _mm_loadu_pd(at); }
    [[gnu::always_inline]] static void storeu(double *at, vec v) { _mm_storeu_pd(at, v); }
    [[gnu::always_inline]] static vec set1(double v) { return _mm_set1_pd(v); }
    [[gnu::always_inline]] static vec zero() { return _mm_setzero_pd(); }
    // Lane 1 of a, then lane 0 of b (n is 1).
    template <int n>
    [[gnu::always_inline]] static vec shift_in(vec a, vec b)
    {
        return _mm_shuffle_pd(a, b, 1);
    }
    // rows[i] lane j <-> rows[j] lane i (bits moved, never changed).
    [[gnu::always_inline]] static void transpose(vec *rows)
    {
        const vec low = _mm_unpacklo_pd(rows[0], rows[1]);
        rows[1] = _mm_unpackhi_pd(rows[0], rows[1]);
        rows[0] = low;
    }
    // The first n lanes (0 < n < width); the others read nothing and hold 0.
    [[gnu::always_inline]] static tail tail_of(std::size_t) { return {}; }
    [[gnu::always_inline]] static vec load_tail(const double *at, tail) { return _mm_load_sd(at); }

    [[gnu::always_inline]] static vec add(vec a, vec b) { return _mm_add_pd(a, b); }
    [[gnu::always_inline]] static vec add_nan_first(vec a, vec b) { return legacy_ordered::add(a, b); }
    [[gnu::always_inline]] static vec sub(vec a, vec b) { return _mm_sub_pd(a, b); }
    [[gnu::always_inline]] static vec mul(vec a, vec b) { return _mm_mul_pd(a, b); }
    [[gnu::always_inline]] static vec div(vec a, vec b) { return _mm_div_pd(a, b); }

    // The value with its sign bit cleared.
    [[gnu::always_inline]] static vec magnitude(vec a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }

    // minpd / maxpd give the second operand unless the first is strictly
    // lower / higher.
    [[gnu::always_inline]] static vec min_first(vec a, vec b) { return _mm_min_pd(a, b); }
    [[gnu::always_inline]] static vec max_first(vec a, vec b) { return _mm_max_pd(a, b); }

    [[gnu::always_inline]] static mask greater(vec a, vec b) { return _mm_cmpgt_pd(a, b); }
    [[gnu::always_inline]] static mask not_greater_equal(vec a, vec b) { return _mm_cmpnge_pd(a, b); }
    [[gnu::always_inline]] static mask is_nan(vec a) { return _mm_cmpunord_pd(a, a); }
    [[gnu::always_inline]] static mask either(mask a, mask b) { return _mm_or_pd(a, b); }
    [[gnu::always_inline]] static bool any(mask m) { return _mm_movemask_pd(m) != 0; }
    [[gnu::always_inline]] static vec blend(mask m, vec yes, vec no)
    {
        return _mm_or_pd(_mm_and_pd(m, yes), _mm_andnot_pd(m, no));
    }
    [[gnu::always_inline]] static double horizontal_sum(vec v)
    {
        return _mm_cvtsd_f64(_mm_add_sd(v, _mm_unpackhi_pd(v, v)));
    }
};
