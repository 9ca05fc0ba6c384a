// The AVX-512 level's vocabulary: eight doubles per vector, masks in mask
// registers.
#include "levels/scalar_ops.inl"

using scalar_ops = scalar_ops_of<vex_ordered>;

struct vec_ops {
    using vec = __m512d;
    using mask = __mmask8;
    using tail = __mmask8;
    static constexpr std::size_t width = 8;

    [[gnu::always_inline]] static vec loadu(const double *at) { return _mm512_loadu_pd(at); }
    [[gnu::always_inline]] static void storeu(double *at, vec v) { _mm512_storeu_pd(at, v); }
    [[gnu::always_inline]] static vec set1(double v) { return _mm512_set1_pd(v); }
    [[gnu::always_inline]] static vec zero() { return _mm512_setzero_pd(); }
    // Lanes n .. width-1 of a, then lanes 0 .. n-1 of b (0 < n < width).
    template <int n>
    [[gnu::always_inline]] static vec shift_in(vec a, vec b)
    {
        return _mm512_castsi512_pd(_mm512_alignr_epi64(_mm512_castpd_si512(b), _mm512_castpd_si512(a), n));
    }
    // rows[i] lane j <-> rows[j] lane i (bits moved, never changed).
    [[gnu::always_inline]] static void transpose(vec *rows)
    {
        const vec t0 = _mm512_unpacklo_pd(rows[0], rows[1]), t1 = _mm512_unpackhi_pd(rows[0], rows[1]);
        const vec t2 = _mm512_unpacklo_pd(rows[2], rows[3]), t3 = _mm512_unpackhi_pd(rows[2], rows[3]);
        const vec t4 = _mm512_unpacklo_pd(rows[4], rows[5]), t5 = _mm512_unpackhi_pd(rows[4], rows[5]);
        const vec t6 = _mm512_unpacklo_pd(rows[6], rows[7]), t7 = _mm512_unpackhi_pd(rows[6], rows[7]);
        const vec u0 = _mm512_shuffle_f64x2(t0, t2, 0x88), u1 = _mm512_shuffle_f64x2(t0, t2, 0xdd);
        const vec u2 = _mm512_shuffle_f64x2(t1, t3, 0x88), u3 = _mm512_shuffle_f64x2(t1, t3, 0xdd);
        const vec u4 = _mm512_shuffle_f64x2(t4, t6, 0x88), u5 = _mm512_shuffle_f64x2(t4, t6, 0xdd);
        const vec u6 = _mm512_shuffle_f64x2(t5, t7, 0x88), u7 = _mm512_shuffle_f64x2(t5, t7, 0xdd);
        rows[0] = _mm512_shuffle_f64x2(u0, u4, 0x88);
        rows[4] = _mm512_shuffle_f64x2(u0, u4, 0xdd);
        rows[2] = _mm512_shuffle_f64x2(u1, u5, 0x88);
        rows[6] = _mm512_shuffle_f64x2(u1, u5, 0xdd);
        rows[1] = _mm512_shuffle_f64x2(u2, u6, 0x88);
        rows[5] = _mm512_shuffle_f64x2(u2, u6, 0xdd);
        rows[3] = _mm512_shuffle_f64x2(u3, u7, 0x88);
        rows[7] = _mm512_shuffle_f64x2(u3, u7, 0xdd);
    }
    // Lane l of the result: the sum of the lanes of rows[l], added in pairs
    // (half the shuffles of a transpose).
    [[gnu::always_inline]] static vec lane_sums(const vec *rows)
    {
        const vec a0 = _mm512_add_pd(_mm512_unpacklo_pd(rows[0], rows[1]), _mm512_unpackhi_pd(rows[0], rows[1]));
        const vec a1 = _mm512_add_pd(_mm512_unpacklo_pd(rows[2], rows[3]), _mm512_unpackhi_pd(rows[2], rows[3]));
        const vec a2 = _mm512_add_pd(_mm512_unpacklo_pd(rows[4], rows[5]), _mm512_unpackhi_pd(rows[4], rows[5]));
        const vec a3 = _mm512_add_pd(_mm512_unpacklo_pd(rows[6], rows[7]), _mm512_unpackhi_pd(rows[6], rows[7]));
        const vec b0 = _mm512_add_pd(_mm512_shuffle_f64x2(a0, a1, 0x88), _mm512_shuffle_f64x2(a0, a1, 0xdd));
        const vec b1 = _mm512_add_pd(_mm512_shuffle_f64x2(a2, a3, 0x88), _mm512_shuffle_f64x2(a2, a3, 0xdd));
        return _mm512_add_pd(_mm512_shuffle_f64x2(b0, b1, 0x88), _mm512_shuffle_f64x2(b0, b1, 0xdd));
    }
    // The first n lanes (0 < n <= width); the others read nothing and hold 0.
    [[gnu::always_inline]] static tail tail_of(std::size_t n) { return static_cast<__mmask8>((1u << n) - 1u); }
    [[gnu::always_inline]] static vec load_tail(const double *at, tail t) { return _mm512_maskz_loadu_pd(t, at); }

    [[gnu::always_inline]] static vec add(vec a, vec b) { return _mm512_add_pd(a, b); }
    [[gnu::always_inline]] static vec add_nan_first(vec a, vec b)
    {
        vec sum;
        __asm__("vaddpd %2, %1, %0" : "=v"(sum) : "v"(a), "v"(b));
        return sum;
    }
    [[gnu::always_inline]] static vec sub(vec a, vec b) { return _mm512_sub_pd(a, b); }
    [[gnu::always_inline]] static vec mul(vec a, vec b) { return _mm512_mul_pd(a, b); }
    [[gnu::always_inline]] static vec div(vec a, vec b) { return _mm512_div_pd(a, b); }

    // The value with its sign bit cleared.
    [[gnu::always_inline]] static vec magnitude(vec a) { return _mm512_abs_pd(a); }

    // vminpd / vmaxpd give the second operand unless the first is strictly
    // lower / higher.
    [[gnu::always_inline]] static vec min_first(vec a, vec b) { return _mm512_min_pd(a, b); }
    [[gnu::always_inline]] static vec max_first(vec a, vec b) { return _mm512_max_pd(a, b); }

    [[gnu::always_inline]] static mask greater(vec a, vec b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    [[gnu::always_inline]] static mask not_greater_equal(vec a, vec b)
    {
        return _mm512_cmp_pd_mask(a, b, _CMP_NGE_UQ);
    }
    [[gnu::always_inline]] static mask is_nan(vec a) { return _mm512_cmp_pd_mask(a, a, _CMP_UNORD_Q); }
    [[gnu::always_inline]] static mask either(mask a, mask b) { return static_cast<mask>(a | b); }
    [[gnu::always_inline]] static bool any(mask m) { return m != 0; }
    [[gnu::always_inline]] static vec blend(mask m, vec yes, vec no) { return _mm512_mask_blend_pd(m, no, yes); }
    [[gnu::always_inline]] static double horizontal_sum(vec v)
    {
        // The masked extracts: the plain ones trip GCC 12's uninitialised
        // warning.
        const __m256d quarter =
            _mm256_add_pd(_mm512_maskz_extractf64x4_pd(0xf, v, 0), _mm512_maskz_extractf64x4_pd(0xf, v, 1));
        const __m128d half = _mm_add_pd(_mm256_castpd256_pd128(quarter), _mm256_extractf128_pd(quarter, 1));
        return _mm_cvtsd_f64(_mm_add_sd(half, _mm_unpackhi_pd(half, half)));
    }
};
