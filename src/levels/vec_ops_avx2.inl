// The AVX2 level's vocabulary: four doubles per vector.
#include "levels/scalar_ops.inl"

using scalar_ops = scalar_ops_of<vex_ordered>;

struct vec_ops {
    using vec = __m256d;
    using mask = __m256d;
    using tail = __m256i;
    static constexpr std::size_t width = 4;

    [[gnu::always_inline]] static vec loadu(const double *at) { return _mm256_loadu_pd(at); }
    [[gnu::always_inline]] static void storeu(double *at, vec v) { _mm256_storeu_pd(at, v); }
    [[gnu::always_inline]] static vec set1(double v) { return _mm256_set1_pd(v); }
    [[gnu::always_inline]] static vec zero() { return _mm256_setzero_pd(); }
    // Lanes n .. width-1 of a, then lanes 0 .. n-1 of b (0 < n < width).
    template <int n>
    [[gnu::always_inline]] static vec shift_in(vec a, vec b)
    {
        const vec middle = _mm256_permute2f128_pd(a, b, 0x21);
        if constexpr (n == 1)
            return _mm256_shuffle_pd(a, middle, 0x5);
        else if constexpr (n == 2)
            return middle;
        else
            return _mm256_shuffle_pd(middle, b, 0x5);
    }
    // rows[i] lane j <-> rows[j] lane i (bits moved, never changed).
    [[gnu::always_inline]] static void transpose(vec *rows)
    {
        const vec t0 = _mm256_unpacklo_pd(rows[0], rows[1]), t1 = _mm256_unpackhi_pd(rows[0], rows[1]);
        const vec t2 = _mm256_unpacklo_pd(rows[2], rows[3]), t3 = _mm256_unpackhi_pd(rows[2], rows[3]);
        rows[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
        rows[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
        rows[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
        rows[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
    // The first n lanes (0 < n <= width); the others read nothing and hold 0.
    [[gnu::always_inline]] static tail tail_of(std::size_t n)
    {
        return _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(n)), _mm256_setr_epi64x(0, 1, 2, 3));
    }
    [[gnu::always_inline]] static vec load_tail(const double *at, tail t) { return _mm256_maskload_pd(at, t); }

    [[gnu::always_inline]] static vec add(vec a, vec b) { return _mm256_add_pd(a, b); }
    [[gnu::always_inline]] static vec add_nan_first(vec a, vec b)
    {
        vec sum;
        __asm__("vaddpd %2, %1, %0" : "=x"(sum) : "x"(a), "x"(b));
        return sum;
    }
    [[gnu::always_inline]] static vec sub(vec a, vec b) { return _mm256_sub_pd(a, b); }
    [[gnu::always_inline]] static vec mul(vec a, vec b) { return _mm256_mul_pd(a, b); }
    [[gnu::always_inline]] static vec div(vec a, vec b) { return _mm256_div_pd(a, b); }

    // The value with its sign bit cleared.
    [[gnu::always_inline]] static vec magnitude(vec a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }

    // vminpd / vmaxpd give the second operand unless the first is strictly
    // lower / higher.
    [[gnu::always_inline]] static vec min_first(vec a, vec b) { return _mm256_min_pd(a, b); }
    [[gnu::always_inline]] static vec max_first(vec a, vec b) { return _mm256_max_pd(a, b); }

    [[gnu::always_inline]] static mask greater(vec a, vec b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    [[gnu::always_inline]] static mask not_greater_equal(vec a, vec b) { return _mm256_cmp_pd(a, b, _CMP_NGE_UQ); }
    [[gnu::always_inline]] static mask is_nan(vec a) { return _mm256_cmp_pd(a, a, _CMP_UNORD_Q); }
    [[gnu::always_inline]] static mask either(mask a, mask b) { return _mm256_or_pd(a, b); }
    [[gnu::always_inline]] static bool any(mask m) { return _mm256_movemask_pd(m) != 0; }
    [[gnu::always_inline]] static vec blend(mask m, vec yes, vec no) { return _mm256_blendv_pd(no, yes, m); }
    // x where value's sign bit is set, else value: vblendvpd reads the sign
    // alone, so the guard of finite windows needs no compare (the other
    // levels' blends take a compare's mask, which costs as much).
    [[gnu::always_inline]] static vec blend_negative(vec value, vec x) { return _mm256_blendv_pd(value, x, value); }
    [[gnu::always_inline]] static double horizontal_sum(vec v)
    {
        const __m128d half = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
        return _mm_cvtsd_f64(_mm_add_sd(half, _mm_unpackhi_pd(half, half)));
    }
};
