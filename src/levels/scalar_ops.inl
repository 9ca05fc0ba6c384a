// The vocabulary at one double per vector, with the vector forms' exact
// rules: the tails of every vector kernel, and the whole of the scalar
// level.  Included by each level's vocabulary inside its target region;
// Ordered encodes the pinned add (legacy_ordered, vex_ordered under AVX).

template <class Ordered>
struct scalar_ops_of {
    using vec = double;
    using mask = bool;
    struct tail {};
    static constexpr std::size_t width = 1;

    // Moves as raw bits: a signalling NaN keeps its payload.
    [[gnu::always_inline]] static vec loadu(const double *at)
    {
        double v;
        __builtin_memcpy(&v, at, sizeof v);
        return v;
    }
    [[gnu::always_inline]] static void storeu(double *at, vec v) { __builtin_memcpy(at, &v, sizeof v); }
    [[gnu::always_inline]] static vec set1(double v) { return v; }
    [[gnu::always_inline]] static vec zero() { return 0.0; }
    // One lane: nothing to exchange.
    [[gnu::always_inline]] static void transpose(vec *) {}
    // At one lane there is no tail.
    [[gnu::always_inline]] static tail tail_of(std::size_t) { return {}; }
    [[gnu::always_inline]] static vec load_tail(const double *at, tail) { return loadu(at); }

    // add: which of two NaNs comes out is left to the compiler;
    // add_nan_first: a's NaN whenever both are NaN (a running sum's).
    [[gnu::always_inline]] static vec add(vec a, vec b) { return a + b; }
    [[gnu::always_inline]] static vec add_nan_first(vec a, vec b) { return Ordered::add(a, b); }
    // sub, div: a's NaN whenever both are NaN, as on x86.
    [[gnu::always_inline]] static vec sub(vec a, vec b) { return sub_nan_first(a, b); }
    [[gnu::always_inline]] static vec mul(vec a, vec b) { return a * b; }
    [[gnu::always_inline]] static vec div(vec a, vec b) { return div_nan_first(a, b); }

    // The value with its sign bit cleared.
    [[gnu::always_inline]] static vec magnitude(vec a) { return __builtin_fabs(a); }

    // a unless b is strictly lower / higher: the minsd / maxsd rule.
#if defined(__SSE2__)
    [[gnu::always_inline]] static vec min_first(vec a, vec b)
    {
        return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(a), _mm_set_sd(b)));
    }
    [[gnu::always_inline]] static vec max_first(vec a, vec b)
    {
        return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(a), _mm_set_sd(b)));
    }
#else
    [[gnu::always_inline]] static vec min_first(vec a, vec b) { return a < b ? a : b; }
    [[gnu::always_inline]] static vec max_first(vec a, vec b) { return a > b ? a : b; }
#endif

    [[gnu::always_inline]] static mask greater(vec a, vec b) { return a > b; }
    // True on NaN.
    [[gnu::always_inline]] static mask not_greater_equal(vec a, vec b) { return !(a >= b); }
    [[gnu::always_inline]] static mask is_nan(vec a) { return a != a; }
    [[gnu::always_inline]] static mask either(mask a, mask b) { return a || b; }
    [[gnu::always_inline]] static bool any(mask m) { return m; }
    [[gnu::always_inline]] static vec blend(mask m, vec yes, vec no) { return m ? yes : no; }
    [[gnu::always_inline]] static double horizontal_sum(vec v) { return v; }
};
